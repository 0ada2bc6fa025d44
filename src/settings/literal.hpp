#pragma once
// Quoting a text as a C string literal, for the macros file and for messages
// that must show a user's text without letting control bytes through.

#include <string>

namespace kiv {

// The text between double quotes, with the quote, the apostrophe, the
// backslash and every control byte escaped; bytes from 128 up pass unchanged
// so that UTF-8 descriptions stay readable.
std::string to_literal(const std::string& text);

}  // namespace kiv
