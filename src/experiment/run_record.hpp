#pragma once
// run.json: the record of a run beside its data, its provenance.  It says
// which program (version), which command and settings, which seed, where and
// when the run ran and how it ended, and, for a finished run, the length and
// SHA-256 of each output file.  Readers trust the data only when the record
// says "finished" and the files still hash as it says.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "experiment/nk_config.hpp"

// One attempt of a run: a process that ran it, from its start or from a
// checkpoint, until it ended.  Times are kept in milliseconds, as the record
// gives them, so that the totals are the sums of what the attempts show.
struct RunAttempt {
  std::string version;
  std::string started;
  std::string finished;  // empty while the attempt runs
  std::string host;
  std::uint64_t wall_ms = 0;
  std::uint64_t cpu_ms = 0;
  std::uint64_t peak_rss_bytes = 0;
  std::string status;
  std::optional<std::string> signal;   // for "stopped"
  std::optional<std::string> message;  // for "failed"
  std::optional<std::uint64_t> resumed_from;

  // An earlier attempt as a checkpoint carries it: one that stopped with its
  // checkpoint, or one that ended after its last checkpoint without one of
  // its own (kAfterCheckpoint), its times those up to that checkpoint.
  static constexpr const char* kAfterCheckpoint = "interrupted";
  void Save(kiv::CheckpointWriter& out) const;
  // A Refusal naming the checkpoint when what it holds is no such attempt.
  static RunAttempt Load(kiv::CheckpointReader& in);
};

// The record of one run, rewritten whole at each change of its status: each
// time to a temporary name that is flushed to disk and renamed into place,
// so that run.json is always one complete record, never a part of one.
//
// The record is written once the run has its directory to itself (after the
// directory lock), so that a run that is refused never overwrites the record
// of the run it was refused for.
class RunRecord {
 public:
  // The run of `config` (its seed already the one in use) started by
  // `command`, the whole argument list, the program name first.
  // `stream_seed` is the smallest positive seed that gives the run's random
  // stream.  The record and the run's files are in `directory` (empty: the
  // working directory).
  RunRecord(std::vector<std::string> command, const NKConfig& config, std::uint32_t stream_seed,
            std::filesystem::path directory = {});

  // Status "running".  A WriteError naming run.json when it cannot be
  // written: a run that cannot keep its record does not start.
  void Start();
  // Notes that the run resumed from a checkpoint at `update` (the first
  // update it runs) after the attempts `earlier`, which the checkpoint
  // carried, and rewrites the record.
  void ResumedFrom(std::uint64_t update, std::vector<RunAttempt> earlier);
  // Every attempt so far, this one as it would end at a checkpoint written
  // now: stopped by `signal`, or (0) going on past it.
  std::vector<RunAttempt> AttemptsAtCheckpoint(int signal) const;
  // Status "finished", with the length and hash of each of `files` (names
  // in the run's directory) as they are now; a WriteError when a file cannot be read or the record written.
  void Finish(const std::vector<std::string>& files);
  // Status "failed" with the message the run ends with, or "stopped" with
  // the name of the signal that stopped it.  The run is ending already with
  // a failure or a stop: a record that cannot be written then is left as it
  // was, and the run's own ending is reported.
  void Fail(const std::string& message) noexcept;
  void Stop(int signal) noexcept;

  // The file name of the record.
  static constexpr const char* kFileName = "run.json";

 private:
  // This attempt as it stands now.
  RunAttempt ThisAttempt() const;
  // The record's text with its current status.
  std::string Text() const;
  void Write() const;
  void WriteQuietly() noexcept;

  std::vector<std::string> command_;
  std::filesystem::path directory_;
  std::vector<std::pair<std::string, std::string>> settings_;
  int seed_;
  std::uint32_t stream_seed_;
  std::string host_;
  std::string started_;
  std::chrono::steady_clock::time_point started_at_;

  std::string status_ = "running";
  // "message" or "signal", and its text, for a run that failed or stopped.
  std::optional<std::pair<std::string, std::string>> detail_;
  std::optional<std::string> finished_;
  std::optional<std::uint64_t> resumed_from_;
  std::vector<RunAttempt> earlier_attempts_;
  struct FileEntry {
    std::string name;
    std::uint64_t bytes;
    std::string sha256;
  };
  std::vector<FileEntry> files_;
};

// The name of a signal as the record gives it ("SIGTERM"), or "signal N" for
// one without a name here.
std::string SignalName(int signal);
