#pragma once
// Shannon entropy with the table-driven logarithm: the genotypic diversity
// of the phylogeny and the ecology of the open-ended-evolution metrics are
// the same computation.

#include "core/log2_pow.hpp"

namespace kiv {

// Shannon entropy, in bits, of the counts of a container's elements; a total
// of 0 means the counts are summed.  Accumulated by subtraction from 0.0, so
// a single element gives 0, never -0.
template <typename CONTAINER, typename COUNT_FUN>
double Entropy(const CONTAINER& elements, COUNT_FUN count, double total = 0.0) {
  if (total == 0) {
    for (const auto& element : elements) total += count(element);
  }
  double entropy = 0.0;
  for (const auto& element : elements) {
    const double p = count(element) / total;
    entropy -= p * Log2(p);
  }
  return entropy;
}

}  // namespace kiv
