#pragma once
// checkpoint.nkoee, in the run's directory (the working directory when the
// directory given is empty): the whole state of a run between two updates, from which
// --resume goes on so that every output is byte for byte what the run would
// have written without stopping.
//
// The file is a header and a body.  The header holds "NKOEECKP", the format
// version, a digest of the settings, the body's length and the FNV-1a hash
// of the body; the body holds the first update still to run, the SEED the
// run echoes, the length of every data file, the generator and the world
// (NKWorld::SaveState).  It is written under a temporary name, made durable
// and renamed, so that the name always holds a whole checkpoint.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/random.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"

inline constexpr const char* kCheckpointFile = "checkpoint.nkoee";
// Changes whenever the body's layout changes: a checkpoint of another layout
// is refused, never misread.
inline constexpr std::uint32_t kCheckpointFormat = 2;

// The digest of the settings a checkpoint belongs to: their values as the
// configuration file writes them, before a clock seed is put in.
std::uint64_t SettingsDigest(const NKConfig& config);

// A checkpoint read whole and checked: its header, its checksum and its
// settings.
struct LoadedCheckpoint {
  std::uint64_t update = 0;  // the first update still to run
  std::string seed;          // the SEED the run echoes
  std::vector<std::pair<std::string, std::uint64_t>> file_lengths;
  std::string body;
  std::size_t state_at = 0;  // where the generator's state starts in the body

  // A reader of the generator's and the world's state.
  kiv::CheckpointReader StateReader() const {
    return kiv::CheckpointReader(std::string_view(body).substr(state_at), kCheckpointFile);
  }
};

// Writes the checkpoint of `world` between two updates, `update` being the
// next to run: the data files are made durable first, so that the lengths it
// records are on disk.  A WriteError when it cannot be written.
void WriteCheckpoint(const NKWorld& world, const kiv::Random& random, std::uint64_t update,
                     std::uint64_t settings_digest, const std::string& seed,
                     const std::filesystem::path& directory = {});

// The checkpoint in the working directory, or none when there is none.  A
// Refusal naming the reason when it is of another format version, cut short,
// fails its checksum, belongs to other settings, or names data files that
// this program does not write.
std::optional<LoadedCheckpoint> ReadCheckpoint(std::uint64_t settings_digest,
                                               const std::filesystem::path& directory = {});

// Cuts every data file back to the length the checkpoint recorded; a Refusal,
// before any file is cut, when one of them is shorter than that.
void CutDataFiles(const LoadedCheckpoint& checkpoint, const std::filesystem::path& directory = {});

// Removes the checkpoint and a temporary one that a killed write left.
void RemoveCheckpoint(const std::filesystem::path& directory = {});
