#pragma once
// The handle of one action attached to one signal.

#include <compare>
#include <cstdint>

namespace kiv {

// Keys are plain values.  They order by `key_id` first and `signal_id`
// second, so a signal's own keys sort in the order they were handed out.
struct SignalKey {
  std::uint32_t key_id = 0;     // serial number within its signal; the first is 1
  std::uint32_t signal_id = 0;  // id of the signal that handed it out; 0 if unregistered

  friend auto operator<=>(const SignalKey&, const SignalKey&) = default;
};

}  // namespace kiv
