/*
 * Characters and blocks pass straight through to the target's buffer, since this buffer sets up no
 * put area of its own, and one stored errno decides whether later calls get through.
 */
#include "experiment/standard_output.hpp"

#include <cerrno>
#include <cstring>

#include "core/failure.hpp"

// errno is cleared before each call on the target, so that the reason kept
// is the one of the call that failed.
void WatchedOutput::Buffer::NoteFailure() {
  // A reason of 0 is stored too: the optional being set, not its value, marks the failure.
  if (!failure_) failure_ = errno;
}

WatchedOutput::Buffer::int_type WatchedOutput::Buffer::overflow(int_type c) {
  // With no character to write, success must be reported as something other than eof.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (failure_ || target_ == nullptr) return traits_type::eof();
  errno = 0;
  const int_type put = target_->sputc(traits_type::to_char_type(c));
  if (traits_type::eq_int_type(put, traits_type::eof())) NoteFailure();
  return put;
}

std::streamsize WatchedOutput::Buffer::xsputn(const char* text, std::streamsize count) {
  if (failure_ || target_ == nullptr) return 0;
  errno = 0;
  const std::streamsize put = target_->sputn(text, count);
  // A short write counts as failed: 3 of 5 characters taken returns 3 and blocks later writes.
  if (put < count) NoteFailure();
  return put;
}

int WatchedOutput::Buffer::sync() {
  if (failure_ || target_ == nullptr) return -1;
  errno = 0;
  const int synced = target_->pubsync();
  if (synced != 0) NoteFailure();
  return synced;
}

std::optional<std::string> WatchedOutput::FlushAndFindFailure() {
  // Text still held by the target may fail only here, so this precedes reading the failure.
  stream_.flush();
  const std::optional<int> failure = buffer_.Failure();
  if (!failure) return std::nullopt;
  return std::string("cannot write standard output: ") +
         (*failure != 0 ? std::strerror(*failure) : "unknown error");
}

void WatchedOutput::FlushOrFail() {
  if (const std::optional<std::string> failure = FlushAndFindFailure()) throw kiv::WriteError(*failure);
}
