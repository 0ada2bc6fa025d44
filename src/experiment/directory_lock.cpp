#include "experiment/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/failure.hpp"
#include "settings/literal.hpp"

DirectoryLock::DirectoryLock(const std::filesystem::path& directory) {
  const std::filesystem::path locked = directory.empty() ? std::filesystem::path(".") : directory;
  fd_ = open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  const bool held = errno == EWOULDBLOCK;
  close(fd_);
  fd_ = -1;
  if (!held) return;
  std::error_code unknown;
  const std::string named =
      directory.empty()
          ? "the working directory " + kiv::to_literal(std::filesystem::current_path(unknown).string())
          : "the directory " + kiv::to_literal(directory.string());
  throw kiv::Refusal("another run is already using " + named);
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);
}
