/*
 * Saves a run between two updates and brings it back to that point. WriteCheckpoint streams the
 * body behind room kept for the header, adds the header last and renames the finished file into
 * place; ReadCheckpoint takes the same fields back in the same order and refuses whatever does not
 * match. To resume, the generator must be restored before CheckCheckpointSeed, and CheckDataFiles
 * must run before ContinueDataFiles, which goes on from the hash states it returns. Data files,
 * recorded entries and hash states are paired by index, in the order of NKWorld::kDataFileNames.
 */
#include "experiment/checkpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/failure.hpp"
#include "data/data_file.hpp"
#include "data/output_file.hpp"
#include "experiment/run_directory.hpp"

namespace {

// Eight characters without a terminating zero, so the array is written and compared by its size,
// never as a C string.
constexpr char kMagic[8] = {'N', 'K', 'O', 'E', 'E', 'C', 'K', 'P'};
// The magic, the version, the digest, the body's length and its hash.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 + 8 + 8 + 8;

// Writes `bytes` at `offset` of `fd`, all of them, or throws naming the
// checkpoint.
void WriteAt(int fd, std::string_view bytes, off_t offset) {
  // pwrite may take fewer bytes than asked, so the loop drops what was written and moves the
  // offset by as much: if 300 of 1000 bytes go out at offset 36, the next call writes 700 at 336.
  // It leaves the descriptor's own position alone, which lets the header be written after the
  // body.
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) kiv::FailWrite(kCheckpointFile, errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
}

// Compares by content, since a std::string stands on one side of the ==.
bool IsDataFileName(const std::string& name) {
  return std::any_of(NKWorld::kDataFileNames.begin(), NKWorld::kDataFileNames.end(),
                     [&name](const char* known) { return name == known; });
}

// Returns the refusal instead of throwing it, so that each caller has a visible throw where its
// path ends.
kiv::Refusal Refused(const std::string& reason) {
  return kiv::Refusal(std::string(kCheckpointFile) + " " + reason);
}

// The data file at `path`, for reading, or -1 when no regular file stands
// there under that name (a link, a FIFO, nothing), which holds none of the
// run's rows.  Never through a link, and never waiting on a FIFO.
int OpenDataFile(const std::string& path, std::uint64_t& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  // The type is tested on the open descriptor, not on the path, so the file tested is the one that
  // will be read. On success the descriptor belongs to the caller, who must close it.
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (fd >= 0) close(fd);
    bytes = 0;
    return -1;
  }
  bytes = static_cast<std::uint64_t>(status.st_size);
  return fd;
}

// Hands the first `length` bytes of `fd` to `take`, in pieces; false when
// the file ends before them.
template <typename TAKE>
bool ReadPrefix(int fd, std::uint64_t length, TAKE take) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < length;) {
    // The last piece is cut to what remains, so bytes after the prefix are never handed on. With
    // full reads, a length of 2500000 gives pieces of 1048576, 1048576 and 402848 bytes. A length
    // of 0 reads nothing and succeeds.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
    const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Counts the names (hard links) of a regular file. A missing file or a symbolic link, which lstat
// does not follow, counts as 1, so callers see nothing to split off.
nlink_t LinksOf(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_nlink : 1;
}

}  // namespace

// Hashes the text that the configuration writes, so the digest follows the written form of the
// settings: equal text gives an equal digest.
std::uint64_t SettingsDigest(const NKConfig& config) {
  std::ostringstream text;
  config.Write(text);
  kiv::Checksum digest;
  digest.Update(text.str());
  return digest.Value();
}

std::string CheckpointHeader(std::uint64_t settings_digest, std::uint64_t body_bytes,
                             std::uint64_t checksum) {
  kiv::CheckpointWriter header;
  header.Raw(kMagic, sizeof kMagic);
  header.U32(kCheckpointFormat);
  header.U64(settings_digest);
  header.U64(body_bytes);
  header.U64(checksum);
  return header.Bytes();
}

