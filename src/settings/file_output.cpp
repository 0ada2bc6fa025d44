#include "settings/file_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/failure.hpp"
#include "settings/literal.hpp"

namespace kiv::internal {

namespace {

[[noreturn]] void FailOnFile(const std::string& shown, const char* what, int error) {
  throw WriteError(to_literal(shown) + " could not be " + what + ": " +
                   (error != 0 ? std::strerror(error) : "unknown error"));
}

// Writes the file `path`; a failure names `shown`.
void WriteTo(const std::string& path, const std::string& shown,
             const std::function<void(std::ostream&)>& write) {
  errno = 0;
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) FailOnFile(shown, "created", errno);
  write(out);
  out.close();
  if (out.fail()) FailOnFile(shown, "written", errno);
}

// Returns 0, or the errno of the failure to bring the file's contents to disk.
int SyncToDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int synced = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return synced;
}

// The rename itself reaches the disk with the directory; where the directory
// cannot be synced (some file systems refuse it), the rename stands all the same.
void SyncDirectoryOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const int synced = fsync(fd);
  close(fd);
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

void WriteFileOrFail(const std::string& path, const std::function<void(std::ostream&)>& write) {
  WriteTo(path, path, write);
}

void WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  const std::string partial = PartialName(path);
  try {
    WriteTo(partial, path, write);
  } catch (const WriteError&) {
    RemoveQuietly(partial);
    throw;
  }
  // Synced before the rename: a crash right after it must not leave an
  // empty or partial file under the final name.
  int error = SyncToDisk(partial);
  if (error == 0 && std::rename(partial.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    RemoveQuietly(partial);
    FailOnFile(path, "written", error);
  }
  SyncDirectoryOf(path);
}

std::string PartialName(const std::string& path) { return path + ".part"; }

}  // namespace kiv::internal
