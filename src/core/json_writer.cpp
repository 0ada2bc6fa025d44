/*
 * Appends JSON to one string in the order of the calls. Keys and values first pass through
 * BeforeValue, which adds any comma and line break due, except straight after a key. A stack with
 * one flag per open container tells whether a comma is needed, and its depth sets the indent.
 * Callers must pair each opening with its closing call and follow each key with a value, as
 * neither is checked.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace kiv {

namespace {

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not
// one: overlong forms, surrogates and code points above U+10FFFF are not.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3f);
  }
  // Two-byte overlong forms are already excluded by the lead range. As an example, ED A0 80
  // decodes to 0xd800, a surrogate, and gives 0.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  if (overlong || surrogate || code > 0x10ffff) return 0;
  return length;
}

}  // namespace

std::string JsonQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      quoted += "\\u00";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xf];
    } else {
      const std::size_t length = Utf8SequenceLength(text);
      // Only one byte is skipped, so a valid character right after a broken sequence survives: E2
      // 82 41 gives two replacements, then A.
      if (length == 0) {
        quoted += "\\ufffd";
        text.remove_prefix(1);
        continue;
      }
      quoted.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    text.remove_prefix(1);
  }
  return quoted + "\"";
}

void JsonWriter::NewLine() {
  text_ += '\n';
  text_.append(2 * filled_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  // Key has already placed the separator for the whole member.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) text_ += indented_ ? "," : ", ";
  filled_.back() = true;
  if (indented_) NewLine();
}

JsonWriter& JsonWriter::Open(char bracket) {
  BeforeValue();
  text_ += bracket;
  filled_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  // Needs an open container. Popping before NewLine puts the bracket at the parent's indent; an
  // empty container closes on the same line, as {}.
  const bool filled = filled_.back();
  filled_.pop_back();
  if (indented_ && filled) NewLine();
  text_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  text_ += JsonQuoted(key);
  text_ += ": ";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  text_ += JsonQuoted(text);
  return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  // Tested before BeforeValue, because Null calls it too and a second call would add a stray
  // comma.
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  char digits[64];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  return *this;
}

JsonWriter& JsonWriter::Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  // The largest double has 309 integer digits, which leaves room for a sign, a point and 89
  // decimals.
  char digits[400];
  text_.append(digits,
               std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
  return *this;
}

}  // namespace kiv
