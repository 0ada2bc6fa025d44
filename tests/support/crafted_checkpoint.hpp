#pragma once
// A checkpoint taken apart into named fields, to be changed and written back
// with a header that agrees (body length and checksum), so that what is
// changed reaches the checks behind the checksum.  The fields are found by
// reading the body in the order the program writes it, with the program's
// own readers where a part's layout is its own business (data nodes): a
// change of the format moves the names, not the cases that use them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/checkpoint_io.hpp"
#include "core/sha256.hpp"
#include "data/data_node.hpp"
#include "experiment/checkpoint.hpp"
#include "metrics/oee_tracker.hpp"
#include "phylogeny/systematics.hpp"
#include "phylogeny/systematics_base.hpp"

namespace test_support {

// The whole file of a checkpoint body: the header that agrees with it first,
// so that it passes the checksum and reaches what is checked after it.
inline std::string WithHeader(std::string_view body, std::uint64_t settings_digest) {
  kiv::Checksum checksum;
  checksum.Update(body);
  return CheckpointHeader(settings_digest, body.size(), checksum.Value()) + std::string(body);
}

class CraftedCheckpoint {
 public:
  // The header: "NKOEECKP", the format, the settings digest, the body's
  // length and its checksum.
  static constexpr std::size_t kHeaderBytes = 8 + 4 + 8 + 8 + 8;

