// libFuzzer target for the front door: arbitrary argument vectors, which must
// each end in a configuration to run with, the help text, a written file or a
// named error with its status; never in a crash, an exit or a sanitizer
// report.  The experiment itself is never run.
//
// An input is the arguments after the program name, separated by NUL bytes
// (so empty arguments can be given too); the empty input is no argument.
// The target changes into a scratch directory at start-up, so the paths given
// to it (corpus, artifacts, dictionary) must be absolute.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/fatal.hpp"
#include "experiment/program.hpp"

namespace {

std::filesystem::path scratch;
std::string help_text;

[[noreturn]] void Reject(const char* why, const std::vector<std::string>& args) {
  std::fprintf(stderr, "front door: %s; arguments:", why);
  for (const std::string& arg : args) std::fprintf(stderr, " [%s]", arg.c_str());
  std::fprintf(stderr, "\n");
  abort();
}

std::vector<std::string> SplitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"nk-oee"};
  if (size == 0) return args;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = bytes.find('\0', start);
    args.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) return args;
    start = end + 1;
  }
}

std::set<std::string> ScratchEntries() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every line of `err` reads "nk-oee: " and a message that is not empty.
bool AreNamedErrors(const std::string& err) {
  if (err.empty() || err.back() != '\n') return false;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("nk-oee: ", 0) != 0 || line.size() == 8) return false;
  }
  return true;
}

void RemoveScratchDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(scratch.parent_path(), ignored);
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "--gen" and "--const" write into the working directory.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "nk-oee-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("front door: mkdtemp");
    abort();
  }
  scratch = pattern;
  std::filesystem::current_path(scratch);
  atexit(RemoveScratchDirectory);

  std::ostringstream out;
  std::ostringstream err;
  const StartDecision help = DecideStart({"nk-oee", "--help"}, out, err);
  help_text = out.str();
  if (help.config || help.status != 0 || help_text.empty() || !err.str().empty()) {
    Reject("--help alone does not print the help", {"nk-oee", "--help"});
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = SplitArguments(data, size);
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  const StartDecision decision = DecideStart(args, out_stream, err_stream);
  const std::string out = out_stream.str();
  const std::string err = err_stream.str();
  const std::set<std::string> files = ScratchEntries();

  if (decision.config) {
    if (decision.status != 0 || !out.empty() || !err.empty() || !files.empty()) {
      Reject("a run was decided on, but something was printed or written", args);
    }
  } else if (decision.status == kiv::exit_status::kSuccess) {
    const bool help = out == help_text && files.empty();
    const bool written = out.empty() && files.size() == 1 &&
                         (files.contains("NKConfig.cfg") || files.contains("NK-macros")) &&
                         std::filesystem::file_size(scratch / *files.begin()) > 0;
    if (!help && !written) Reject("status 0 without the help or one written file", args);
    if (!err.empty()) Reject("status 0 with text on the error stream", args);
  } else {
    const bool unknown = decision.status == kiv::exit_status::kUsage &&
                         err.rfind("Unknown args:", 0) == 0 && err.size() > help_text.size() &&
                         err.ends_with(help_text);
    if (decision.status != kiv::exit_status::kRefused &&
        decision.status != kiv::exit_status::kUsage &&
        decision.status != kiv::exit_status::kWriteFailed) {
      Reject("an exit status outside 0 to 3", args);
    }
    if (!unknown && !AreNamedErrors(err)) Reject("an error without its named line", args);
    if (!out.empty()) Reject("an error after printing", args);
    // A file whose write failed may stand half written; any other error writes nothing.
    if (!files.empty() && decision.status != kiv::exit_status::kWriteFailed) {
      Reject("an error after writing a file", args);
    }
  }

  // Inputs stay independent: nothing one of them wrote is there for the next.
  for (const std::string& name : files) std::filesystem::remove_all(scratch / name);
  return 0;
}
