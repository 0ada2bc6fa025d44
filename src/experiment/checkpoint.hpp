#pragma once
// checkpoint.nkoee, in the run's directory (the working directory when the
// directory given is empty): the whole state of a run between two updates, from which
// --resume goes on so that every output is byte for byte what the run would
// have written without stopping.
//
// The file is a header and a body.  The header holds "NKOEECKP", the format
// version, a digest of the settings, the body's length and the FNV-1a hash
// of the body; the body holds the first update still to run, the SEED the
// run echoes, the length and SHA-256 of every data file, the attempts of the
// run so far, the generator and the world (NKWorld::SaveState).  It is written under a temporary name, made
// durable and renamed, so that the name always holds a whole checkpoint.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/run_record.hpp"

inline constexpr const char* kCheckpointFile = "checkpoint.nkoee";
// Changes whenever the body's layout changes: a checkpoint of another layout
// is refused, never misread.
inline constexpr std::uint32_t kCheckpointFormat = 3;

// The digest of the settings a checkpoint belongs to: their values as the
// configuration file writes them, before a clock seed is put in.
std::uint64_t SettingsDigest(const NKConfig& config);

// What a checkpoint recorded of a data file: the bytes it held then, and
// their SHA-256 in hexadecimal.
struct RecordedFile {
  std::string name;
  std::uint64_t length = 0;
  std::string sha256;
};

// A checkpoint read whole and checked: its header, its checksum and its
// settings.
struct LoadedCheckpoint {
  std::uint64_t update = 0;  // the first update still to run
  std::string seed;          // the SEED the run echoes
  std::vector<RecordedFile> files;
  std::vector<RunAttempt> attempts;  // every attempt that ran up to it
  std::string body;
  std::size_t state_at = 0;  // where the generator's state starts in the body

  // A reader of the generator's and the world's state.
  kiv::CheckpointReader StateReader() const {
    return kiv::CheckpointReader(std::string_view(body).substr(state_at), kCheckpointFile);
  }
};

// The header of a checkpoint whose body is `body_bytes` long with checksum
// `checksum` (kiv::Checksum of the body): the magic, the format, the
// settings digest, the length and the checksum.
std::string CheckpointHeader(std::uint64_t settings_digest, std::uint64_t body_bytes, std::uint64_t checksum);

// Writes the checkpoint of `world` between two updates, `update` being the
// next to run, after `attempts`: the data files are made durable first, so
// that the lengths it records are on disk.  A WriteError when it cannot be
// written.
void WriteCheckpoint(const NKWorld& world, const kiv::Random& random, std::uint64_t update,
                     std::uint64_t settings_digest, const std::string& seed,
                     const std::vector<RunAttempt>& attempts, const std::filesystem::path& directory = {});

// The checkpoint in the working directory, or none when there is none.  A
// Refusal naming the reason when it is of another format version, cut short,
// fails its checksum, belongs to other settings, or names data files that
// this program does not write.
std::optional<LoadedCheckpoint> ReadCheckpoint(std::uint64_t settings_digest,
                                               const std::filesystem::path& directory = {});

// A Refusal naming the checkpoint unless `seed`, the SEED it echoes, is the
// run's own: SEED itself, or for a clock seed (SEED 0 or below) the seed of
// the stream `random` (restored from it) draws.
void CheckCheckpointSeed(const LoadedCheckpoint& checkpoint, const NKConfig& config,
                         const kiv::Random& random);

// Reads what the checkpoint recorded of each data file, changing nothing: a
// Refusal naming the file when it is not a regular file of its own name, is
// shorter than recorded, or its recorded part does not hash as recorded (an
// edited file, or a checkpoint of another run).  The digests of the
// recorded parts, in the checkpoint's order, to go on from.
std::vector<kiv::Sha256> CheckDataFiles(const LoadedCheckpoint& checkpoint,
                                        const std::filesystem::path& directory = {});

// The files' partial names that ContinueDataFiles may write, to be checked
// with the run's other paths.
std::vector<std::string> DataFilePartials(const LoadedCheckpoint& checkpoint,
                                          const std::filesystem::path& directory = {});

// Continues each of the world's data files after its recorded part
// (`prefixes` as CheckDataFiles gave them), cutting what a run wrote after
// the checkpoint.  A file that has other names (hard links) is first
// replaced by a copy of its recorded part, as a fresh run replaces one: the
// other names keep what they hold.
void ContinueDataFiles(NKWorld& world, const LoadedCheckpoint& checkpoint,
                       const std::vector<kiv::Sha256>& prefixes, const std::filesystem::path& directory = {});

// Removes the checkpoint and a temporary one that a killed write left.
void RemoveCheckpoint(const std::filesystem::path& directory = {});
