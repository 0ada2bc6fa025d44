#include <charconv>
#include <limits>
#include <sstream>
#include <type_traits>

#include "settings/config.hpp"

namespace kiv {

namespace {

// The value that the command line would read from `text`.
template <typename T>
T ReadBack(const std::string& text) {
  std::istringstream in(text);
  T value{};
  in >> value;
  return value;
}

}  // namespace

template <typename T>
std::string Config::tConfigEntry<T>::GetValue() const {
  // std::to_string is defined as "%u", "%d" and "%f" for these types.
  std::string text = std::to_string(target_);
  if constexpr (std::is_floating_point_v<T>) {
    // Six decimals lose a value that is small or has more digits; the
    // recorded configuration must repeat the run, so such a value is
    // written as the shortest text that reads back exactly.
    if (!(ReadBack<T>(text) == target_)) {
      char shortest[64];
      const std::to_chars_result end = std::to_chars(shortest, shortest + sizeof shortest, target_);
      text.assign(shortest, end.ptr);
    }
  }
  return text;
}

template <typename T>
ConfigEntry& Config::tConfigEntry<T>::SetValue(const std::string& text) {
  std::istringstream in(text);
  in >> target_;
  return *this;
}

template <typename T>
bool Config::tConfigEntry<T>::IsValidText(const std::string& text) const {
  // Stream input of an unsigned type accepts "-1" and wraps it; the only
  // place a minus sign can stand in a fully read number is its sign.
  if (std::is_unsigned_v<T> && text.find('-') != std::string::npos) return false;
  std::istringstream in(text);
  T value{};
  in >> value;
  if (in.fail() || !in.eof()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    // A value too small for the type reads as 0 without failing, as one too
    // large does not: only a text whose digits before any exponent are all
    // zeros means 0.
    if (value == 0) return text.find_first_of("123456789") >= text.find_first_of("eE");
  }
  return true;
}

template <typename T>
std::string Config::tConfigEntry<T>::ValidTextRule() const {
  if constexpr (std::is_integral_v<T>) {
    return "a whole number from " + std::to_string(std::numeric_limits<T>::lowest()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
  } else {
    return "a finite decimal number";
  }
}

template class Config::tConfigEntry<std::uint32_t>;
template class Config::tConfigEntry<int>;
template class Config::tConfigEntry<double>;

}  // namespace kiv
