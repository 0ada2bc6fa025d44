#pragma once
// Running the built nk-oee binary from a test: arguments passed as they are
// (no shell, unless a limit is set in one), a working directory of the test's
// choosing, and the exit status, standard output and standard error captured.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

struct RunResult {
  // The exit status, or 128 + the signal number when a signal ended it.
  int status = -1;
  std::string out;
  std::string err;
};

// The whole file. A fixture or output that is missing or unreadable is a
// failure that names it, never an empty text that a comparison could accept.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How the binary is started, beyond its arguments.
struct RunOptions {
  // Shell commands that a child bash runs before it becomes the binary, for
  // example "ulimit -f 100": limits that bind the binary and not the test.
  std::string shell_prefix;
  // Standard descriptors (0, 1, 2) that the binary starts with closed; what
  // it writes to a closed one is not captured.
  std::vector<int> closed;
};

// `binary` with `args` (the program name is added), started inside
// `working_dir`.  Standard input is /dev/null; the captured streams go to
// files outside `working_dir`, so a test can check that the program created
// nothing there.  A process that is still running when the object goes is
// killed and reaped, also when the test fails.
class ChildProcess {
 public:
  ChildProcess(const std::string& binary, const std::vector<std::string>& args,
               const std::filesystem::path& working_dir, const RunOptions& options = {}) {
    const std::string dir = working_dir.string();
    const std::string out_path = (capture_.Path() / "stdout").string();
    const std::string err_path = (capture_.Path() / "stderr").string();
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> strings{binary};
    if (!options.shell_prefix.empty()) {
      strings = {"/bin/bash", "-c", options.shell_prefix + " && exec \"$0\" \"$@\"", binary};
    }
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
          chdir(dir.c_str()) != 0) {
        _exit(127);
      }
      // Descriptors that the test inherited (make's jobserver pipes, CTest's)
      // would count against a descriptor limit that a test sets.
      close_range(3, ~0U, 0);
      for (const int fd : options.closed) close(fd);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (ended_) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t Pid() const { return pid_; }
  // Where the process's standard output is captured while it runs.
  std::filesystem::path StdoutPath() const { return capture_.Path() / "stdout"; }
  void Signal(int signal) const {
    if (!ended_) kill(pid_, signal);
  }

  // Whether the process has ended; Wait then gives its result at once.
  bool HasEnded() {
    if (!ended_) ended_ = waitpid(pid_, &wait_status_, WNOHANG) == pid_;
    return ended_;
  }

  // Waits for the process to end.
  RunResult Wait() {
    while (!ended_) {
      if (waitpid(pid_, &wait_status_, 0) == pid_)
        ended_ = true;
      else if (errno != EINTR)
        throw std::runtime_error("waitpid failed");
    }
    RunResult result;
    if (WIFEXITED(wait_status_)) {
      result.status = WEXITSTATUS(wait_status_);
    } else if (WIFSIGNALED(wait_status_)) {
      result.status = 128 + WTERMSIG(wait_status_);
    }
    result.out = ReadFile(capture_.Path() / "stdout");
    result.err = ReadFile(capture_.Path() / "stderr");
    return result;
  }

 private:
  TempDir capture_;
  pid_t pid_ = 0;
  bool ended_ = false;
  int wait_status_ = 0;
};

// Runs `binary` to its end (see ChildProcess).
inline RunResult RunBinaryAt(const std::string& binary, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir, const RunOptions& options = {}) {
  return ChildProcess(binary, args, working_dir, options).Wait();
}

// The nk-oee binary of this build.
inline RunResult RunBinary(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                           const RunOptions& options = {}) {
  return RunBinaryAt(NKOEE_BINARY, args, working_dir, options);
}

// A file of the reference outputs, for example "help.txt" or "tournament/stdout".
inline std::string ReadReference(const std::string& relative) {
  return ReadFile(std::filesystem::path(NKOEE_REFERENCE_DIR) / relative);
}

// The program's help: the reference text (the original program's) with the
// one line this program adds at its end, for --version.
inline std::string ProgramHelp() {
  return ReadReference("help.txt") + "--version          Print version information.\n";
}

}  // namespace test_support
