/*
 * Exercises output-file opening and whole-file replacement against a real temporary directory. The
 * first test sets up one kind of entry at a path, then expects either the same refusal from the
 * check and from the open, or a descriptor whose writes land in a separate regular file. The
 * second makes a writer fail and then succeed on one path, so the success starts from what the
 * failure left.
 */
#include "data/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/failure.hpp"
#include "support/expect_failure.hpp"
#include "support/run_binary.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// What stands at the path before it is opened, and what opening makes of it.
TEST(OutputFile, OpensAnEmptyRegularFileOfItsOwnOrRefusesThePath) {
  enum class Standing { kNothing, kFile, kSymbolicLink, kHardLink, kDanglingLink, kDirectory, kFifo };
  struct Case {
    const char* what;
    Standing standing;
    const char* refusal;  // the reason, or nullptr when a file of its own is made
  };
  const Case cases[] = {
      {"nothing", Standing::kNothing, nullptr},
      {"a file with contents", Standing::kFile, nullptr},
      {"a symbolic link to another file", Standing::kSymbolicLink, nullptr},
      {"a hard link of another file", Standing::kHardLink, nullptr},
      {"a link to nothing", Standing::kDanglingLink, nullptr},
      {"a directory", Standing::kDirectory, "Is a directory"},
      {"a FIFO", Standing::kFifo, "Is a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const fs::path path = dir.Path() / "out.csv";
    // Serves as the target of both link cases; its contents are compared at the end to show that
    // writing to the path never reached it.
    const fs::path other = dir.Path() / "other.csv";
    Write(other, "another file's rows\n");
    switch (c.standing) {
      case Standing::kNothing:
        break;
      case Standing::kFile:
        Write(path, "old rows\n");
        break;
      case Standing::kSymbolicLink:
        fs::create_symlink(other, path);
        break;
      case Standing::kHardLink:
        fs::create_hard_link(other, path);
        break;
      case Standing::kDanglingLink:
        // The target's parent directory does not exist either, so following the link could not
        // create a file.
        fs::create_symlink(dir.Path() / "missing" / "file", path);
        break;
      case Standing::kDirectory:
        fs::create_directory(path);
        break;
      case Standing::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
    }
    if (c.refusal != nullptr) {
      const std::string report = "nk-oee: cannot write " + path.string() + ": " + c.refusal + "\n";
      EXPECT_EQ(test_support::FailureReport<WriteError>([&] { CheckOutputPath(path.string()); }), report);
      // When the open throws as expected, close is never reached; it only releases the descriptor
      // if the open succeeds.
      EXPECT_EQ(test_support::FailureReport<WriteError>([&] { close(OpenOutputFile(path.string())); }),
                report);
      continue;
    }
    EXPECT_NO_THROW(CheckOutputPath(path.string()));
    const int fd = OpenOutputFile(path.string());
    EXPECT_EQ(WriteAll(fd, "new rows\n"), 0);
    close(fd);
    // symlink_status does not follow links, so a link left in place fails here even if it leads to
    // a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    // In the hard link case the count starts at 2, so 1 means the path no longer shares its file
    // with the other name.
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    EXPECT_EQ(ReadFile(path), "new rows\n");
    EXPECT_EQ(ReadFile(other), "another file's rows\n");
  }
}

// A file written atomically holds its old contents until the new ones are
// whole; a writer that fails leaves them and no partial file.
TEST(OutputFile, AnAtomicWriteReplacesTheFileWholeOrNotAtAll) {
  const TempDir dir;
  const std::string path = (dir.Path() / "tree.csv").string();
  const std::string partial = PartialName(path);
  Write(path, "old tree\n");
  // A leftover partial file must neither block the next write nor survive it.
  Write(partial, "a partial tree left behind");
  EXPECT_THROW(WriteFileAtomically(path, partial,
                                   [](std::ostream& out) {
                                     out << "half a tree";
                                     throw std::runtime_error("stopped");
                                   }),
               std::runtime_error);
  EXPECT_EQ(ReadFile(path), "old tree\n");
  EXPECT_FALSE(fs::exists(partial));
  const std::string big(200000, 'x');  // more than the writer's buffer holds
  WriteFileAtomically(path, partial, [&](std::ostream& out) { out << big << '\n'; });
  EXPECT_EQ(ReadFile(path), big + "\n");
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"tree.csv"});
  EXPECT_EQ(ProcessPartialName(path), partial + "." + std::to_string(getpid()));
}

}  // namespace
}  // namespace kiv
