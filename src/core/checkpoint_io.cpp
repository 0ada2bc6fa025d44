/*
 * Hashes checkpoint bytes, passes a writer's buffered bytes to its sink and checks lengths against
 * the bytes left before copying.
 */
#include "core/checkpoint_io.hpp"

#include "core/failure.hpp"

namespace kiv {

void Checksum::Update(std::string_view bytes) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::size_t at = 0;
  // Splitting 16 bytes as 12 and 4 would send bytes 8 to 11 through the bytewise loop and change
  // the hash.
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    hash_ = (hash_ ^ word) * kPrime;
  }
  for (; at < bytes.size(); ++at) hash_ = (hash_ ^ static_cast<unsigned char>(bytes[at])) * kPrime;
}

void CheckpointWriter::Finish() {
  if (sink_) HandOver(bytes_.size());
}

void CheckpointWriter::HandOver(std::size_t count) {
  sink_(std::string_view(bytes_).substr(0, count));
  // The sink's view points into this buffer, so it is invalid from here on.
  bytes_.erase(0, count);
}

std::size_t CheckpointReader::Count(std::size_t element_bytes) {
  const std::uint64_t count = U64();
  // Dividing avoids the overflow that count * element_bytes could have.
  if (element_bytes > 0 && count > Left() / element_bytes) CutShort();
  return static_cast<std::size_t>(count);
}

void CheckpointReader::Copy(void* out, std::size_t size) {
  if (size > Left()) CutShort();
  if (size > 0) std::memcpy(out, bytes_.data() + at_, size);
  at_ += size;
}

void CheckpointReader::CutShort() const { throw Refusal(label_ + " is cut short"); }

}  // namespace kiv
