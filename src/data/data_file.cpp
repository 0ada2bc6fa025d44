#include "data/data_file.hpp"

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
  errno = 0;
  stream_.open(filename_, std::ios::out | std::ios::trunc);
  if (!stream_.is_open()) FailWrite();
}

// Every line was flushed and checked when written; closing has nothing left
// to lose.
DataFile::~DataFile() = default;

std::size_t DataFile::Add(std::function<void(std::ostream&)> fun, const std::string& key, const std::string& desc) {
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
  WriteLine([this](std::size_t i) { stream_ << keys_[i]; });
}

void DataFile::PrintHeaderComment(const std::string& prefix) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    stream_ << prefix << i << ": " << descriptions_[i] << " (" << keys_[i] << ")\n";
    Flush();
  }
  Flush();
}

void DataFile::Update() {
  WriteLine([this](std::size_t i) { columns_[i](stream_); });
}

void DataFile::Update(std::size_t update) {
  if (timing_fun_(update)) Update();
}

void DataFile::Flush() {
  stream_.flush();
  if (!stream_) FailWrite();
}

void DataFile::FailWrite() const {
  const int reason = errno;
  throw WriteError("cannot write " + filename_ + ": " +
                   (reason != 0 ? std::strerror(reason) : "the stream reported an error"));
}

}  // namespace kiv
