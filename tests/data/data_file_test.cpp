/*
 * Checks a column-based text file writer by comparing the exact bytes on disk while the writer is
 * still open. Columns are registered first, from variables, functions or data nodes, and are
 * evaluated from left to right when a row is written, so a column that resets a node affects those
 * after it. Failure tests compare complete messages. The last two tests exercise the system's
 * limits: a row cut by the file-size limit, and a blocked pipe write interrupted by signals.
 */
#include "data/data_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "core/failure.hpp"
#include "data/data_node.hpp"
#include "data/output_file.hpp"
#include "support/expect_failure.hpp"

namespace kiv {
namespace {

using FitnessNode = DataNode<double, data::CurrentValue, data::Description, data::Range, data::Moments>;
using PullNode =
    DataNode<double, data::CurrentValue, data::Description, data::Range, data::Moments, data::Pull>;

// Gives each test its own file, named after the process and the test so that parallel runs do not
// collide. The writers are locals of the test bodies, so they are gone before TearDown removes the
// file.
class DataFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const {
    return testing::TempDir() + "nkoee_" + std::to_string(getpid()) + "_" + name;
  }
  void TearDown() override { std::remove(path.c_str()); }

  // Reads the file while it is still open: every line must already be there.
  std::string Contents() const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string path = Path(testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(DataFileTest, WritesTheHeaderAndOneRowPerTimedUpdate) {
  DataFile file(path);
  std::size_t update = 0;
  file.AddVar(update, "update", "Update");
  file.AddFun<std::uint64_t>([] { return 100; }, "num_orgs", "Number of organisms");
  file.SetTimingRepeat(10);
  file.PrintHeaderKeys();
  EXPECT_EQ(Contents(), "update,num_orgs\n");
  // The column reads this same variable at each row, so it prints 0 and 10 although it was
  // registered while the value was 0.
  for (update = 0; update <= 10; ++update) file.Update(update);
  EXPECT_EQ(Contents(), "update,num_orgs\n0,100\n10,100\n");
}

TEST_F(DataFileTest, TimingAcceptsOnlyMultiplesOfTheStepButUpdateNowAlwaysWrites) {
  DataFile file(path, "[", ";", "]\n");
  std::size_t row = 0;
  // The counter advances only when the column is evaluated, so rows numbered 0, 1, 2 also show
  // that the rejected update 7 never called it.
  file.AddFun<std::size_t>([&] { return row++; }, "row", "");
  file.AddFun<int>([] { return -3; }, "neg", "");
  file.SetTimingRepeat(5);
  file.Update(7);
  file.Update(0);
  file.Update(5);
  file.Update();
  EXPECT_EQ(Contents(), "[0;-3]\n[1;-3]\n[2;-3]\n");
}

TEST_F(DataFileTest, AFileWithoutColumnsWritesEmptyLines) {
  DataFile file(path, "<", ",", ">\n");
  file.PrintHeaderKeys();
  file.Update();
  EXPECT_EQ(Contents(), "<>\n<>\n");
}

TEST_F(DataFileTest, DoublesPrintAsTheDefaultStreamFormatDoes) {
  // The values sit around the points where six-digit formatting changes: 123456 still fits,
  // 1234567 needs an exponent, and so does 0.00001 but not 0.0001. The last product overflows to
  // infinity.
  const double values[] = {0.5, 2, 0.0001, 1234567, 0.00001, 123456, 1.0 / 3, -0.0, 1e300 * 1e300};
  DataFile file(path);
  for (const double v : values) file.AddFun<double>([v] { return v; }, "v", "");
  file.AddFun<std::uint64_t>([] { return std::numeric_limits<std::uint64_t>::max(); }, "u", "");
  file.Update();
  EXPECT_EQ(Contents(), "0.5,2,0.0001,1.23457e+06,1e-05,123456,0.333333,-0,inf,18446744073709551615\n");
}

TEST_F(DataFileTest, NodeColumnsPrintTheirSummariesAndAnEmptyMeanAsMinusNan) {
  FitnessNode node;
  DataFile file(path);
  file.AddCurrent(node, "current", "");
  file.AddMean(node, "mean", "");
  file.AddMin(node, "min", "");
  file.AddMax(node, "max", "");
  file.AddInferiority(node, "inferiority", "");
  file.Update();
  // The expected inferiority is the mean over the maximum, 3 / 4 = 0.75. The rows around this one
  // have a maximum of 0 and expect 0 instead of a quotient.
  for (const double v : {2.0, 3.0, 4.0}) node.Add(v);
  file.Update();
  node.Reset();
  for (const double v : {-1.0, 0.0}) node.Add(v);  // maximum 0: inferiority 0
  file.Update();
  EXPECT_EQ(Contents(), "0,-nan,0,0,0\n4,3,2,4,0.75\n0,-0.5,-1,0,0\n");
}

TEST_F(DataFileTest, NodeColumnsPullBeforeAndResetAfterPrinting) {
  PullNode node;
  node.AddPull([] { return 6.0; });
  DataFile file(path);
  // The flags act when this column is evaluated, not around the whole row. A column that needs the
  // same node's values must therefore stand before the one that resets it.
  file.AddMean(node, "mean", "", /*reset=*/true, /*pull=*/true);
  file.AddMax(node, "max", "");
  node.Add(2);
  file.Update();  // pulls 6: mean 4, then resets before the max column
  EXPECT_EQ(node.GetCount(), 0u);
  EXPECT_EQ(Contents(), "4,0\n");
}

TEST_F(DataFileTest, KeysAndDescriptionsAreWrittenUnchanged) {
  DataFile file(path);
  std::size_t update = 0;
  EXPECT_EQ(file.AddVar(update, "update", "Update"), 0u);
  // The returned index is the number that the header comment prints. The comma in the key is not
  // escaped, so a reader of the key line sees two names for this one column.
  EXPECT_EQ(file.Add([](std::ostream& os) { os << "x"; }, "a,b", "mean, \"best\" (all)"), 1u);
  file.PrintHeaderComment("# ");
  file.PrintHeaderKeys();
  EXPECT_EQ(Contents(), "# 0: Update (update)\n# 1: mean, \"best\" (all) (a,b)\nupdate,a,b\n");
}

TEST_F(DataFileTest, CreatingAFileEmptiesAnExistingOne) {
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the writer opens the file.
  std::ofstream(path) << "old contents\n";
  DataFile file(path);
  EXPECT_EQ(file.GetFilename(), path);
  EXPECT_EQ(Contents(), "");
}

TEST_F(DataFileTest, AnEmptyColumnFunctionThrowsWhenARowIsWritten) {
  DataFile file(path);
  // Registering an empty function succeeds; the exception comes only from the call made for a row.
  file.AddFun<double>(std::function<double()>(), "broken", "");
  EXPECT_THROW(file.Update(), std::bad_function_call);
}

TEST_F(DataFileTest, ATimingStepOfZeroIsAnInternalError) {
  DataFile file(path);
  EXPECT_EQ(test_support::FailureReport<InternalError>([&] { file.SetTimingRepeat(0); }),
            "nk-oee: internal error: the timing step of " + path + " must be at least 1, but 0 was given\n");
}

TEST(DataFileFailure, AFileThatCannotBeCreatedFailsWithItsReason) {
  EXPECT_EQ(test_support::FailureReport<WriteError>([] { DataFile("/nonexistent-nkoee-dir/fitness.csv"); }),
            "nk-oee: cannot write /nonexistent-nkoee-dir/fitness.csv: No such file or directory\n");
}

TEST(DataFileFailure, ADeviceIsRefusedBeforeAnyLine) {
  // No row is written here, so the refusal has to come from the constructor.
  EXPECT_EQ(test_support::FailureReport<WriteError>([] { DataFile("/dev/full"); }),
            "nk-oee: cannot write /dev/full: Is a device, not a regular file\n");
}

// Writes rows of 7 letters under a file-size limit of 1004 bytes, which falls
// inside a line, with SIGXFSZ ignored as the program ignores it; ends the
// process with 0 when the write that meets the limit fails with EFBIG and the
// part of its line that fitted is cut off again.
[[noreturn]] void WriteRowsUpToTheLimit(const std::string& path) {
  // The default action of this signal ends the process; ignoring it lets the write return EFBIG
  // instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  // A row is 8 bytes with its newline, so 125 rows fill 1000 bytes and only 4 bytes of the next
  // one fit. Cutting that part off leaves exactly 1000.
  limit.rlim_cur = 1004;
  limit.rlim_max = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &limit);
  DataFile file(path);
  file.AddFun<std::string>([] { return std::string(7, 'x'); }, "row", "");
  try {
    while (true) file.Update();
  } catch (const WriteError& failure) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool whole = text.size() == 1000 && text.ends_with("xxxxxxx\n");
    std::exit(whole && std::string(failure.what()) == "cannot write " + path + ": File too large" ? 0 : 1);
  }
}

TEST_F(DataFileTest, ALineThatMeetsTheFileSizeLimitIsCutOffWhole) {
  // The rows are written in a child process, so the lowered limit and the ignored signal do not
  // reach the other tests.
  EXPECT_EXIT(WriteRowsUpToTheLimit(path), testing::ExitedWithCode(0), "");
}

// A write that a signal interrupts before it writes anything is made again,
// and the text arrives whole: the pipe is full, so the write waits, and
// signals come while it waits, before the pipe is drained.
volatile std::sig_atomic_t interruptions = 0;

TEST(DataFile, AWriteThatASignalInterruptsIsMadeAgain) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int flags = fcntl(pipe_fds[1], F_GETFL);
  // Non-blocking mode is only for the filling: a write to the full pipe then fails instead of
  // waiting for ever. The old flags are put back afterwards so that the write under test does
  // wait.
  ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string chunk(4096, 'x');
  for (ssize_t n; (n = write(pipe_fds[1], chunk.data(), chunk.size())) > 0;)
    filled += static_cast<std::size_t>(n);
  ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, flags), 0);

  struct sigaction counting {};
  counting.sa_handler = [](int) { interruptions = interruptions + 1; };
  sigemptyset(&counting.sa_mask);
  counting.sa_flags = 0;  // no SA_RESTART: the waiting write returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &counting, &previous), 0);
  interruptions = 0;

  const std::string text = "the last line\n";
  std::string received;
  // The signals are aimed at this thread, because one sent to the whole process could be handled
  // by the reader and leave the write undisturbed.
  const pthread_t writer = pthread_self();
  std::thread reader([&] {
    // Nothing is read until all ten signals are sent, about 100 ms, so the pipe stays full and the
    // write cannot finish early.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(writer, SIGALRM);
    }
    char buffer[4096];
    while (received.size() < filled + text.size()) {
      const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const int reason = WriteAll(pipe_fds[1], text);
  close(pipe_fds[1]);  // the reader sees the end, also when the write gave up
  reader.join();
  // The old handler comes back only after the join, when no more signals can be sent; the default
  // action of SIGALRM would end the process.
  sigaction(SIGALRM, &previous, nullptr);
  close(pipe_fds[0]);

  EXPECT_EQ(reason, 0);
  // Without this check the test would also pass if no signal had arrived. The count may be below
  // ten, since pending signals of one kind merge.
  EXPECT_GT(interruptions, 0);
  ASSERT_EQ(received.size(), filled + text.size());
  EXPECT_EQ(received.substr(filled), text);
}

}  // namespace
}  // namespace kiv
