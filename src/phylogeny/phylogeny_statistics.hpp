#pragma once
// The statistics of a phylogeny, computed from its taxa: genotypic
// diversity, pairwise distances between living organisms' taxa, and
// evolutionary distinctiveness.  They read the tree and change nothing; the
// systematics manager that records the tree offers them as its queries.
//
// Every sum is taken in one fixed order (the taxon sets iterate in
// ascending id, lists in the order they were built), so the last bits of
// the results do not depend on where taxa live in memory.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/entropy.hpp"
#include "core/log2_pow.hpp"
#include "core/ptr.hpp"
#include "phylogeny/taxon_set.hpp"

namespace kiv {

inline double Sum(const std::vector<double>& values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum;
}

// Not a number for an empty list.
inline double Mean(const std::vector<double>& values) {
  return Sum(values) / static_cast<double>(values.size());
}

// Population variance of a list of values, with the table-driven Pow.
template <typename T>
double Variance(const std::vector<T>& values) {
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (const T& value : values) sum += value;
  const double mean = sum / n;
  double squares = 0.0;
  for (const T& value : values) squares += Pow(value - mean, 2);
  return squares / n;
}

// Entropy, in bits, of the organisms over the active taxa, out of `total`.
template <typename TAXON>
double GenotypicDiversity(const TaxonSet<TAXON>& active, double total) {
  return Entropy(
      active, [](Ptr<TAXON> taxon) { return static_cast<double>(taxon->GetNumOrgs()); }, total);
}

// The distance between every two living organisms' taxa, in links of the
// tree; with `branch_only`, a chain of dead taxa with one child each counts
// as one link.  Lineages are merged from the leaves up, a taxon once all its
// child lines (and its own organisms) have arrived.
template <typename TAXON>
std::vector<double> PairwiseDistances(const TaxonSet<TAXON>& active, bool branch_only) {
  using entry_t = std::vector<int>;
  using lineages_t = std::map<Ptr<TAXON>, std::vector<entry_t>, ById>;
  std::vector<double> distances;
  lineages_t current;
  lineages_t next;
  for (Ptr<TAXON> taxon : active) current[taxon].push_back(entry_t{0});
  while (!current.empty()) {
    for (auto& [taxon, entries] : current) {
      const std::size_t expected = taxon->GetChildCount() + (taxon->GetNumOrgs() > 0 ? 1 : 0);
      if (entries.size() < expected) {
        auto& waiting = next[taxon];
        waiting.insert(waiting.end(), entries.begin(), entries.end());
        continue;
      }
      for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
          for (int a : entries[i]) {
            for (int b : entries[j]) distances.push_back(a + b);
          }
        }
      }
      entry_t merged;
      for (const entry_t& entry : entries) {
        for (int distance : entry) merged.push_back(distance + 1);
      }
      next.erase(taxon);
      Ptr<TAXON> parent = taxon->GetParent();
      while (parent && parent->GetChildCount() == 1 && parent->GetNumOrgs() == 0) {
        if (!branch_only) {
          for (int& distance : merged) ++distance;
        }
        parent = parent->GetParent();
      }
      if (parent) next[parent].push_back(std::move(merged));
    }
    current = std::move(next);
    next.clear();
  }
  return distances;
}

// How much of the time since the common ancestor `ancestor` belongs to
// `taxon` alone, at update `time`; -1 when its line passes no common ancestor.
template <typename TAXON>
double EvolutionaryDistinctiveness(Ptr<TAXON> taxon, Ptr<TAXON> ancestor, double time) {
  if (taxon == ancestor) return 0;
  if (!taxon->GetParent()) return -1;
  Ptr<TAXON> s = taxon->GetParent();
  double length = time - s->GetOriginationTime();
  double divisor = static_cast<int>(taxon->GetLivingDescendants() + 1);
  double sum = 0;
  while (true) {
    if (s == ancestor) return sum + length / divisor;
    if (s->GetNumOrgs() > 0) {
      sum += length / divisor;
      length = 0;
      divisor = static_cast<int>(s->GetLivingDescendants() + 1);
    } else if (s->GetChildCount() > 1) {
      sum += length / divisor;
      length = 0;
      divisor = static_cast<int>(s->GetLivingDescendants());
    }
    const double origination = s->GetOriginationTime();
    s = s->GetParent();
    if (!s) return -1;
    length += origination - s->GetOriginationTime();
  }
}

}  // namespace kiv
