/*
 * Builds the quoted form in one pass over the bytes: short escapes where C has them, octal for the
 * other control bytes, the rest copied.
 */
#include "settings/literal.hpp"

namespace kiv {

std::string to_literal(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 128 up are negative and would pass the test for control
    // bytes below.
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case 0:
        literal += "\\0";
        break;
      case '\a':
        literal += "\\a";
        break;
      case '\b':
        literal += "\\b";
        break;
      case '\t':
        literal += "\\t";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\v':
        literal += "\\v";
        break;
      case '\f':
        literal += "\\f";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '"':
        literal += "\\\"";
        break;
      case '\'':
        literal += "\\'";
        break;
      case '\\':
        literal += "\\\\";
        break;
      default:
        // Byte 27 gives the digits 0, 3 and 3. All three are written, so a digit that follows in
        // the text stays outside the escape.
        if (byte < 32 || byte == 127) {
          literal += '\\';
          literal += static_cast<char>('0' + (byte >> 6));
          literal += static_cast<char>('0' + ((byte >> 3) & 7));
          literal += static_cast<char>('0' + (byte & 7));
        } else {
          literal += c;
        }
    }
  }
  literal += '"';
  return literal;
}

}  // namespace kiv
