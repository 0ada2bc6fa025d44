#include "core/checkpoint_io.hpp"

#include "core/failure.hpp"

namespace kiv {

std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t hash) {
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::size_t CheckpointReader::Count(std::size_t element_bytes) {
  const std::uint64_t count = U64();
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
