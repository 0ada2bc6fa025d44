#pragma once
// The lock that keeps a second run out of a directory in which a run is
// writing its files: two runs in one directory would interleave their rows.

#include <filesystem>
#include <string>

// Two locks, held for the life of the object, that the kernel releases when
// the process ends, however it ends, and that leave nothing in the
// directory:
// - a name in the abstract socket namespace made of the directory's device
//   and inode numbers, which any process on this machine can take wherever
//   it can write, also in a directory it may not read (mode 333);
// - an advisory lock (flock) on the directory, which also keeps out runs on
//   other machines where the file system passes such locks on, and which
//   needs a directory that the process may read.
// A run is refused when another process holds either.  Where neither can be
// taken the run is refused too: it could not tell whether another run is
// writing the same files.
class DirectoryLock {
 public:
  // Locks `directory` (empty: the working directory); a Refusal naming it
  // when another process holds its lock, or when no lock can be taken.
  explicit DirectoryLock(const std::filesystem::path& directory = {});
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  void Release() noexcept;

  int socket_fd_ = -1;
  int directory_fd_ = -1;
};
