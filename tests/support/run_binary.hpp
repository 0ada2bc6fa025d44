#pragma once
// Running the built nk-oee binary from a test: arguments passed as they are
// (no shell), a working directory of the test's choosing, and the exit
// status, standard output and standard error captured.

#include <fcntl.h>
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

// Runs `binary` with `args` (the program name is added) inside `working_dir`.
// Standard input is /dev/null; the captured streams go to files outside
// `working_dir`, so a test can check that the program created nothing there.
inline RunResult RunBinaryAt(const std::string& binary, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir) {
  const TempDir capture;
  const std::string out_path = (capture.Path() / "stdout").string();
  const std::string err_path = (capture.Path() / "stderr").string();
  const std::string dir = working_dir.string();

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> strings{binary};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = 128 + WTERMSIG(wait_status);
  }
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

// The nk-oee binary of this build.
inline RunResult RunBinary(const std::vector<std::string>& args,
                           const std::filesystem::path& working_dir) {
  return RunBinaryAt(NKOEE_BINARY, args, working_dir);
}

// A file of the reference outputs, for example "help.txt" or "tournament/stdout".
inline std::string ReadReference(const std::string& relative) {
  return ReadFile(std::filesystem::path(NKOEE_REFERENCE_DIR) / relative);
}

}  // namespace test_support
