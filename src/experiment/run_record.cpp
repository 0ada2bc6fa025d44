/*
 * Builds a run's JSON record from state in memory and replaces the file whole whenever that state
 * changes. The constructor fixes the command, settings, host and start; the status methods then
 * set the status, detail and end time and write the text anew. Times and memory are not stored but
 * measured afresh at each rendering. Attempts read back from a checkpoint enter through
 * ResumedFrom, and AttemptsAtCheckpoint hands them on with the current one added. Fail and Stop
 * swallow errors, while the other writing methods let them through.
 */
#include "experiment/run_record.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <ctime>

#include "core/failure.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "core/version.hpp"
#include "data/output_file.hpp"
#include "experiment/run_directory.hpp"

namespace {

// UTC in ISO 8601 to the second: 2026-12-25T21:04:05Z.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> text{};
  // The returned length leaves out the terminating zero, so the string takes just the characters
  // written.
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text.data(), length);
}

std::string HostName() {
  std::array<char, 256> name{};
  // One byte less than the array is offered, so the last one stays zero and ends even a name that
  // was cut off. A failed call gives an empty host name instead of an error.
  if (gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

std::uint64_t Milliseconds(const timeval& time) {
  // Adding 500 before the division rounds to the nearest millisecond: 2 s and 1500 us give 2000 +
  // 2 = 2002.
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
         static_cast<std::uint64_t>(time.tv_usec + 500) / 1000;
}

double Seconds(std::uint64_t milliseconds) { return static_cast<double>(milliseconds) / 1000; }

void SaveOptional(kiv::CheckpointWriter& out, const std::optional<std::string>& text) {
  // The flag goes first, so that LoadOptional knows whether a text follows; an empty text thus
  // stays distinct from none.
  out.Bool(text.has_value());
  if (text) out.Text(*text);
}

std::optional<std::string> LoadOptional(kiv::CheckpointReader& in) {
  if (!in.Bool()) return std::nullopt;
  return in.Text();
}

void WriteOptional(kiv::JsonWriter& json, const std::optional<std::string>& text) {
  if (text) {
    json.String(*text);
  } else {
    json.Null();
  }
}

void WriteAttempt(kiv::JsonWriter& json, const RunAttempt& attempt) {
  json.BeginObject();
  json.Key("version").String(attempt.version);
  json.Key("started").String(attempt.started);
  json.Key("finished");
  // An attempt marks "still running" by an empty end time, which becomes null here.
  WriteOptional(json, attempt.finished.empty() ? std::nullopt : std::optional<std::string>(attempt.finished));
  json.Key("host").String(attempt.host);
  json.Key("wall_seconds").Fixed(Seconds(attempt.wall_ms), 3);
  json.Key("cpu_seconds").Fixed(Seconds(attempt.cpu_ms), 3);
  json.Key("peak_rss_bytes").Number(attempt.peak_rss_bytes);
  json.Key("status").String(attempt.status);
  json.Key("signal");
  WriteOptional(json, attempt.signal);
  json.Key("message");
  WriteOptional(json, attempt.message);
  json.Key("resumed_from");
  if (attempt.resumed_from) {
    json.Number(*attempt.resumed_from);
  } else {
    json.Null();
  }
  json.EndObject();
}

}  // namespace

// The order of the fields is the format: Load reads the same sequence back, so a field added or
// moved here must change there too.
void RunAttempt::Save(kiv::CheckpointWriter& out) const {
  out.Text(version);
  out.Text(started);
  out.Text(finished);
  out.Text(host);
  out.U64(wall_ms);
  out.U64(cpu_ms);
  out.U64(peak_rss_bytes);
  out.Text(status);
  SaveOptional(out, signal);
  SaveOptional(out, message);
  out.Bool(resumed_from.has_value());
  if (resumed_from) out.U64(*resumed_from);
}

RunAttempt RunAttempt::Load(kiv::CheckpointReader& in) {
  RunAttempt attempt;
  attempt.version = in.Text();
  attempt.started = in.Text();
  attempt.finished = in.Text();
  attempt.host = in.Text();
  attempt.wall_ms = in.U64();
  attempt.cpu_ms = in.U64();
  attempt.peak_rss_bytes = in.U64();
  attempt.status = in.Text();
  attempt.signal = LoadOptional(in);
  attempt.message = LoadOptional(in);
  if (in.Bool()) attempt.resumed_from = in.U64();
  // Only these end with a checkpoint: a finished run removes its own, and a
  // failed one keeps the checkpoint of before its failure.
  const bool stopped = attempt.status == "stopped" && attempt.signal;
  const bool after_checkpoint = attempt.status == kAfterCheckpoint && !attempt.signal;
  // Status and signal have to agree: "stopped" needs a signal, "interrupted" must have none. A
  // message or an empty end time is refused with either.
  if ((!stopped && !after_checkpoint) || attempt.message || attempt.finished.empty()) {
    throw kiv::Refusal(in.Label() + " holds an earlier attempt of the run that no run can leave");
  }
  return attempt;
}

// The cases use the platform's constants because some signal numbers differ between systems. A
// number not listed keeps its value: 11 on Linux gives "signal 11".
std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGKILL:
      return "SIGKILL";
    default:
      return "signal " + std::to_string(signal);
  }
}

