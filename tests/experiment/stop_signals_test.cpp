// The stop signals with the built program: a request that comes twice at
// once (as `timeout` sends it, to the run and then to its group), from
// another stop signal too, or by SIGHUP, still ends with the checkpoint and
// status 75; a repeat well after the first ends the run at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::ReadFile;
using test_support::RunResult;
using test_support::TempDir;

// Updates of a few milliseconds each, far more than a test waits for.
const std::vector<std::string> kLongRun{"-SEED", "5",          "-N", "200", "-K", "3", "-POP_SIZE", "50000",
                                        "-MAX_GENS", "100000", "--checkpoint-every", "0"};

// Whether a signal waits to be taken by process `pid`.
bool SignalPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
        line.find_first_not_of("0\t ", 7) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool HasShownUpdates(const fs::path& out) {
  std::ifstream in(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string echo_end = "==============================\n\n";
  const std::size_t at = text.find(echo_end);
  return at != std::string::npos && text.find('\n', at + echo_end.size()) != std::string::npos;
}

struct Signals {
  const char* name;
  // What is sent to the running run, in order; a pause of 0 s or more
  // between them where it is given, with the run stopped (SIGSTOP) meanwhile.
  std::vector<int> sent;
  double paused_seconds;  // < 0: no pause
  int status;
  const char* err;  // for status 75
};

const Signals kSignals[] = {
    {"TermTwiceAtOnce", {SIGTERM, SIGTERM}, -1, 75, "SIGTERM"},
    // Two signals that wait together are taken lowest number first.
    {"IntThenTermAtOnce", {SIGINT, SIGTERM}, -1, 75, "SIGINT"},
    {"Hangup", {SIGHUP}, -1, 75, "SIGHUP"},
    {"HangupThenTerm", {SIGHUP, SIGTERM}, -1, 75, "SIGHUP"},
    // Asked again after the few seconds in which a repeat is the same request.
    {"TermAgainLater", {SIGTERM, SIGTERM}, 3.5, 128 + SIGTERM, nullptr},
};

void PrintTo(const Signals& c, std::ostream* os) { *os << c.name; }

class StopSignals : public testing::TestWithParam<Signals> {};

TEST_P(StopSignals, EndTheRunAsOneRequestOrAtOnceWhenRepeatedLater) {
  const Signals& c = GetParam();
  const TempDir dir;
  ChildProcess child(NKOEE_BINARY, kLongRun, dir.Path());
  while (!child.HasEnded() && !HasShownUpdates(child.StdoutPath())) usleep(1000);
  ASSERT_FALSE(child.HasEnded());
  for (std::size_t i = 0; i < c.sent.size(); ++i) {
    if (i > 0 && c.paused_seconds >= 0) {
      // The run is held between the two, once it has taken the first, so
      // that it is still in the update it was asked to stop after: only the
      // time between them differs.
      while (SignalPending(child.Pid())) usleep(10);
      child.Signal(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::duration<double>(c.paused_seconds));
      child.Signal(c.sent[i]);
      child.Signal(SIGCONT);
    } else {
      child.Signal(c.sent[i]);
    }
  }
  const RunResult result = child.Wait();
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.status != 75) return;
  EXPECT_EQ(result.err.rfind(std::string("nk-oee: stopped by ") + c.err + " before update ", 0), 0u) << result.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "checkpoint.nkoee"));
  const std::string record = ReadFile(dir.Path() / "run.json");
  EXPECT_NE(record.find(std::string("\"signal\": \"") + c.err + "\""), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(Sent, StopSignals, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<Signals>& info) { return info.param.name; });

// `timeout` itself, which signals the run and then its own process group.
TEST(StopSignalsFromTimeout, LeaveTheCheckpointAndStatus75) {
  const TempDir dir;
  std::vector<std::string> args{"--preserve-status", "-s", "TERM", "1", NKOEE_BINARY};
  args.insert(args.end(), kLongRun.begin(), kLongRun.end());
  const RunResult result = test_support::RunBinaryAt("/usr/bin/timeout", args, dir.Path());
  EXPECT_EQ(result.status, 75) << result.err;
  EXPECT_EQ(result.err.rfind("nk-oee: stopped by SIGTERM before update ", 0), 0u) << result.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "checkpoint.nkoee"));
}

}  // namespace
