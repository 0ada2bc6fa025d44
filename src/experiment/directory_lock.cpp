/*
 * Claims a directory for one run in two ways, first by binding a socket name and then by taking a
 * flock. The constructor goes on when at least one of them succeeds and neither is held by another
 * process; otherwise it throws a Refusal. The open descriptors are the locks, so they stay in the
 * object until Release closes them.
 */
#include "experiment/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/failure.hpp"
#include "settings/literal.hpp"

namespace {

// "the working directory '...'", or "the directory '...'" of a run whose
// files go elsewhere.
std::string DirectoryName(const std::filesystem::path& directory) {
  if (!directory.empty()) return "the directory " + kiv::to_literal(directory.string());
  std::error_code unknown;
  // With an error_code, a failed lookup gives an empty path instead of an exception that would
  // replace the Refusal being built.
  return "the working directory " + kiv::to_literal(std::filesystem::current_path(unknown).string());
}

// The outcome of one way of locking.
enum class Taken { kYes, kHeldByAnother, kNotPossible };

// Binds a socket to the directory's name in the abstract namespace (a
// leading NUL byte); the name goes with the last descriptor of the socket.
Taken BindDirectoryName(const char* directory, int& fd, int& error) {
  struct stat here {};
  if (stat(directory, &here) != 0) {
    error = errno;
    return Taken::kNotPossible;
  }
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return Taken::kNotPossible;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Device and inode give one name however the path is spelled. At most 22 + 20 + 1 + 20 = 63
  // characters, it fits sun_path after the NUL.
  const std::string name =
      "nk-oee directory lock " + std::to_string(here.st_dev) + ":" + std::to_string(here.st_ino);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Every byte counted here is part of an abstract name, so the length stops at the last
  // character.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return Taken::kYes;
  // Saved first, because close may overwrite errno.
  error = errno;
  close(fd);
  fd = -1;
  return error == EADDRINUSE ? Taken::kHeldByAnother : Taken::kNotPossible;
}

Taken LockDirectory(const char* directory, int& fd, int& error) {
  fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return Taken::kNotPossible;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Taken::kYes;
  error = errno;
  close(fd);
  fd = -1;
  return error == EWOULDBLOCK ? Taken::kHeldByAnother : Taken::kNotPossible;
}

}  // namespace

DirectoryLock::DirectoryLock(const std::filesystem::path& directory) {
  const char* path = directory.empty() ? "." : directory.c_str();
  int socket_error = 0;
  int directory_error = 0;
  const Taken name = BindDirectoryName(path, socket_fd_, socket_error);
  // After a held name the flock is not tried; kNotPossible is a placeholder that the next test
  // throws past.
  const Taken locked = name == Taken::kHeldByAnother ? Taken::kNotPossible
                                                     : LockDirectory(path, directory_fd_, directory_error);
  if (name == Taken::kHeldByAnother || locked == Taken::kHeldByAnother) {
    // The destructor does not run when a constructor throws, so a lock already taken is given up
    // here.
    Release();
    throw kiv::Refusal("another run is already using " + DirectoryName(directory));
  }
  if (name == Taken::kNotPossible && locked == Taken::kNotPossible) {
    throw kiv::Refusal(DirectoryName(directory) +
                       " cannot be locked against another run writing the same files: " +
                       std::strerror(socket_error) + "; " + std::strerror(directory_error));
  }
}

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Release() noexcept {
  if (socket_fd_ >= 0) close(socket_fd_);
  if (directory_fd_ >= 0) close(directory_fd_);
  // Resetting to -1 makes a repeated call harmless.
  socket_fd_ = directory_fd_ = -1;
}