// Setting names and texts are copied, so a later change to the config does not reach the record.
// The start is taken twice: as UTC text to show, and on the steady clock to measure from, so that
// an adjustment of the system clock does not distort the wall time.
RunRecord::RunRecord(std::vector<std::string> command, const NKConfig& config, std::uint32_t stream_seed,
                     std::filesystem::path directory)
    : command_(std::move(command)),
      directory_(std::move(directory)),
      seed_(config.SEED()),
      stream_seed_(stream_seed),
      host_(HostName()),
      started_(UtcNow()),
      started_at_(std::chrono::steady_clock::now()) {
  // In the order and with the texts of NKConfig.cfg and the echo.
  for (const auto& group : config.Groups()) {
    for (const kiv::ConfigEntry* entry : group->Entries())
      settings_.emplace_back(entry->Name(), entry->GetValue());
  }
}

RunAttempt RunRecord::ThisAttempt() const {
  rusage usage{};
  // This counts the whole process with all its threads since it began, so the CPU time can include
  // work done before the record was constructed; the wall time starts at construction.
  getrusage(RUSAGE_SELF, &usage);
  RunAttempt attempt;
  attempt.version = kiv::Version();
  attempt.started = started_;
  attempt.finished = finished_.value_or("");
  attempt.host = host_;
  attempt.wall_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at_)
          .count());
  attempt.cpu_ms = Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
  // Linux gives the peak resident set in KiB.
  attempt.peak_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  attempt.status = status_;
  // The detail is a single pair whose first part says what it is, so at most one of signal and
  // message gets set.
  if (detail_ && detail_->first == "signal") attempt.signal = detail_->second;
  if (detail_ && detail_->first == "message") attempt.message = detail_->second;
  attempt.resumed_from = resumed_from_;
  return attempt;
}

// Works on copies: the ending is set just in the returned list, and the live record keeps its own
// status. Signal 0 gives "interrupted" without a signal, SIGTERM gives "stopped" with "SIGTERM";
// these are the two forms that Load accepts.
std::vector<RunAttempt> RunRecord::AttemptsAtCheckpoint(int signal) const {
  std::vector<RunAttempt> attempts = earlier_attempts_;
  RunAttempt& now = attempts.emplace_back(ThisAttempt());
  now.finished = UtcNow();
  if (signal != 0) {
    now.status = "stopped";
    now.signal = SignalName(signal);
  } else {
    now.status = RunAttempt::kAfterCheckpoint;
  }
  return attempts;
}

