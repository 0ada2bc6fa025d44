#pragma once
// The lock that keeps a second run out of a directory in which a run is
// writing its files: two runs in one directory would interleave their rows.

#include <filesystem>
#include <string>

// An advisory lock (flock) on a run's directory, held for the life of the
// object.  The kernel releases it when the process ends, however it ends, and
// it leaves nothing in the directory.  Where the file system cannot lock a
// directory (some network file systems) the run goes on without it.
class DirectoryLock {
 public:
  // Locks `directory` (empty: the working directory); a Refusal naming it
  // when another run holds its lock.
  explicit DirectoryLock(const std::filesystem::path& directory = {});
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  int fd_ = -1;
};