void WriteCheckpoint(const NKWorld& world, const kiv::Random& random, std::uint64_t update,
                     std::uint64_t settings_digest, const std::string& seed,
                     const std::vector<RunAttempt>& attempts, const std::filesystem::path& directory) {
  const std::string path = InRunDirectory(directory, kCheckpointFile);
  const std::string partial = kiv::PartialName(path);
  const int fd = kiv::OpenOutputFile(partial);
  try {
    // The body goes out as it is made, behind room for the header, which
    // needs its length and checksum.
    kiv::Checksum checksum;
    std::uint64_t body_bytes = 0;
    kiv::CheckpointWriter body([&](std::string_view piece) {
      checksum.Update(piece);
      // The body starts at byte 36 (8 + 4 + 8 + 8 + 8), and body_bytes is both the length so far
      // and the place of the next piece. It must grow after the write, not before, or a gap would
      // open in the body.
      WriteAt(fd, piece, static_cast<off_t>(kHeaderBytes + body_bytes));
      body_bytes += piece.size();
    });
    // The order of the fields from here on is the format: ReadCheckpoint and the readers of the
    // state must take them back in the same order, and a change here needs a new
    // kCheckpointFormat.
    body.U64(update);
    body.Text(seed);
    // By their names in the run's directory, which a resume may give
    // another way.
    const std::vector<const kiv::DataFile*> files = world.GetDataFiles();
    body.U64(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Synced before its length is recorded, so that after a crash the file on disk is not
      // shorter than the checkpoint claims.
      files[i]->Sync();
      body.Text(NKWorld::kDataFileNames[i]);
      body.U64(files[i]->GetLength());
      body.Text(files[i]->Digest());
    }
    body.U64(attempts.size());
    for (const RunAttempt& attempt : attempts) attempt.Save(body);
    random.Save(body);
    world.SaveState(body);
    body.Finish();

    // The header can be made only after Finish, because each piece handed to the lambda above
    // still changes the length and the checksum.
    WriteAt(fd, CheckpointHeader(settings_digest, body_bytes, checksum.Value()), 0);
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on a file whose data never arrived.
    if (fsync(fd) != 0) kiv::FailWrite(kCheckpointFile, errno);
  } catch (...) {
    // Until the rename an earlier checkpoint stands untouched, so a failure costs no more than the
    // temporary file.
    close(fd);
    std::remove(partial.c_str());
    throw;
  }
  if (close(fd) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
    // Kept before std::remove, which may overwrite errno. When close fails the rename is not
    // tried.
    const int reason = errno;
    std::remove(partial.c_str());
    kiv::FailWrite(kCheckpointFile, reason);
  }
  kiv::SyncDirectoryOf(path);
}

