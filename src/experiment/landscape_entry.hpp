#pragma once
// A landscape's table entry and the integer draw it stands for.  Every entry
// is the quotient draw / 10^9 of a draw below 10^9; the landscape, its
// batched fitness kernels and the skeletons' exact arithmetic all convert
// through these two, so that each conversion is one piece of code.

#include <cstdint>

// The same division that DrawFraction performs, so every entry is exactly
// the value a DrawFraction would have given.
inline double EntryOfDraw(std::int32_t draw) { return draw / 1000000000.0; }

// The draw that `entry` = EntryOfDraw(draw) was made from, for draws in
// [0, 10^9).  The quotient and the product each err by at most half a unit
// in the last place, so entry x 10^9 lies within 10^9 x 2^-52 (under
// 3 x 10^-7) of the draw: adding one half and truncating gives the draw
// back exactly (a test checks every draw).
inline std::int32_t DrawOfEntry(double entry) {
  return static_cast<std::int32_t>(entry * 1000000000.0 + 0.5);
}
