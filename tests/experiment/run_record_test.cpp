// The run's record in-process: each status it can end with, the resumed
// update, and a record that cannot be written.  (tests/tools/run_record_test.py
// reads the records of real runs as JSON, their hashes recomputed.)

#include "experiment/run_record.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/failure.hpp"
#include "experiment/nk_config.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::ReadFile;

class RunRecordTest : public testing::Test {
 protected:
  RunRecordTest() : in_dir_(dir_.Path()) { config_.Set("SEED", "161803401"); }

  std::string Record() const { return ReadFile(dir_.Path() / "run.json"); }
  // The file is read afresh at each call, so a check sees what the last call on the record left on
  // disk. Patterns that begin with a newline and two spaces match only a top-level key; the same
  // key inside an attempt is indented by six.
  bool Holds(const std::string& text) const { return Record().find(text) != std::string::npos; }

  // Declared before in_dir_, because members are built in this order and in_dir_ takes its path
  // from this one; it is also destroyed after it.
  test_support::TempDir dir_;
  test_support::WorkingDirectory in_dir_;
  NKConfig config_;
};

TEST_F(RunRecordTest, StartsRunningAndEndsStoppedWithTheSignalAndTheUpdateItResumedFrom) {
  RunRecord record({"nk-oee", "-SEED", "161803401", "--resume"}, config_, 3);
  record.Start();
  EXPECT_TRUE(Holds("\n  \"status\": \"running\",\n  \"attempts\": [\n")) << Record();
  EXPECT_TRUE(Holds("\n  \"finished\": null,\n"));
  EXPECT_TRUE(Holds("\n  \"seed\": 161803401,\n  \"stream_seed\": 3,\n"));
  EXPECT_TRUE(Holds("\n    \"SEED\": \"161803401\",\n"));
  EXPECT_TRUE(Holds("\n    \"--resume\"\n  ],\n"));
  // The key is absent, not null, until ResumedFrom is called.
  EXPECT_FALSE(Holds("\n  \"resumed_from\""));
  record.ResumedFrom(120, {});
  EXPECT_TRUE(Holds("\n  \"status\": \"running\",\n  \"resumed_from\": 120,\n  \"attempts\": [\n"))
      << Record();
  record.Stop(SIGTERM);
  EXPECT_TRUE(Holds("\n  \"status\": \"stopped\",\n  \"signal\": \"SIGTERM\",\n  \"resumed_from\": 120,\n"))
      << Record();
  // The attempt repeats the status, signal and update of the top level. The closing brackets in
  // the pattern pin it as the last attempt, and the attempts as the last entry of the record.
  EXPECT_TRUE(
      Holds("\"status\": \"stopped\",\n      \"signal\": \"SIGTERM\",\n      \"message\": null,\n"
            "      \"resumed_from\": 120\n    }\n  ]\n}\n"))
      << Record();
  // No indentation here, so neither the top level nor an attempt may still lack its end time.
  EXPECT_FALSE(Holds("\"finished\": null"));
  EXPECT_FALSE(Holds("\"files\""));
  EXPECT_EQ(dir_.Entries(), std::set<std::string>{"run.json"});
}

TEST_F(RunRecordTest, NamesEachSignalThatStopsARun) {
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGUSR1), "SIGUSR1");
  // A number without a name of its own falls back to its digits.
  EXPECT_EQ(SignalName(64), "signal 64");
}

TEST_F(RunRecordTest, FinishesWithTheLengthAndHashOfEachFile) {
  RunRecord record({"nk-oee"}, config_, 3);
  record.Start();
  // The temporary stream closes at the end of the statement, so the three bytes are on disk before
  // Finish measures the file.
  std::ofstream("a.csv") << "abc";
  std::ofstream("b.csv");
  record.Finish({"a.csv", "b.csv"});
  EXPECT_TRUE(
      Holds("\n  \"status\": \"finished\",\n  \"files\": {\n"
            "    \"a.csv\": {\n      \"bytes\": 3,\n"
            "      \"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"\n    },\n"
            "    \"b.csv\": {\n      \"bytes\": 0,\n"
            "      \"sha256\": \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n    }\n"
            "  },\n  \"attempts\": [\n"))
      << Record();
  // A file that has gone cannot be vouched for: the record fails, and says so.
  EXPECT_THROW(record.Finish({"a.csv", "gone.csv"}), kiv::WriteError);
}

TEST_F(RunRecordTest, ARecordThatCannotBeWrittenStopsTheStartButNotTheReportOfAFailure) {
  // A directory under the record's name makes the write fail whatever rights the user has, which a
  // read-only file would not do for root.
  std::filesystem::create_directory("run.json");
  RunRecord record({"nk-oee"}, config_, 3);
  try {
    record.Start();
    ADD_FAILURE() << "the record was started";
  } catch (const kiv::WriteError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write run.json: Is a directory");
  }
  // Neither call may throw, although the record still cannot be written: an exception here would
  // end the test as failed, and in a run it would displace the failure being reported.
  record.Fail("cannot write oee.csv: No space left on device");
  record.Stop(SIGINT);
  EXPECT_EQ(dir_.Entries(), std::set<std::string>{"run.json"});
}

// The program itself: a run that cannot write its record starts nothing.
TEST(RunRecord, ARunThatCannotWriteItsRecordWritesNothingElse) {
  const test_support::TempDir dir;
  std::filesystem::create_directory(dir.Path() / "run.json");
  const auto result =
      test_support::RunBinary({"-SEED", "1", "-N", "8", "-K", "1", "-POP_SIZE", "4"}, dir.Path());
  EXPECT_EQ(result.status, 3);
  // Not even the configuration echo may come out before the record is started.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "nk-oee: cannot write run.json: Is a directory\n");
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"run.json"});
}

}  // namespace
