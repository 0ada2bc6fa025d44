/*
 * Builds each row in a shared line buffer by running the column functions in order, then writes it
 * straight to the file descriptor. The byte count and running digest advance only after a write
 * succeeds, so both describe the same complete rows. A file opened to be continued stays unopened
 * until ContinueAfter gives it a length and a digest, which must happen before the first row.
 */
#include "data/data_file.hpp"

#include <unistd.h>

#include "core/failure.hpp"
#include "data/output_file.hpp"

namespace kiv {

DataFile::DataFile(const std::string& filename, const std::string& line_begin, const std::string& line_spacer,
                   const std::string& line_end, Opening opening)
    : filename_(filename),
      continued_(opening == Opening::kContinue),
      timing_fun_([](std::size_t) { return true; }),
      line_begin_(line_begin),
      line_spacer_(line_spacer),
      line_end_(line_end) {
  if (!continued_) fd_ = OpenOutputFile(filename_);
}

void DataFile::ContinueAfter(std::uint64_t length, const Sha256& prefix) {
  if (!continued_ || fd_ >= 0)
    throw InternalError(filename_ + " is continued once, and only when it was made so");
  fd_ = ContinueOutputFile(filename_);
  // ftruncate leaves the file offset alone, so the seek is what puts the next row at `length`.
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0 ||
      lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) {
    FailWrite(filename_, errno);
  }
  complete_bytes_ = length;
  // `prefix` must have taken exactly the first `length` bytes; nothing here checks that.
  digest_ = prefix;
}

std::string DataFile::Digest() const {
  // HexDigest ends the hash it is called on, so a copy is finished and later rows can still be
  // added.
  Sha256 digest = digest_;
  return digest.HexDigest();
}

void DataFile::Sync() const {
  // fsync gives EINVAL for targets that cannot be synced, such as a pipe.
  if (fsync(fd_) != 0 && errno != EINVAL) FailWrite(filename_, errno);
}

// Every line was written and checked when it was made; closing has nothing
// left to lose.
DataFile::~DataFile() {
  if (fd_ >= 0) close(fd_);
}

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
  // A step of 10 accepts updates 0, 10 and 20.
  timing_fun_ = [step](std::size_t update) { return update % step == 0; };
}

void DataFile::PrintHeaderKeys() {
  if (continued_) return;
  WriteLine([this](std::size_t i) { line_ << keys_[i]; });
}

void DataFile::PrintHeaderComment(const std::string& prefix) {
  if (continued_) return;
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

void DataFile::WriteOut(std::string_view text) {
  const int reason = WriteAll(fd_, text);
  if (reason != 0) {
    // What did get written of the line is cut off again.
    [[maybe_unused]] const int cut = ftruncate(fd_, static_cast<off_t>(complete_bytes_));
    FailWrite(filename_, reason);
  }
  complete_bytes_ += text.size();
  digest_.Add(text);
}

}  // namespace kiv