// The top level gives the run as a whole: it started with its first attempt,
// and ended, where and how its last one did; its times are their sums, its
// memory the most that one held.
std::string RunRecord::Text() const {
  std::vector<RunAttempt> attempts = earlier_attempts_;
  // The current attempt goes last, so the list is never empty and its front is the run's first
  // attempt, resumed or not.
  attempts.push_back(ThisAttempt());
  std::uint64_t wall_ms = 0;
  std::uint64_t cpu_ms = 0;
  std::uint64_t peak_rss_bytes = 0;
  // Attempts of 1200 ms and 800 ms that peaked at 50 MB and 70 MB give 2.000 seconds and 70 MB.
  for (const RunAttempt& attempt : attempts) {
    wall_ms += attempt.wall_ms;
    cpu_ms += attempt.cpu_ms;
    peak_rss_bytes = std::max(peak_rss_bytes, attempt.peak_rss_bytes);
  }
  kiv::JsonWriter json(true);
  json.BeginObject();
  json.Key("version").String(kiv::Version());
  json.Key("command").BeginArray();
  for (const std::string& arg : command_) json.String(arg);
  json.EndArray();
  json.Key("settings").BeginObject();
  for (const auto& [name, text] : settings_) json.Key(name).String(text);
  json.EndObject();
  json.Key("seed").Number(std::int64_t{seed_});
  json.Key("stream_seed").Number(std::uint64_t{stream_seed_});
  json.Key("started").String(attempts.front().started);
  json.Key("finished");
  if (finished_) {
    json.String(*finished_);
  } else {
    json.Null();
  }
  json.Key("wall_seconds").Fixed(Seconds(wall_ms), 3);
  json.Key("cpu_seconds").Fixed(Seconds(cpu_ms), 3);
  json.Key("peak_rss_bytes").Number(peak_rss_bytes);
  json.Key("host").String(host_);
  json.Key("status").String(status_);
  // The stored key becomes the JSON key, so a failed run gains "message" and a stopped one
  // "signal".
  if (detail_) json.Key(detail_->first).String(detail_->second);
  if (resumed_from_) json.Key("resumed_from").Number(*resumed_from_);
  if (status_ == "finished") {
    json.Key("files").BeginObject();
    for (const FileEntry& file : files_) {
      json.Key(file.name).BeginObject();
      json.Key("bytes").Number(file.bytes);
      json.Key("sha256").String(file.sha256);
      json.EndObject();
    }
    json.EndObject();
  }
  json.Key("attempts").BeginArray();
  for (const RunAttempt& attempt : attempts) WriteAttempt(json, attempt);
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

void RunRecord::Write() const {
  const std::string text = Text();
  const std::string path = InRunDirectory(directory_, kFileName);
  kiv::WriteFileAtomically(path, kiv::PartialName(path), [&text](std::ostream& out) { out << text; });
}

// Fail and Stop are noexcept, so an exception escaping from here would terminate the process
// before it could report its ending.
void RunRecord::WriteQuietly() noexcept {
  try {
    Write();
  } catch (...) {
    // The run reports its own ending; see Fail.
  }
}

void RunRecord::Start() { Write(); }

// The list must not contain the current attempt, since Text and AttemptsAtCheckpoint append it
// themselves.
void RunRecord::ResumedFrom(std::uint64_t update, std::vector<RunAttempt> earlier) {
  resumed_from_ = update;
  earlier_attempts_ = std::move(earlier);
  Write();
}

void RunRecord::Finish(const std::vector<std::string>& files) {
  files_.clear();
  for (const std::string& file : files) {
    // Digests are taken before the status changes: if one throws, the record still has its
    // previous status. The files must be completely written by now, or the hashes describe a
    // partial state.
    const kiv::FileDigest digest = kiv::DigestFile(InRunDirectory(directory_, file));
    files_.push_back({file, digest.bytes, digest.sha256});
  }
  status_ = "finished";
  finished_ = UtcNow();
  Write();
}

void RunRecord::Fail(const std::string& message) noexcept {
  try {
    // Copying the message or making the time text can run out of memory; the method then returns
    // without writing, and the file keeps its previous contents.
    status_ = "failed";
    detail_.emplace("message", message);
    finished_ = UtcNow();
  } catch (...) {
    return;
  }
  WriteQuietly();
}

// Works as Fail does, with the signal's name as the detail. It allocates memory and writes a file,
// so it has to be called from ordinary code, not from inside a signal handler.
void RunRecord::Stop(int signal) noexcept {
  try {
    status_ = "stopped";
    detail_.emplace("signal", SignalName(signal));
    finished_ = UtcNow();
  } catch (...) {
    return;
  }
  WriteQuietly();
}
