#pragma once
// One row of a landscape's table added to a batch of fitness sums: for
// each genome g, sums[g] += the quotient of row[(windows[g] >> offset) &
// mask], the window being bits [offset, offset + K] of the genome's two
// words joined.  A row holds quotients, or draws whose quotient is the draw
// divided by 10^9 (EntryOfDraw).  This is the inner loop of the
// batched fitness, so each layout has two kernels: the plain one, and one
// that takes eight genomes at a time in 512-bit registers (a gather of their
// entries, for draws a conversion and one vector division, and one vector
// addition), chosen at run time where the processor has AVX-512.  Each lane
// divides and adds as the plain loop does, each an IEEE operation rounded
// once, so both leave the sums alike to the bit.

#include <cstddef>
#include <cstdint>

namespace internal {

void AddQuotientRowPlain(const double* row, const unsigned __int128* windows, std::size_t offset,
                         std::uint64_t mask, std::size_t count, double* sums);
void AddQuotientRowWide(const double* row, const unsigned __int128* windows, std::size_t offset,
                        std::uint64_t mask, std::size_t count, double* sums);
// The fastest of the two that the machine runs.
void AddQuotientRow(const double* row, const unsigned __int128* windows, std::size_t offset,
                    std::uint64_t mask, std::size_t count, double* sums);

void AddDrawRowPlain(const std::int32_t* row, const unsigned __int128* windows, std::size_t offset,
                     std::uint64_t mask, std::size_t count, double* sums);
void AddDrawRowWide(const std::int32_t* row, const unsigned __int128* windows, std::size_t offset,
                    std::uint64_t mask, std::size_t count, double* sums);
void AddDrawRow(const std::int32_t* row, const unsigned __int128* windows, std::size_t offset,
                std::uint64_t mask, std::size_t count, double* sums);

}  // namespace internal
