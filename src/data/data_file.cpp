#include "data/data_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/failure.hpp"

namespace kiv {

DataFile::DataFile(const std::string& filename, const std::string& line_begin, const std::string& line_spacer,
                   const std::string& line_end)
    : filename_(filename),
      timing_fun_([](std::size_t) { return true; }),
      line_begin_(line_begin),
      line_spacer_(line_spacer),
      line_end_(line_end) {
  fd_ = open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) FailWrite(errno);
}

// Every line was written and checked when it was made; closing has nothing
// left to lose.
DataFile::~DataFile() { close(fd_); }

std::size_t DataFile::Add(std::function<void(std::ostream&)> fun, const std::string& key,
                          const std::string& desc) {
  columns_.push_back(std::move(fun));
  keys_.push_back(key);
  descriptions_.push_back(desc);
  return columns_.size() - 1;
}

void DataFile::SetTimingRepeat(std::size_t step) {
  if (step == 0) {
    throw InternalError("the timing step of " + filename_ + " must be at least 1, but 0 was given");
  }
  timing_fun_ = [step](std::size_t update) { return update % step == 0; };
}

void DataFile::PrintHeaderKeys() {
  WriteLine([this](std::size_t i) { line_ << keys_[i]; });
}

void DataFile::PrintHeaderComment(const std::string& prefix) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    line_.str("");
    line_ << prefix << i << ": " << descriptions_[i] << " (" << keys_[i] << ")\n";
    WriteOut(line_.view());
  }
}

void DataFile::Update() {
  WriteLine([this](std::size_t i) { columns_[i](line_); });
}

void DataFile::Update(std::size_t update) {
  if (timing_fun_(update)) Update();
}

namespace internal {

int WriteWhole(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      // A signal came before anything was written: nothing is lost.
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace internal

void DataFile::WriteOut(std::string_view text) {
  if (const int reason = internal::WriteWhole(fd_, text); reason != 0) {
    // What did get written of the line is cut off again; a device, which
    // cannot be shortened, keeps it.
    [[maybe_unused]] const int cut = ftruncate(fd_, static_cast<off_t>(complete_bytes_));
    FailWrite(reason);
  }
  complete_bytes_ += text.size();
}

void DataFile::FailWrite(int reason) const {
  throw WriteError("cannot write " + filename_ + ": " + std::strerror(reason));
}

}  // namespace kiv