std::optional<LoadedCheckpoint> ReadCheckpoint(std::uint64_t settings_digest,
                                               const std::filesystem::path& directory) {
  const std::string path = InRunDirectory(directory, kCheckpointFile);
  struct stat found {};
  // ENOENT alone means that there is no checkpoint. A dangling link passes lstat and is then
  // refused by open, rather than being taken for a fresh start.
  if (lstat(path.c_str(), &found) != 0 && errno == ENOENT) return std::nullopt;
  // Never through a link, and never from a FIFO, which would block.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Refused(std::string("cannot be read: ") + std::strerror(errno));
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    throw Refused("is not a regular file");
  }
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int reason = errno;
      close(fd);
      throw Refused(std::string("cannot be read: ") + std::strerror(reason));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);

  // The length is tested first, so memcmp never reads past the end: a file of 5 bytes is "cut
  // short", not a foreign file.
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    throw Refused(bytes.size() < sizeof kMagic ? "is cut short" : "is not a checkpoint of nk-oee");
  }
  kiv::CheckpointReader header(std::string_view(bytes).substr(sizeof kMagic, kHeaderBytes - sizeof kMagic),
                               kCheckpointFile);
  const std::uint32_t format = header.U32();
  // Tested before the later fields are used, since their layout is known for this format alone.
  if (format != kCheckpointFormat) {
    throw Refused("has format version " + std::to_string(format) + ", but this nk-oee reads version " +
                  std::to_string(kCheckpointFormat));
  }
  const std::uint64_t digest = header.U64();
  const std::uint64_t body_bytes = header.U64();
  const std::uint64_t hash = header.U64();
  // The body must fill the rest of the file exactly. In a file of 1036 bytes it has 1000: a header
  // that says 1001 is refused as cut short, one that says 999 as holding too much.
  if (bytes.size() - kHeaderBytes < body_bytes) throw Refused("is cut short");
  if (bytes.size() - kHeaderBytes > body_bytes) throw Refused("holds more than its header says");
  LoadedCheckpoint checkpoint;
  checkpoint.body = bytes.substr(kHeaderBytes);
  kiv::Checksum checksum;
  checksum.Update(checkpoint.body);
  if (checksum.Value() != hash) throw Refused("fails its checksum");
  // Comes after the checksum, so a damaged body is reported as damage even when the settings
  // differ as well.
  if (digest != settings_digest) {
    throw Refused("was written with other settings; run without --resume to start again");
  }

  kiv::CheckpointReader in(checkpoint.body, kCheckpointFile);
  checkpoint.update = in.U64();
  checkpoint.seed = in.Text();
  for (std::size_t i = in.Count(24); i > 0; --i) {
    RecordedFile file;
    file.name = in.Text();
    file.length = in.U64();
    file.sha256 = in.Text();
    // These names later become paths in the run's directory, so an unknown one is refused before
    // any file is opened by it.
    if (!IsDataFileName(file.name)) throw Refused("names a data file that nk-oee does not write");
    checkpoint.files.push_back(std::move(file));
  }
  // Every data file of the run, each once, in the order the world makes
  // them: the state that follows writes to each of them.
  if (checkpoint.files.size() != NKWorld::kDataFileNames.size() ||
      !std::equal(checkpoint.files.begin(), checkpoint.files.end(), NKWorld::kDataFileNames.begin(),
                  [](const RecordedFile& file, const char* name) { return file.name == name; })) {
    throw Refused("does not record the data files that nk-oee writes");
  }
  for (std::size_t i = in.Count(64); i > 0; --i) checkpoint.attempts.push_back(RunAttempt::Load(in));
  // What the reader has not consumed is the generator's state followed by the world's: with 1000
  // bytes in the body and 900 left, the state starts at 100.
  checkpoint.state_at = checkpoint.body.size() - in.Left();
  return checkpoint;
}

void CheckCheckpointSeed(const LoadedCheckpoint& checkpoint, const NKConfig& config,
                         const kiv::Random& random) {
  const bool clock_seed = config.SEED() <= 0;
  // The generator holds the stream seed derived from SEED, so SEED goes through the same mapping
  // before the two are compared.
  if (!clock_seed && kiv::Random::StreamSeed(config.SEED()) != random.GetStreamSeed()) {
    throw Refused("holds the generator of another SEED than " + std::to_string(config.SEED()));
  }
  // With SEED 7 the checkpoint must echo "7"; with SEED 0 and a restored stream seed of 4711 it
  // must echo "4711".
  const std::int32_t own = clock_seed ? random.GetStreamSeed() : config.SEED();
  if (checkpoint.seed != std::to_string(own)) {
    throw Refused("records another SEED than the " + std::to_string(own) + " of its generator");
  }
}

