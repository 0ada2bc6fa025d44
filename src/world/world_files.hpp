/*
 * Each setup method opens a data file through SetupFile, registers its columns and returns the
 * file, which the world owns. A row is written later, when Update reaches WriteRows, and the
 * column functions read the world's state at that point. Fitness takes a different path:
 * RefreshFitnessNode fills a shared data node before ReplaceGeneration runs. With a next
 * generation waiting, a fitness row therefore describes the outgoing generation, while population
 * and phylogeny columns already see the incoming one.
 */
#pragma once
// The world's standard data files: fitness.csv's statistics of the active
// population, systematics.csv's view of a phylogeny manager and
// population.csv's count, and the fitness node that the first reads.  The
// definitions of World's members of that name; world.hpp includes this file
// at its end, so include world.hpp.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace kiv {

template <typename ORG>
DataFile& World<ORG>::SetupFitnessFile(const std::string& filename, bool print_header) {
  DataFile& file = SetupFile(filename);
  // Calls FitnessNode rather than GetFitnessDataNode, which would set fitness_node_handed_out and
  // force a refill in every update.
  fitness_node_t& node = FitnessNode();
  // The raw pointer stays valid while `files` grows, because the vector moves unique_ptrs and not
  // the files themselves.
  fitness_readers.push_back(&file);
  file.AddVar(update_count, "update", "Update");
  file.AddMean(node, "mean_fitness", "Average organism fitness in current population.");
  file.AddMin(node, "min_fitness", "Minimum organism fitness in current population.");
  file.AddMax(node, "max_fitness", "Maximum organism fitness in current population.");
  file.AddInferiority(node, "inferiority", "Average fitness / maximum fitness in current population.");
  if (print_header) file.PrintHeaderKeys();
  return file;
}

template <typename ORG>
DataFile& World<ORG>::SetupSystematicsFile(std::size_t id, const std::string& filename, bool print_header) {
  // Checked before SetupFile, so a bad id fails without opening or registering a file.
  if (id >= systematics.size()) {
    throw InternalError("no phylogeny manager is attached at position " + std::to_string(id) + " for " +
                        filename);
  }
  DataFile& file = SetupFile(filename);
  // Looks the manager up at each call; AttachSystematics only appends, so `id` goes on naming the
  // same one.
  auto manager = [this, id]() -> systematics_t& { return *systematics[id]; };
  file.AddVar(update_count, "update", "Update");
  file.template AddFun<std::uint64_t>([manager]() { return manager().GetNumActive(); }, "num_taxa",
                                      "Number of unique taxonomic groups currently active.");
  file.template AddFun<std::uint64_t>([manager]() { return manager().GetTrackedOrgs(); }, "total_orgs",
                                      "Number of organisms tracked.");
  file.template AddFun<double>(
      [manager]() {
        // Both counts become doubles first to keep the fraction: a total depth of 7 over 2
        // organisms gives 3.5.
        return static_cast<double>(manager().GetTotalDepth()) /
               static_cast<double>(manager().GetTrackedOrgs());
      },
      "ave_depth", "Average Phylogenetic Depth of Organisms.");
  file.template AddFun<std::uint64_t>([manager]() { return manager().GetNumRoots(); }, "num_roots",
                                      "Number of independent roots for phlogenies.");
  file.template AddFun<int>([manager]() { return manager().GetMRCADepth(); }, "mrca_depth",
                            "Phylogenetic Depth of the Most Recent Common Ancestor (-1=none).");
  file.template AddFun<double>([manager]() { return manager().CalcDiversity(); }, "diversity",
                               "Genotypic Diversity (entropy of taxa in population).");
  if (print_header) file.PrintHeaderKeys();
  return file;
}

template <typename ORG>
DataFile& World<ORG>::SetupPopulationFile(const std::string& filename, bool print_header) {
  DataFile& file = SetupFile(filename);
  file.AddVar(update_count, "update", "Update");
  file.template AddFun<std::uint64_t>([this]() { return num_orgs; }, "num_orgs",
                                      "Number of organisms currently living in the population.");
  if (print_header) file.PrintHeaderKeys();
  return file;
}

template <typename ORG>
typename World<ORG>::fitness_node_t& World<ORG>::FitnessNode() {
  if (data_nodes.Has("fitness")) return data_nodes.Get("fitness");
  return data_nodes.New("fitness");
}

template <typename ORG>
void World<ORG>::RefreshFitnessNode(std::uint64_t update) {
  if (!data_nodes.Has("fitness")) return;
  // Skipping leaves the node with the values of its last refill. IsDue gets the same update number
  // that WriteRows passes later, since the count moves on only after the rows.
  if (!fitness_node_handed_out &&
      std::none_of(fitness_readers.begin(), fitness_readers.end(),
                   [update](const DataFile* file) { return file->IsDue(update); })) {
    return;
  }
  fitness_node_t& node = data_nodes.Get("fitness");
  node.Reset();
  // Without sharing, a member's fitness is fit_fun's value for its genome,
  // which the batch function gives too: the members go to it a chunk at a
  // time (only those not cached, when the cache is on), and their values to
  // the node in the same order.
  if (batch_fit_fun && !sharing && !cache_fitness) {
    BatchMemberFitness([](std::size_t) { return true; },
                       [&](std::size_t, double fitness) { node.Add(fitness); });
    return;
  }
  // Does nothing with the cache off or without a batch function; the loop below then evaluates
  // members one at a time through CalcFitnessID.
  CacheUncachedFitness();
  for (std::size_t i = 0; i < pops[0].size(); ++i) {
    if (pops[0][i].org) node.Add(CalcFitnessID(i));
  }
}

// Needs a non-empty batch_fit_fun, which both callers check first. 2500 wanted members, for
// example, take three calls, of 1024, 1024 and 452.
template <typename ORG>
template <typename WANTED, typename TAKE>
void World<ORG>::BatchMemberFitness(WANTED wanted, TAKE take) {
  constexpr std::size_t kChunk = 1024;
  // The three arrays run in parallel and start uninitialised; only their first `count` entries are
  // ever read.
  std::array<std::size_t, kChunk> slots;
  std::array<const ORG*, kChunk> genomes;
  std::array<double, kChunk> fitness;
  std::size_t count = 0;
  const auto take_chunk = [&] {
    batch_fit_fun(genomes.data(), count, fitness.data());
    for (std::size_t j = 0; j < count; ++j) take(slots[j], fitness[j]);
    count = 0;
  };
  for (std::size_t i = 0; i < pops[0].size(); ++i) {
    if (!pops[0][i].org || !wanted(i)) continue;
    slots[count] = i;
    // The increment comes last, so that slot and genome land at the same index.
    genomes[count++] = pops[0][i].org.Raw();
    // Emptying a full chunk at once keeps `count` below kChunk for the next write.
    if (count == kChunk) take_chunk();
  }
  // Hands over the partly filled last chunk; the batch function is never called for zero members.
  if (count > 0) take_chunk();
}

template <typename ORG>
void World<ORG>::CacheUncachedFitness() {
  if (!cache_fitness || !batch_fit_fun || sharing) return;
  BatchMemberFitness([this](std::size_t i) { return pops[0][i].fitness == 0.0; },
                     [this](std::size_t i, double fitness) { pops[0][i].fitness = fitness; });
}

}  // namespace kiv
