#pragma once
// JSON text for the records and answers that other programs read (run.json,
// the answer of --check): objects and arrays of strings, numbers and truth
// values, with every string escaped so that any text reads back as it was.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Builds one JSON value.  Members follow `Key`; commas, colons and nesting are
// the writer's, so a caller cannot produce a malformed text by a missed
// separator.  With `indented` every member and element starts a line of its
// own, two spaces deeper at each level; otherwise the text is one line with
// ", " and ": " between the parts.
class JsonWriter {
 public:
  explicit JsonWriter(bool indented = false) : indented_(indented) {}

  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(std::uint64_t value);
  JsonWriter& Number(std::int64_t value);
  // The shortest text that reads back as `value`; null for an infinity or a
  // not-a-number, which JSON cannot hold.
  JsonWriter& Number(double value);
  // `value` rounded to `decimals` places, in fixed notation.
  JsonWriter& Fixed(double value, int decimals);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The text so far; whole once every object and array opened is closed.
  const std::string& Text() const { return text_; }

 private:
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  // Separates the value about to be written from the one before it.
  void BeforeValue();
  void NewLine();

  bool indented_;
  std::string text_;
  // For each open object or array: whether it holds a member already.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

// `text` as a JSON string, quotes included.  Quotes, backslashes and control
// characters are escaped; bytes that are not UTF-8 become U+FFFD, so that the
// result is always valid JSON in UTF-8.
std::string JsonQuoted(std::string_view text);

}  // namespace kiv
