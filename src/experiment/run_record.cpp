#include "experiment/run_record.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <ctime>

#include "core/failure.hpp"
#include "core/json_writer.hpp"
#include "core/sha256.hpp"
#include "core/version.hpp"
#include "data/output_file.hpp"
#include "experiment/run_directory.hpp"
#include "experiment/settings_warnings.hpp"

namespace {

// UTC in ISO 8601 to the second: 2026-12-25T21:04:05Z.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text.data(), length);
}

std::string HostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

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

RunRecord::RunRecord(std::vector<std::string> command, const NKConfig& config, std::uint32_t stream_seed,
                     std::filesystem::path directory)
    : command_(std::move(command)),
      directory_(std::move(directory)),
      seed_(config.SEED()),
      stream_seed_(stream_seed),
      warnings_(FindSettingWarnings(config)),
      host_(HostName()),
      started_(UtcNow()),
      started_at_(std::chrono::steady_clock::now()) {
  // In the order and with the texts of NKConfig.cfg and the echo.
  for (const auto& group : config.Groups()) {
    for (const kiv::ConfigEntry* entry : group->Entries())
      settings_.emplace_back(entry->Name(), entry->GetValue());
  }
}

std::string RunRecord::Text() const {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at_).count();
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
  json.Key("warnings").BeginArray();
  for (const std::string& warning : warnings_) json.String(warning);
  json.EndArray();
  json.Key("started").String(started_);
  json.Key("finished");
  if (finished_) {
    json.String(*finished_);
  } else {
    json.Null();
  }
  json.Key("wall_seconds").Fixed(wall, 3);
  json.Key("cpu_seconds").Fixed(Seconds(usage.ru_utime) + Seconds(usage.ru_stime), 3);
  // Linux gives the peak resident set in KiB.
  json.Key("peak_rss_bytes").Number(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024);
  json.Key("host").String(host_);
  json.Key("status").String(status_);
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
  json.EndObject();
  return json.Text() + "\n";
}

void RunRecord::Write() const {
  const std::string text = Text();
  const std::string path = InRunDirectory(directory_, kFileName);
  kiv::WriteFileAtomically(path, kiv::PartialName(path), [&text](std::ostream& out) { out << text; });
}

void RunRecord::WriteQuietly() noexcept {
  try {
    Write();
  } catch (...) {
    // The run reports its own ending; see Fail.
  }
}

void RunRecord::Start() { Write(); }

void RunRecord::ResumedFrom(std::uint64_t update) {
  resumed_from_ = update;
  Write();
}

void RunRecord::Finish(const std::vector<std::string>& files) {
  files_.clear();
  for (const std::string& file : files) {
    const kiv::FileDigest digest = kiv::DigestFile(InRunDirectory(directory_, file));
    files_.push_back({file, digest.bytes, digest.sha256});
  }
  status_ = "finished";
  finished_ = UtcNow();
  Write();
}

void RunRecord::Fail(const std::string& message) noexcept {
  try {
    status_ = "failed";
    detail_.emplace("message", message);
    finished_ = UtcNow();
  } catch (...) {
    return;
  }
  WriteQuietly();
}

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
