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

#include "core/failure.hpp"
#include "data/output_file.hpp"
#include "experiment/run_directory.hpp"

namespace {

constexpr char kMagic[8] = {'N', 'K', 'O', 'E', 'E', 'C', 'K', 'P'};
// The magic, the version, the digest, the body's length and its hash.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 + 8 + 8 + 8;

// Writes `bytes` at `offset` of `fd`, all of them, or throws naming the
// checkpoint.
void WriteAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) kiv::FailWrite(kCheckpointFile, errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
}

bool IsDataFileName(const std::string& name) {
  return std::any_of(NKWorld::kDataFileNames.begin(), NKWorld::kDataFileNames.end(),
                     [&name](const char* known) { return name == known; });
}

// Whether the first `length` bytes of the file at `path` are whole lines:
// a file is cut back to them, and its next row follows.
bool EndsALine(const std::string& path, std::uint64_t length) {
  if (length == 0) return true;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char last = 0;
  const bool read = pread(fd, &last, 1, static_cast<off_t>(length - 1)) == 1;
  close(fd);
  return read && last == '\n';
}

kiv::Refusal Refused(const std::string& reason) {
  return kiv::Refusal(std::string(kCheckpointFile) + " " + reason);
}

}  // namespace

std::uint64_t SettingsDigest(const NKConfig& config) {
  std::ostringstream text;
  config.Write(text);
  kiv::Checksum digest;
  digest.Update(text.str());
  return digest.Value();
}

void WriteCheckpoint(const NKWorld& world, const kiv::Random& random, std::uint64_t update,
                     std::uint64_t settings_digest, const std::string& seed,
                     const std::filesystem::path& directory) {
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
      WriteAt(fd, piece, static_cast<off_t>(kHeaderBytes + body_bytes));
      body_bytes += piece.size();
    });
    body.U64(update);
    body.Text(seed);
    // By their names in the run's directory, which a resume may give
    // another way.
    const std::vector<const kiv::DataFile*> files = world.GetDataFiles();
    body.U64(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      files[i]->Sync();
      body.Text(NKWorld::kDataFileNames[i]);
      body.U64(files[i]->GetLength());
    }
    random.Save(body);
    world.SaveState(body);
    body.Finish();

    kiv::CheckpointWriter header;
    header.Raw(kMagic, sizeof kMagic);
    header.U32(kCheckpointFormat);
    header.U64(settings_digest);
    header.U64(body_bytes);
    header.U64(checksum.Value());
    WriteAt(fd, header.Bytes(), 0);
    if (fsync(fd) != 0) kiv::FailWrite(kCheckpointFile, errno);
  } catch (...) {
    close(fd);
    std::remove(partial.c_str());
    throw;
  }
  if (close(fd) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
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

  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    throw Refused(bytes.size() < sizeof kMagic ? "is cut short" : "is not a checkpoint of nk-oee");
  }
  kiv::CheckpointReader header(std::string_view(bytes).substr(sizeof kMagic, kHeaderBytes - sizeof kMagic),
                               kCheckpointFile);
  const std::uint32_t format = header.U32();
  if (format != kCheckpointFormat) {
    throw Refused("has format version " + std::to_string(format) + ", but this nk-oee reads version " +
                  std::to_string(kCheckpointFormat));
  }
  const std::uint64_t digest = header.U64();
  const std::uint64_t body_bytes = header.U64();
  const std::uint64_t hash = header.U64();
  if (bytes.size() - kHeaderBytes < body_bytes) throw Refused("is cut short");
  if (bytes.size() - kHeaderBytes > body_bytes) throw Refused("holds more than its header says");
  LoadedCheckpoint checkpoint;
  checkpoint.body = bytes.substr(kHeaderBytes);
  kiv::Checksum checksum;
  checksum.Update(checkpoint.body);
  if (checksum.Value() != hash) throw Refused("fails its checksum");
  if (digest != settings_digest) {
    throw Refused("was written with other settings; run without --resume to start again");
  }

  kiv::CheckpointReader in(checkpoint.body, kCheckpointFile);
  checkpoint.update = in.U64();
  checkpoint.seed = in.Text();
  for (std::size_t i = in.Count(16); i > 0; --i) {
    std::string name = in.Text();
    const std::uint64_t length = in.U64();
    if (!IsDataFileName(name)) throw Refused("names a data file that nk-oee does not write");
    checkpoint.file_lengths.emplace_back(std::move(name), length);
  }
  checkpoint.state_at = checkpoint.body.size() - in.Left();
  return checkpoint;
}

void CutDataFiles(const LoadedCheckpoint& checkpoint, const std::filesystem::path& directory) {
  for (const auto& [name, length] : checkpoint.file_lengths) {
    struct stat status {};
    // A link or anything but a regular file holds none of the rows.
    const std::string path = InRunDirectory(directory, name);
    const std::uint64_t found = lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                                    ? static_cast<std::uint64_t>(status.st_size)
                                    : 0;
    if (found < length) {
      throw kiv::Refusal(name + " holds " + std::to_string(found) + " bytes, fewer than the " +
                         std::to_string(length) + " that " + kCheckpointFile + " recorded");
    }
    if (!EndsALine(path, length)) {
      throw kiv::Refusal(name + " has no line end at the " + std::to_string(length) + " bytes that " +
                         kCheckpointFile + " recorded");
    }
  }
  for (const auto& [name, length] : checkpoint.file_lengths) {
    const std::string path = InRunDirectory(directory, name);
    const int fd = kiv::ContinueOutputFile(path);
    const bool cut = ftruncate(fd, static_cast<off_t>(length)) == 0;
    const int reason = errno;
    close(fd);
    if (!cut) kiv::FailWrite(path, reason);
  }
}

void RemoveCheckpoint(const std::filesystem::path& directory) {
  const std::string path = InRunDirectory(directory, kCheckpointFile);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(kiv::PartialName(path), ignored);
}
