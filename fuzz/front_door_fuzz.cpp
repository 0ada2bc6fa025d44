// libFuzzer target for the front door: arbitrary argument vectors given to
// RunProgram, which must each end in a run of settings that keep every rule,
// the help text, the interface's description, a written file or named errors
// with their status; never in a crash, an exit, an internal error or a
// sanitizer report.  The experiment itself is never run: the runner given to
// RunProgram asks the library's own settings check whether the settings it
// receives keep every rule, and a refusal must be the answer that --check
// gives for the same arguments; the rules themselves are the program's,
// never copied here.
//
// An input is the arguments after the program name, separated by NUL bytes
// (so empty arguments can be given too); the empty input is no argument.
// The target changes into a scratch directory at start-up, so the paths given
// to it (corpus, artifacts, dictionary) must be absolute.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/failure.hpp"
#include "core/version.hpp"
#include "experiment/interface_description.hpp"
#include "experiment/program.hpp"
#include "experiment/settings_check.hpp"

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

// Every line of `err` reads "nk-oee: " and a message that starts as one of
// `openings`.
bool AreNamedErrors(const std::string& err, const std::vector<std::string>& openings) {
  if (err.empty() || err.back() != '\n') return false;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("nk-oee: ", 0) != 0) return false;
    const std::string message = line.substr(8);
    bool known = false;
    for (const std::string& opening : openings) known = known || message.rfind(opening, 0) == 0;
    if (!known || message.size() <= 8) return false;
  }
  return true;
}

// What --check answers for `args`, in-process: status and both streams.
struct Answer {
  int status = 0;
  std::string out;
  std::string err;
};
Answer CheckOf(std::vector<std::string> args) {
  args.push_back("--check");
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      RunProgram(args, out, err, [&args](NKConfig&, const RunFlags&, std::ostream&, std::ostream&) {
        Reject("--check started a run", args);
      });
  return {status, out.str(), err.str()};
}

void RemoveScratchDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(scratch.parent_path(), ignored);
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "--gen" and "--const" write into the working directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "nk-oee-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("front door: mkdtemp");
    abort();
  }
  scratch = pattern;
  std::filesystem::current_path(scratch);
  atexit(RemoveScratchDirectory);

  std::ostringstream out;
  std::ostringstream err;
  const int status = RunProgram({"nk-oee", "--help"}, out, err,
                                [](NKConfig&, const RunFlags&, std::ostream&, std::ostream&) {
                                  Reject("--help alone starts a run", {"nk-oee", "--help"});
                                });
  help_text = out.str();
  if (status != 0 || help_text.empty() || !err.str().empty()) {
    Reject("--help alone does not print the help", {"nk-oee", "--help"});
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = SplitArguments(data, size);
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  bool ran = false;
  const int status = RunProgram(
      args, out_stream, err_stream, [&](NKConfig& config, const RunFlags&, std::ostream&, std::ostream&) {
        if (ran) Reject("a second run", args);
        ran = true;
        const std::vector<std::string> problems = FindSettingProblems(config, AvailableMemoryBytes());
        if (!problems.empty()) {
          std::fprintf(stderr, "front door: the rule broken: %s\n", problems.front().c_str());
          Reject("a run was decided on with settings that break a rule", args);
        }
        if (!out_stream.str().empty() || !err_stream.str().empty() || !ScratchEntries().empty()) {
          Reject("a run was decided on, but something was printed or written", args);
        }
      });
  const std::string out = out_stream.str();
  const std::string err = err_stream.str();
  const std::set<std::string> files = ScratchEntries();

  // The answers of --check, which comes with a line of JSON on standard
  // output also when it fails.
  const bool check = std::find(args.begin(), args.end(), "--check") != args.end();
  const bool answer =
      out.starts_with("{\"ok\": ") && out.ends_with("}\n") && out.find('\n') == out.size() - 1;
  if (status == kiv::exit_status::kSuccess) {
    const bool help = out == help_text && files.empty();
    const bool version = out == std::string("nk-oee ") + kiv::Version() + "\n" && files.empty();
    const bool described = std::find(args.begin(), args.end(), "--describe") != args.end() &&
                           out == DescribeInterface(NKConfig()) && files.empty();
    const bool checked = check && answer && out.starts_with("{\"ok\": true, ") && files.empty();
    const bool written = out.empty() && files.size() == 1 &&
                         (files.contains("NKConfig.cfg") || files.contains("NK-macros")) &&
                         std::filesystem::file_size(scratch / *files.begin()) > 0;
    if (!ran && !help && !version && !described && !checked && !written) {
      Reject(
          "status 0 without a run, the help, the version, the description, a check's answer or one written "
          "file",
          args);
    }
    if (!err.empty()) Reject("status 0 with text on the error stream", args);
  } else {
    if (ran) Reject("a run, then a failure", args);
    const bool unknown = status == kiv::exit_status::kUsage && err.rfind("Unknown args:", 0) == 0 &&
                         err.size() > help_text.size() && err.ends_with(help_text);
    // The beginnings of the messages of each status: the settings check's
    // refusals are its own lines, which --check must repeat word for word.
    std::vector<std::string> openings;
    if (status == kiv::exit_status::kRefused) {
      openings = {""};
      const Answer checked = check ? Answer{status, out, err} : CheckOf(args);
      if (checked.status != status || checked.err != err || !checked.out.starts_with("{\"ok\": false, ")) {
        Reject("--check does not refuse as the run does", args);
      }
    } else if (status == kiv::exit_status::kUsage) {
      openings = {"-"};
    } else if (status == kiv::exit_status::kWriteFailed) {
      openings = {"cannot write NKConfig.cfg: ", "cannot write NK-macros: "};
    } else {
      Reject("an exit status other than 0 to 3", args);
    }
    if (!unknown && !AreNamedErrors(err, openings)) Reject("an error without its named line", args);
    if (!out.empty() && !(check && answer && out.starts_with("{\"ok\": false, "))) {
      Reject("an error after printing", args);
    }
    // A requested file is written whole or not at all, and no error writes anything.
    if (!files.empty()) Reject("an error after writing a file", args);
  }

  // Inputs stay independent: nothing one of them wrote is there for the next.
  for (const std::string& name : files) std::filesystem::remove_all(scratch / name);
  return 0;
}
