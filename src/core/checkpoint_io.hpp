#pragma once
// The binary form of a checkpoint: fixed-width little-endian integers, doubles
// by their bits, and lengths before every list, so that a value read back is
// the very value written (a double never passes through text).
//
// A reader that would read past the end of its bytes throws a Refusal naming
// what it reads as cut short: a checkpoint is either read whole or refused,
// never continued from a part.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// The checksum of a checkpoint's body: the step of 64-bit FNV-1a taken over
// little-endian 64-bit words instead of bytes (eight times fewer dependent
// multiplications; a body of hundreds of megabytes is hashed at memory
// speed), the bytes of a last partial word one by one.  Fed in pieces, every
// piece but the last a multiple of eight bytes long.
class Checksum {
 public:
  void Update(std::string_view bytes);
  std::uint64_t Value() const noexcept { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

class CheckpointWriter {
 public:
  // A writer that keeps every byte in Bytes().
  CheckpointWriter() = default;
  // A writer that hands its bytes to `sink` as they come, in pieces of about
  // a megabyte, each a multiple of eight bytes long but the one that Finish
  // hands over: a checkpoint of a large population is never held whole.
  explicit CheckpointWriter(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}
  // Hands the bytes not handed over yet to the sink.
  void Finish();

  void U8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void Bool(bool value) { U8(value ? 1 : 0); }
  void U32(std::uint32_t value) { Raw(&value, sizeof value); }
  void U64(std::uint64_t value) { Raw(&value, sizeof value); }
  void I32(std::int32_t value) { Raw(&value, sizeof value); }
  void F64(double value) { Raw(&value, sizeof value); }
  void Text(std::string_view text) {
    U64(text.size());
    bytes_.append(text);
  }
  // A list of trivially copyable values, its length first.
  template <typename T>
  void Values(const T* values, std::size_t count) {
    U64(count);
    Raw(values, count * sizeof(T));
  }

  // One trivially copyable value, by its bytes.
  template <typename T>
  void Plain(const T& value) {
    Raw(&value, sizeof value);
  }
  // The program runs on little-endian machines only (x86-64), where the
  // bytes of a value in memory are its little-endian form.
  void Raw(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
    if (sink_ && bytes_.size() >= kPieceBytes) HandOver(bytes_.size() & ~std::size_t{7});
  }

  const std::string& Bytes() const noexcept { return bytes_; }
  std::string& Bytes() noexcept { return bytes_; }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  void HandOver(std::size_t count);

  std::function<void(std::string_view)> sink_;
  std::string bytes_;
};

class CheckpointReader {
 public:
  // Reads `bytes`, which `label` names in a refusal ("checkpoint.nkoee").
  CheckpointReader(std::string_view bytes, std::string label) : bytes_(bytes), label_(std::move(label)) {}

  std::uint8_t U8() { return Get<std::uint8_t>(); }
  bool Bool() { return U8() != 0; }
  std::uint32_t U32() { return Get<std::uint32_t>(); }
  std::uint64_t U64() { return Get<std::uint64_t>(); }
  std::int32_t I32() { return Get<std::int32_t>(); }
  double F64() { return Get<double>(); }
  std::string Text() {
    const std::size_t size = Count(1);
    std::string text(bytes_.substr(at_, size));
    at_ += size;
    return text;
  }
  template <typename T>
  std::vector<T> Values() {
    std::vector<T> values(Count(sizeof(T)));
    Copy(values.data(), values.size() * sizeof(T));
    return values;
  }
  // A list length that must fit in the bytes left, each element taking at
  // least `element_bytes`; a length beyond them is a cut-short file, never
  // an allocation of that size.
  std::size_t Count(std::size_t element_bytes);

  template <typename T>
  T Plain() {
    return Get<T>();
  }
  // `size` bytes into `out`, as Values wrote them after the length.
  void Raw(void* out, std::size_t size) { Copy(out, size); }

  bool AtEnd() const noexcept { return at_ == bytes_.size(); }
  std::size_t Left() const noexcept { return bytes_.size() - at_; }
  const std::string& Label() const noexcept { return label_; }

 private:
  template <typename T>
  T Get() {
    T value;
    Copy(&value, sizeof value);
    return value;
  }
  void Copy(void* out, std::size_t size);
  [[noreturn]] void CutShort() const;

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::string label_;
};

}  // namespace kiv