std::vector<kiv::Sha256> CheckDataFiles(const LoadedCheckpoint& checkpoint,
                                        const std::filesystem::path& directory) {
  std::vector<kiv::Sha256> prefixes;
  for (const RecordedFile& file : checkpoint.files) {
    std::uint64_t found = 0;
    const int fd = OpenDataFile(InRunDirectory(directory, file.name), found);
    // A recorded length of 0 would pass the length test below even without a file, so that case is
    // refused here.
    if (fd < 0 && file.length == 0) throw kiv::Refusal(file.name + " is not a regular file");
    // A longer file is accepted, as rows written after the checkpoint are expected: with 500 bytes
    // recorded, 620 pass and 480 are refused.
    if (found < file.length) {
      if (fd >= 0) close(fd);
      throw kiv::Refusal(file.name + " holds " + std::to_string(found) + " bytes, fewer than the " +
                         std::to_string(file.length) + " that " + kCheckpointFile + " recorded");
    }
    kiv::Sha256& prefix = prefixes.emplace_back();
    // The file is cut back to its recorded part, and its next row follows.
    char last = '\n';
    const bool read = ReadPrefix(fd, file.length, [&prefix, &last](std::string_view piece) {
      prefix.Add(piece);
      if (!piece.empty()) last = piece.back();
    });
    close(fd);
    if (!read)
      throw kiv::Refusal(file.name + " cannot be read to the end of what " + kCheckpointFile + " recorded");
    // The digest is taken from a copy, so the state in prefixes stays open for the rows still to
    // come.
    if (kiv::Sha256(prefix).HexDigest() != file.sha256) {
      throw kiv::Refusal(file.name + " is not the file that " + kCheckpointFile +
                         " was written beside: its first " + std::to_string(file.length) +
                         " bytes differ from those it recorded");
    }
    if (last != '\n') {
      throw kiv::Refusal(file.name + " has no line end at the " + std::to_string(file.length) +
                         " bytes that " + kCheckpointFile + " recorded");
    }
  }
  return prefixes;
}

std::vector<std::string> DataFilePartials(const LoadedCheckpoint& checkpoint,
                                          const std::filesystem::path& directory) {
  std::vector<std::string> partials;
  for (const RecordedFile& file : checkpoint.files) {
    const std::string path = InRunDirectory(directory, file.name);
    // Must use the same condition as ContinueDataFiles, or a partial name would be written that
    // was not checked beforehand.
    if (LinksOf(path) > 1) partials.push_back(kiv::PartialName(path));
  }
  return partials;
}

void ContinueDataFiles(NKWorld& world, const LoadedCheckpoint& checkpoint,
                       const std::vector<kiv::Sha256>& prefixes, const std::filesystem::path& directory) {
  const std::vector<kiv::DataFile*> files = world.GetDataFiles();
  // One index serves all three lists; ReadCheckpoint has enforced the order of the recorded names,
  // and prefixes must come from CheckDataFiles on the same checkpoint.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RecordedFile& recorded = checkpoint.files[i];
    const std::string path = InRunDirectory(directory, recorded.name);
    if (LinksOf(path) > 1) {
      // Written in place, the file's other names would take the resumed
      // run's rows: the recorded part is copied to a file of its own.
      std::uint64_t found = 0;
      const int fd = OpenDataFile(path, found);
      if (fd < 0) kiv::FailWrite(path, EINVAL);
      try {
        // The open descriptor keeps reading the old file even once its name has passed to the
        // copy. Only the recorded bytes are copied, so the new file already ends where the run
        // goes on.
        kiv::WriteFileAtomically(path, kiv::PartialName(path), [&](std::ostream& copy) {
          if (!ReadPrefix(fd, recorded.length, [&copy](std::string_view piece) { copy << piece; })) {
            kiv::FailWrite(path, EIO);
          }
        });
      } catch (...) {
        close(fd);
        throw;
      }
      close(fd);
    }
    // Follows the replacement, so that by now the path names a file without other links.
    files[i]->ContinueAfter(recorded.length, prefixes[i]);
  }
}

void RemoveCheckpoint(const std::filesystem::path& directory) {
  const std::string path = InRunDirectory(directory, kCheckpointFile);
  std::error_code ignored;
  // Errors are dropped, and a file that is not there is no error to begin with, so this can be
  // called whether or not a checkpoint was written.
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(kiv::PartialName(path), ignored);
}
