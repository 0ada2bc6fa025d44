// The whole default run against the floor of its unavoidable work, and how
// the run's cost grows with each size setting.
//
// Usage: run_bench [path of nk-oee]   (default: the nk-oee built beside it)
//
// Every run is the real program in a child process, in a fresh scratch
// directory, with standard output sent to /dev/null so that a terminal is
// not what gets measured.  Wall time runs from fork to the child's exit;
// CPU time and peak resident memory come from wait4.
//
// The floor is the work that no implementation of the experiment can avoid:
// one mutation draw per site of every offspring, POP_SIZE x N x (MAX_GENS + 1)
// calls of DrawChance(MUT_RATE) on the program's own generator.  It is timed
// in this process right after each default run, so that both see the same
// machine; the best of each is compared.
//
// This program has its own main, not Google Benchmark's: it times other
// processes once each, which is not what that library's loop is for.
//
// A child's peak resident memory includes the pages it shared with this
// process between fork and exec, so this process allocates almost nothing
// and prints its own peak, below which no figure can fall.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "core/fatal.hpp"
#include "core/random.hpp"
#include "experiment/nk_config.hpp"

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRunRepeats = 3;
// The targets that a default run must meet on any machine.
constexpr double kTargetRatio = 3.0;
constexpr double kTargetPeakMiB = 64.0;
// The shell's status for a program that could not be executed.
constexpr int kNotStarted = 127;

struct Measurement {
  double wall_seconds = 0.0;
  double cpu_seconds = 0.0;
  double peak_mib = 0.0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

// ru_maxrss is in KiB on Linux.
double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

std::string Join(const Args& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

Measurement RunOnce(const std::string& binary, const Args& args) {
  const bench_support::TempDir dir;
  const std::string dir_text = dir.Path().string();
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  Args strings{binary};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) kiv::Fail(kiv::exit_status::kRefused, "the benchmark cannot fork a run");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        chdir(dir_text.c_str()) != 0) {
      _exit(kNotStarted);
    }
    execv(argv[0], argv.data());
    _exit(kNotStarted);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    kiv::Fail(kiv::exit_status::kRefused, "the benchmark lost its run of " + binary);
  }
  const Clock::time_point end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    kiv::Fail(kiv::exit_status::kRefused,
              "the run '" + binary + " " + Join(args) + "' must succeed, but it ended with status " +
                  std::to_string(code) + (code == kNotStarted ? " (it could not be started)" : ""));
  }
  return {Seconds(end - start), Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
          MiB(usage.ru_maxrss)};
}

struct Floor {
  double seconds = 0.0;
  std::uint64_t calls = 0;
  std::uint64_t trues = 0;
};

// Every result is counted and the count printed, so the loop cannot be
// dropped; each draw depends on the last, so it cannot be vectorised either.
Floor DrawFloor(const NKConfig& config) {
  Floor floor;
  floor.calls = std::uint64_t{config.POP_SIZE()} * config.N() * (std::uint64_t{config.MAX_GENS()} + 1);
  kiv::Random random(config.SEED());
  const double p = config.MUT_RATE();
  const Clock::time_point start = Clock::now();
  for (std::uint64_t i = 0; i < floor.calls; ++i) floor.trues += random.DrawChance(p);
  floor.seconds = Seconds(Clock::now() - start);
  return floor;
}

// Runs are memoised by their arguments: the scaling rows at the default sizes
// are the default run, measured once.
class Runner {
 public:
  explicit Runner(std::string binary) : binary_(std::move(binary)) {}

  const Measurement& Run(const Args& args) {
    auto found = measured_.find(args);
    if (found == measured_.end()) found = measured_.emplace(args, RunOnce(binary_, args)).first;
    return found->second;
  }
  void Remember(const Args& args, const Measurement& m) { measured_[args] = m; }
  const std::string& Binary() const { return binary_; }

 private:
  std::string binary_;
  std::map<Args, Measurement> measured_;
};

std::string FirstLineWith(const char* path, const std::string& prefix) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

