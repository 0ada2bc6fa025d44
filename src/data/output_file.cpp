#include "data/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>

#include "core/failure.hpp"

namespace kiv {

namespace {

// O_NONBLOCK: opening a FIFO that has no reader would otherwise wait for one.
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

[[noreturn]] void FailNotRegular(const std::string& name, mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "Is a directory"
                     : S_ISFIFO(mode) ? "Is a FIFO, not a regular file"
                     : S_ISSOCK(mode) ? "Is a socket, not a regular file"
                                      : "Is a device, not a regular file";
  throw WriteError("cannot write " + name + ": " + kind);
}

// The directory that holds `path`, for the check of whether a file can be
// made in it.
std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates `path`, which must not exist, and returns its descriptor.
int CreateAnew(const std::string& path) {
  const int fd = open(path.c_str(), kOpenFlags | O_EXCL, 0666);
  if (fd < 0) FailWrite(path, errno);
  return fd;
}

int ReplaceWithNew(const std::string& path) {
  if (unlink(path.c_str()) != 0) FailWrite(path, errno);
  return CreateAnew(path);
}

// A stream buffer that writes to a descriptor and keeps the first error.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override {
    if (error_ == 0)
      error_ = WriteAll(fd_, std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0 ? 0 : -1;
  }

 private:
  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_{};
};

// Fills the open file `fd` through `write` and closes it; a failure names
// `shown`.
void FillAndClose(int fd, const std::string& shown, const std::function<void(std::ostream&)>& write,
                  bool sync = false) {
  int error = 0;
  {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    try {
      write(out);
      out.flush();
    } catch (...) {
      close(fd);
      throw;
    }
    error = buffer.Error();
    if (error == 0 && out.fail()) error = EIO;
  }
  if (sync && error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) FailWrite(shown, error);
}

// Whether `path` can be made an output file: in place (a regular file of
// one name is emptied and needs write permission) or anew (in a directory
// that the process may write).
void CheckPath(const std::string& path, bool written_in_place) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) FailWrite(path, errno);
  } else if (written_in_place && S_ISREG(status.st_mode) && status.st_nlink == 1) {
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) FailWrite(path, errno);
    return;
  } else if (!S_ISLNK(status.st_mode) && !S_ISREG(status.st_mode)) {
    FailNotRegular(path, status.st_mode);
  }
  // Anything else is made anew, in its directory.
  if (faccessat(AT_FDCWD, DirectoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) FailWrite(path, errno);
}

}  // namespace

void SyncDirectoryOf(const std::string& path) {
  const int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const int synced = fsync(fd);
  close(fd);
}

void FailWrite(const std::string& name, int error) {
  throw WriteError("cannot write " + name + ": " + (error != 0 ? std::strerror(error) : "unknown error"));
}

int ContinueOutputFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) FailWrite(path, errno);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int reason = errno;
    close(fd);
    if (S_ISREG(status.st_mode)) FailWrite(path, reason);
    FailNotRegular(path, status.st_mode);
  }
  return fd;
}

void CheckOutputPath(const std::string& path) { CheckPath(path, true); }

void CheckPartialPath(const std::string& partial) { CheckPath(partial, false); }

void CheckNotStandardStream(const std::string& path) {
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) {
      throw WriteError("cannot write " + path + ": Is the program's " +
                       (fd == STDOUT_FILENO ? "standard output" : "standard error"));
    }
  }
}

int OpenOutputFile(const std::string& path) {
  int fd = open(path.c_str(), kOpenFlags, 0666);
  // ELOOP: the last component is a symbolic link, which O_NOFOLLOW refuses.
  if (fd < 0 && errno == ELOOP) fd = ReplaceWithNew(path);
  if (fd < 0) {
    // A FIFO without a reader refuses a writer that does not wait (ENXIO):
    // named for what it is, as a FIFO that opens is below.
    const int error = errno;
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      FailNotRegular(path, status.st_mode);
    }
    FailWrite(path, error);
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    FailWrite(path, error);
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    FailNotRegular(path, status.st_mode);
  }
  if (status.st_nlink > 1) {
    close(fd);
    fd = ReplaceWithNew(path);
  }
  if (ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    FailWrite(path, error);
  }
  return fd;
}

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void WriteFileOrFail(const std::string& path, const std::function<void(std::ostream&)>& write) {
  CheckOutputPath(path);
  FillAndClose(OpenOutputFile(path), path, write);
}

void WriteFileAtomically(const std::string& path, const std::string& partial,
                         const std::function<void(std::ostream&)>& write) {
  CheckOutputPath(path);
  CheckPartialPath(partial);
  if (unlink(partial.c_str()) != 0 && errno != ENOENT) FailWrite(partial, errno);
  const int fd = CreateAnew(partial);
  try {
    // Synced before the rename: a crash right after it must not leave an
    // empty or partial file under the final name.
    FillAndClose(fd, path, write, true);
    if (std::rename(partial.c_str(), path.c_str()) != 0) FailWrite(path, errno);
    SyncDirectoryOf(path);
  } catch (...) {
    unlink(partial.c_str());
    throw;
  }
}

std::string PartialName(const std::string& path) { return path + ".part"; }

std::string ProcessPartialName(const std::string& path) {
  return PartialName(path) + "." + std::to_string(getpid());
}

}  // namespace kiv
