#pragma once
// One row of a landscape's quotients added to a batch of fitness sums: for
// each genome g, sums[g] += row[(windows[g] >> offset) & mask], the window
// being bits [offset, offset + K] of the genome's two words joined.  This is
// the inner loop of the batched fitness, so there are two kernels: the
// plain one, and one that takes eight genomes at a time in 512-bit
// registers (a gather of their entries and one vector addition), chosen at
// run time where the processor has AVX-512.  Each lane adds the same double
// to the same sum as the plain loop, one IEEE addition per genome and row,
// so both leave the sums alike to the bit.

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

}  // namespace internal