  // The checkpoint in `directory`, read by the program's reader first, which
  // tells where the generator's state begins.
  explicit CraftedCheckpoint(const std::filesystem::path& directory) {
    std::ifstream file(directory / kCheckpointFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::memcpy(&digest_, bytes.data() + 12, sizeof digest_);
    const std::optional<LoadedCheckpoint> loaded = ReadCheckpoint(digest_, directory);
    if (!loaded) throw std::runtime_error("no checkpoint in " + directory.string());
    body_ = loaded->body;
    state_at_ = loaded->state_at;
    Parse();
  }
  void Write(const std::filesystem::path& directory) const {
    std::ofstream(directory / kCheckpointFile, std::ios::binary | std::ios::trunc) << Bytes();
  }

  // Where a field starts in the body; throws naming a field it never met.
  std::size_t At(const std::string& field) const {
    const auto found = fields_.find(field);
    if (found == fields_.end()) throw std::runtime_error("the checkpoint holds no field " + field);
    return found->second;
  }
  std::uint64_t U64(const std::string& field) const { return U64At(At(field)); }
  std::uint64_t U64At(std::size_t at) const { return Get<std::uint64_t>(at); }
  void SetU64At(std::size_t at, std::uint64_t value) { Put(at, value); }
  void SetU64(const std::string& field, std::uint64_t value) { Put(At(field), value); }
  void SetI32(const std::string& field, std::int32_t value) { Put(At(field), value); }
  void AddU64(const std::string& field, std::int64_t delta) {
    SetU64(field, U64(field) + static_cast<std::uint64_t>(delta));
  }
  // Cuts out `count` bytes from `at`, or keeps only the first `at` bytes.
  void Erase(std::size_t at, std::size_t count) { body_.erase(at, count); }
  void Cut(std::size_t at) { body_.resize(at); }
  std::string& Body() { return body_; }
  std::uint64_t TaxonCount() const { return U64("taxa"); }
  std::uint64_t TrackCount() const { return U64("tracks"); }

  // The recorded length of data file `name` and the digest of its first
  // `length` bytes, as the checkpoint records both.
  void RecordFileLength(const std::string& name, std::uint64_t length, const std::string& file) {
    SetU64("file " + name + " length", length);
    kiv::Sha256 digest;
    digest.Add(std::string_view(file).substr(0, length));
    const std::string hex = kiv::Sha256(digest).HexDigest();
    body_.replace(At("file " + name + " digest") + 8, hex.size(), hex);
  }

  std::string Bytes() const { return WithHeader(body_, digest_); }

 private:
  template <typename T>
  T Get(std::size_t at) const {
    T value;
    std::memcpy(&value, body_.data() + at, sizeof value);
    return value;
  }
  template <typename T>
  void Put(std::size_t at, T value) {
    std::memcpy(body_.data() + at, &value, sizeof value);
  }

  // Reads the body from `at_`, naming what it passes.
  void Name(const std::string& field) { fields_[field] = at_; }
  std::uint64_t ReadU64(const std::string& field = "") {
    if (!field.empty()) Name(field);
    const std::uint64_t value = Get<std::uint64_t>(at_);
    at_ += 8;
    return value;
  }
  void SkipList(std::size_t element_bytes) { at_ += ReadU64() * element_bytes; }
  void SkipGenerator() {
    SkipList(sizeof(std::int32_t));
    at_ += 4 + 4 + 4;
  }
  // A list of data nodes, each read by a node of the program's own type.
  template <typename NODE>
  void SkipDataNodes() {
    for (std::uint64_t i = ReadU64(); i > 0; --i) {
      SkipList(1);
      kiv::CheckpointReader in(std::string_view(body_).substr(at_), "crafted");
      NODE node;
      node.LoadState(in);
      at_ = body_.size() - in.Left();
    }
  }

  void Parse() {
    ReadU64("update");
    Name("seed");
    SkipList(1);
    for (std::uint64_t i = ReadU64("files"); i > 0; --i) {
      const std::uint64_t name_bytes = ReadU64();
      const std::string name = body_.substr(at_, name_bytes);
      at_ += name_bytes;
      ReadU64("file " + name + " length");
      Name("file " + name + " digest");
      SkipList(1);
    }
    at_ = state_at_;
    Name("generator");
    SkipGenerator();
    for (std::uint64_t i = ReadU64("landscapes"); i > 0; --i) SkipGenerator();
    ReadU64("current landscape");
    ReadU64("environment number");

    Name("phylogeny");
    for (const char* counter : {"tracked_orgs", "total_depth", "num_roots", "next_id", "phylogeny update",
                                "line_changes", "mrca"}) {
      ReadU64(counter);
    }
    const std::uint64_t taxa = ReadU64("taxa");
    for (std::uint64_t i = 0; i < taxa; ++i) {
      const std::string taxon = "taxon " + std::to_string(i);
      using Saved = kiv::internal::SavedTaxon;
      Name(taxon);
      fields_[taxon + " id"] = at_ + offsetof(Saved, id);
      fields_[taxon + " num_orgs"] = at_ + offsetof(Saved, num_orgs);
      fields_[taxon + " depth"] = at_ + offsetof(Saved, depth);
      fields_[taxon + " child_count"] = at_ + offsetof(Saved, child_count);
      fields_[taxon + " sets"] = at_ + offsetof(Saved, sets);
      fields_[taxon + " parent"] = at_ + offsetof(Saved, parent);
      at_ += sizeof(Saved);
      ReadU64(taxon + " genome");
      SkipList(sizeof(std::uint64_t));
    }
    Name("positions");
    SkipList(sizeof(std::uint64_t));
    Name("next positions");
    SkipList(sizeof(std::uint64_t));
    SkipDataNodes<NKSystematicsNode>();
    Name("phylogeny end");

    ReadU64("window capacity");
    Name("snapshot updates");
    SkipList(sizeof(std::uint64_t));
    const std::uint64_t tracks = ReadU64("tracks");
    for (std::uint64_t i = 0; i < tracks; ++i) {
      const std::string track = "track " + std::to_string(i);
      ReadU64(track + " id");
      ReadU64(track + " first_seq");
      const std::uint64_t length = ReadU64(track + " length");
      const std::uint64_t skeletons = ReadU64(track + " skeletons");
      Name(track + " counts");
      at_ += length * sizeof(std::int32_t);
      for (std::uint64_t j = 0; j < skeletons; ++j) {
        ReadU64(track + " skeleton " + std::to_string(j) + " epoch");
        SkipList(1);
        at_ += 1;
      }
    }
    Name("epochs");
    SkipList(2 * sizeof(std::uint64_t));
    Name("pruned");
    SkipList(sizeof(std::uint64_t));
    ReadU64("snapshots taken");
    for (std::uint64_t i = ReadU64("coalescence"); i > 0; --i) {
      SkipList(1);
      at_ += 4;
    }
    for (std::uint64_t i = ReadU64("seen skeletons"); i > 0; --i) SkipList(1);
    SkipDataNodes<kiv::OEETracker<NKSystematics>::node_t>();

    ReadU64("world update");
    ReadU64("num_orgs");
    for (const char* generation : {"population", "next population"}) {
      const std::uint64_t size = ReadU64(generation);
      for (std::uint64_t i = 0; i < size; ++i) {
        const bool occupied = body_[at_] != 0;
        Name(std::string(generation) + " " + std::to_string(i));
        at_ += 1;
        if (!occupied) continue;
        ReadU64(std::string(generation) + " " + std::to_string(i) + " genome");
        SkipList(sizeof(std::uint64_t));
      }
    }
    if (at_ > body_.size())
      throw std::runtime_error("the checkpoint is not laid out as this reader reads it");
  }

  using NKSystematics = kiv::Systematics<kiv::BitVector, kiv::BitVector>;
  using NKSystematicsNode = kiv::SystematicsBase<kiv::BitVector>::data_node_t;

  std::uint64_t digest_ = 0;  // of the settings, as the header gives it
  std::string body_;
  std::size_t state_at_ = 0;
  std::size_t at_ = 0;
  std::map<std::string, std::size_t> fields_;
};

}  // namespace test_support
