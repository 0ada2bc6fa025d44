#pragma once
// Test helpers for the world: small genomes that carry a number, a phylogeny
// manager and a data file that record the world's calls into one shared log,
// and a world that lets a test attach such a file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/bit_vector.hpp"
#include "data/data_file.hpp"
#include "phylogeny/systematics_base.hpp"
#include "world/world.hpp"

namespace kiv::testing_world {

using Log = std::vector<std::string>;

// A genome of `bits` bits whose low bits spell `value`, so that a log line can
// name an organism by number.
inline BitVector Genome(std::uint32_t value, std::size_t bits = 16) {
  BitVector genome(bits);
  for (std::size_t i = 0; i < bits && i < 32; ++i) genome.WriteBit(i, (value >> i) & 1u);
  return genome;
}
inline std::uint32_t Value(const BitVector& genome) { return genome.LowWord32(); }

// Records, in order, every call the world makes into a phylogeny manager.
class RecordingSystematics : public SystematicsBase<BitVector> {
 public:
  RecordingSystematics(Log& log, std::string tag = "")
      : SystematicsBase<BitVector>({.store_active = true,
                                    .store_ancestors = true,
                                    .store_outside = true,
                                    .archive = false,
                                    .store_position = false}),
        log_(log),
        tag_(std::move(tag)) {}
  ~RecordingSystematics() override { Note("~manager"); }

  void SetNextParent(int pos) override { Note("SetNextParent " + std::to_string(pos)); }
  // Keeps no positions, so nothing asks.
  bool Records(const BitVector*, int, bool) const override { return false; }
  void AddOrg(BitVector& org, int pos, std::uint64_t update, bool next) override {
    Note("AddOrg " + std::to_string(Value(org)) + " at " + std::to_string(pos) + " u" +
         std::to_string(update) + (next ? " next" : " active"));
  }
  void AddOrg(BitVector&& org, int pos, std::uint64_t update, bool next) override {
    AddOrg(org, pos, update, next);
  }
  bool RemoveOrg(int pos, std::uint64_t update) override {
    Note("RemoveOrg " + std::to_string(pos) + " u" + std::to_string(update));
    return true;
  }
  bool RemoveNextOrg(int pos, std::uint64_t update) override {
    Note("RemoveNextOrg " + std::to_string(pos) + " u" + std::to_string(update));
    return true;
  }
  void Update() override { Note("manager Update"); }

  // Nothing below is called by the world.
  data_node_t& AddEvolutionaryDistinctivenessDataNode(const std::string& name) override { return Node(name); }
  data_node_t& AddPairwiseDistanceDataNode(const std::string& name) override { return Node(name); }
  data_node_t& AddPhylogeneticDiversityDataNode(const std::string& name) override { return Node(name); }
  data_node_t& AddDeleteriousStepDataNode(const std::string& name) override { return Node(name); }
  data_node_t& AddVolatilityDataNode(const std::string& name) override { return Node(name); }
  data_node_t& AddUniqueTaxaDataNode(const std::string& name) override { return Node(name); }
  data_node_t& AddMutationCountDataNode(const std::string& name, const std::string&) override {
    return Node(name);
  }
  std::uint64_t GetNumActive() const override { return 0; }
  std::uint64_t GetNumAncestors() const override { return 0; }
  std::uint64_t GetNumOutside() const override { return 0; }
  std::uint64_t GetTreeSize() const override { return 0; }
  std::uint64_t GetNumTaxa() const override { return 0; }
  int GetPhylogeneticDiversity() const override { return 0; }
  double GetMeanPairwiseDistance(bool) const override { return 0; }
  double GetSumPairwiseDistance(bool) const override { return 0; }
  double GetVariancePairwiseDistance(bool) const override { return 0; }
  std::vector<double> GetPairwiseDistances(bool) const override { return {}; }
  int GetMRCADepth() const override { return -1; }
  void PrintStatus(std::ostream&) const override {}
  double CalcDiversity() const override { return 0; }

 private:
  void Note(const std::string& line) { log_.push_back(tag_ + line); }
  data_node_t& Node(const std::string& name) { return data_nodes.New(name); }

  Log& log_;
  std::string tag_;
};

// A data file that only records the update numbers it is given; the file
// itself, at `path`, stays empty.
class RecordingFile : public DataFile {
 public:
  RecordingFile(Log& log, const std::string& path) : DataFile(path), log_(log) {}
  void Update(std::size_t update) override { log_.push_back("file " + std::to_string(update)); }

 private:
  Log& log_;
};

class ProbeWorld : public World<BitVector> {
 public:
  using World<BitVector>::World;
  void AddFile(std::unique_ptr<DataFile> file) { files.push_back(std::move(file)); }
};

}  // namespace kiv::testing_world