void PrintMachine() {
  std::string cpu = FirstLineWith("/proc/cpuinfo", "model name");
  cpu = cpu.substr(std::min(cpu.size(), cpu.find(':') + 2));
  std::string load = FirstLineWith("/proc/loadavg", "");
  load = load.substr(0, load.find(' '));
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::printf("Measured on %s, %s, load average %s\n\n", date, cpu.c_str(), load.c_str());
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void DefaultRunAgainstFloor(Runner& runner, const NKConfig& config, const Args& args) {
  Measurement best_run;
  Floor best_floor;
  for (int r = 0; r < kDefaultRunRepeats; ++r) {
    const Measurement run = RunOnce(runner.Binary(), args);
    const Floor floor = DrawFloor(config);
    if (r == 0 || run.wall_seconds < best_run.wall_seconds) best_run = run;
    if (r == 0 || floor.seconds < best_floor.seconds) best_floor = floor;
  }
  runner.Remember(args, best_run);
  const double ratio = best_run.wall_seconds / best_floor.seconds;
  std::printf("Default run: nk-oee %s, best of %d, each followed by the draw floor\n",
              Join(args).c_str(), kDefaultRunRepeats);
  std::printf("  run          %8.3f s wall  %8.3f s cpu   peak %6.1f MiB  (target <= %.0f MiB: %s)\n",
              best_run.wall_seconds, best_run.cpu_seconds, best_run.peak_mib, kTargetPeakMiB,
              Verdict(best_run.peak_mib <= kTargetPeakMiB));
  std::printf("  draw floor   %8.3f s wall  for %llu calls of DrawChance(%g), %llu true\n",
              best_floor.seconds, static_cast<unsigned long long>(best_floor.calls),
              config.MUT_RATE(), static_cast<unsigned long long>(best_floor.trues));
  std::printf("  run / floor  %8.2f         (target <= %.0f: %s)\n\n", ratio, kTargetRatio,
              Verdict(ratio <= kTargetRatio));
}

struct Axis {
  const char* setting;
  std::uint32_t full;  // the default value; the rows run from full / 8 up to it
  std::vector<std::uint32_t> selections;
};

void ScalingTable(Runner& runner, const NKConfig& config, const Args& base) {
  const std::uint32_t default_selection = config.SELECTION();
  const std::vector<std::uint32_t> both{default_selection, 4};
  const Axis axes[] = {
      {"POP_SIZE", config.POP_SIZE(), both},
      {"N", config.N(), both},
      {"FILTER_LENGTH", static_cast<std::uint32_t>(config.FILTER_LENGTH()), {default_selection}},
      {"MAX_GENS", config.MAX_GENS(), {default_selection}},
  };
  std::printf("Scaling: one run per row, every other setting as in the default run (K %u)\n",
              config.K());
  std::printf("%-14s %6s %9s %9s %9s %8s %7s %9s\n", "setting", "value", "SELECTION", "wall s",
              "cpu s", "ms/gen", "x prev", "peak MiB");
  for (const Axis& axis : axes) {
    for (const std::uint32_t selection : axis.selections) {
      double previous = 0.0;
      for (std::uint32_t value = axis.full / 8; value <= axis.full; value *= 2) {
        // Settings at their defaults are left out, so that the row at the
        // default sizes is the default run itself.
        Args args = base;
        if (value != axis.full) args.insert(args.end(), {std::string("-") + axis.setting, std::to_string(value)});
        if (selection != default_selection) args.insert(args.end(), {"-SELECTION", std::to_string(selection)});
        const Measurement& m = runner.Run(args);
        const std::uint32_t gens =
            (axis.setting == std::string("MAX_GENS") ? value : config.MAX_GENS()) + 1;
        char growth[16] = "-";
        if (previous > 0.0) std::snprintf(growth, sizeof growth, "%.2f", m.wall_seconds / previous);
        std::printf("%-14s %6u %9u %9.3f %9.3f %8.3f %7s %9.1f\n", axis.setting, value, selection,
                    m.wall_seconds, m.cpu_seconds, 1000.0 * m.wall_seconds / gens, growth,
                    m.peak_mib);
        previous = m.wall_seconds;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) kiv::Fail(kiv::exit_status::kUsage, "usage: run_bench [path of nk-oee]");
  // Absolute, since each run starts in its own directory.
  const std::string binary =
      argc == 2 ? std::filesystem::absolute(argv[1]).string()
                : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "nk-oee").string();

  NKConfig config;
  config.Set("SEED", "1");
  const Args base{"-SEED", std::to_string(config.SEED())};
  Runner runner(binary);

  PrintMachine();
  DefaultRunAgainstFloor(runner, config, base);
  ScalingTable(runner, config, base);

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("\nThis benchmark's own peak: %.1f MiB (no run's peak can be reported below it)\n",
              MiB(self.ru_maxrss));
  return kiv::exit_status::kSuccess;
}
