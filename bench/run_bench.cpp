// The runs a study makes, each against the floor of its unavoidable work,
// and how the run's cost grows with each size setting.
//
// Usage: run_bench [--study] [path of nk-oee [path of the study-size table]]
//   (default: the nk-oee built beside it, and no table file; --study runs
//   the targets and the study sizes, without the scaling rows)
//
// Every run is the real program in a child process, in a fresh scratch
// directory, with standard output sent to /dev/null so that a terminal is
// not what gets measured.  Wall time runs from fork to the child's exit;
// CPU time and peak resident memory come from wait4.
//
// The floor of a run is the work that no implementation of the experiment
// can avoid: one mutation draw per site of every offspring,
// POP_SIZE x N x (MAX_GENS + 1) calls of DrawChance(MUT_RATE) on the
// program's own generator, one at a time.  It is timed in this process right
// after each run of a target, with that run's settings, so that both see the
// same machine; the best of each is compared.  The scaling rows are made in
// the same passes, so a burst of load elsewhere spoils one pass, not one row.
//
// This program has its own main, not Google Benchmark's: it times whole
// processes a few times each, which is not what that library's loop is for.
//
// The study sizes are runs of 10^3 to 10^6 organisms and of 200 to 10^4
// sites, each shortened to about 2 x 10^7 organism-updates (20 to 200
// updates) or 4 x 10^8 site-updates, and each is set beside its own floor
// and beside the default run: its cost per organism-update (or site-update)
// over the default run's is the ratio of the two runs' floor ratios, which
// a load that slows the run and its floor alike cancels.  The table can be
// written as CSV for the plot of cost against size
// (tools/plot_study_sizes.py).
//
// Every run is also set beside what `--check` estimates for it ("est x",
// its seconds over the measured wall time), and the last lines give the
// range of that and of its memory_bytes over the measured peak across all
// runs: the estimates' own benchmark.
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
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "core/random.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/run_time_estimate.hpp"
#include "experiment/settings_check.hpp"
#include "support/temp_dir.hpp"

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Every target run is made this many times, every scaling row
// kScalingPasses times and every study row kStudyPasses times, in
// interleaved passes, and the fastest is kept: on a shared machine a slow
// run says more about the neighbours.  The study rows take a pass more than
// the scaling rows: each is a ratio of two ratios, and both passes of a
// large run often met a slow minute of the machine.
constexpr int kPasses = 5;
constexpr int kScalingPasses = 2;
constexpr int kStudyPasses = 3;
// The peak memory that the default run must stay under on any machine.
constexpr double kTargetPeakMiB = 64.0;
// The shell's status for a program that could not be executed.
constexpr int kNotStarted = 127;

struct Measurement {
  double wall_seconds = 0.0;
  double cpu_seconds = 0.0;
  // The kernel's part of cpu_seconds: at the study sizes, mostly the
  // backing of fresh pages, which costs a virtual machine whose host takes
  // freed memory back many times what it costs elsewhere.
  double system_seconds = 0.0;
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

struct Finished {
  int status = 0;
  rusage usage{};
  Clock::duration wall{};
};

// Runs `argv` in a fresh scratch directory, which is gone again on return.
Finished RunInScratchDirectory(std::vector<char*>& argv) {
  const test_support::TempDir dir;
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  const std::string dir_text = dir.Path().string();
  Finished finished;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw kiv::Refusal("the benchmark cannot fork a run");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        chdir(dir_text.c_str()) != 0) {
      _exit(kNotStarted);
    }
    execv(argv[0], argv.data());
    _exit(kNotStarted);
  }
  if (wait4(pid, &finished.status, 0, &finished.usage) != pid) {
    throw kiv::Refusal(std::string("the benchmark lost its run of ") + argv[0]);
  }
  finished.wall = Clock::now() - start;
  return finished;
}

Measurement RunOnce(const std::string& binary, const Args& args) {
  Args strings{binary};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const Finished finished = RunInScratchDirectory(argv);
  const int status = finished.status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    throw kiv::Refusal("the run '" + Join(strings) + "' must succeed, but it ended with status " +
                       std::to_string(code) + (code == kNotStarted ? " (it could not be started)" : ""));
  }
  const rusage& usage = finished.usage;
  return {Seconds(finished.wall), Seconds(usage.ru_utime) + Seconds(usage.ru_stime), Seconds(usage.ru_stime),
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

// The runs a study makes beyond the default one, each with the most its
// wall time may be as a multiple of its floor and, where it has one, the
// most memory it may hold.
struct Target {
  const char* what;
  Args settings;  // beyond the seed
  double limit;
  double peak_limit_mib = 0.0;  // 0: none
};

const Target kTargets[] = {
    {"default run", {}, 2.0, kTargetPeakMiB},
    {"fitness sharing", {"-SELECTION", "1"}, 5.0},
    {"sharing, 5000", {"-SELECTION", "1", "-POP_SIZE", "5000", "-MAX_GENS", "400"}, 5.0},
    {"random selection", {"-SELECTION", "4"}, 2.5},
    {"large population", {"-POP_SIZE", "10000", "-MAX_GENS", "200"}, 3.0},
    {"long genome", {"-N", "1000", "-MAX_GENS", "400"}, 3.0},
    {"K 15", {"-K", "15"}, 3.0, 190.0},
};

void Configure(NKConfig& config, const Args& args) {
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) config.Set(args[i].substr(1), args[i + 1]);
}

// The floor of a run with these arguments.
Floor FloorOf(const Args& args) {
  NKConfig config;
  Configure(config, args);
  return DrawFloor(config);
}

// The lowest and highest of a ratio over every run of the tables.
struct Range {
  double lowest = 0;
  double highest = 0;
  int runs = 0;
  double Keep(double ratio) {
    lowest = runs == 0 ? ratio : std::min(lowest, ratio);
    highest = runs == 0 ? ratio : std::max(highest, ratio);
    ++runs;
    return ratio;
  }
};

// --check's estimates of each run over what it measured: its seconds over
// the wall time, and its memory_bytes over the peak resident memory.
struct EstimateRange {
  Range seconds;
  Range memory;
  double Of(const Args& args, const Measurement& m) {
    NKConfig config;
    Configure(config, args);
    memory.Keep(static_cast<double>(EstimateRunBytes(config)) / (m.peak_mib * 1024 * 1024));
    return seconds.Keep(EstimateRunSeconds(config) / m.wall_seconds);
  }
};

struct Row {
  std::string setting;
  std::uint32_t value = 0;
  std::uint32_t selection = 0;
  std::uint32_t generations = 0;  // MAX_GENS + 1
  Args args;
};

// POP_SIZE (an eighth of its default to 8 times it) and N (an eighth to 5
// times) with SELECTION 0, 1 and 4, FILTER_LENGTH and MAX_GENS (an eighth to
// the default) with the default selection.  Above the default size a run
// makes fewer generations, MAX_GENS x default / value (and that again for
// POP_SIZE with sharing, whose cost is quadratic in it), so that no row
// costs much more than the default run; "ms/gen" compares the rows.  Settings at their defaults are left out
// of a row's arguments, so that the rows at the default sizes are the default run itself.
std::vector<Row> ScalingRows(const NKConfig& config, const Args& base) {
  struct Axis {
    const char* setting;
    std::uint32_t full;
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> selections;
  };
  const std::uint32_t usual = config.SELECTION();
  const std::uint32_t pop = config.POP_SIZE();
  const std::uint32_t n = config.N();
  const auto filter = static_cast<std::uint32_t>(config.FILTER_LENGTH());
  const std::uint32_t gens = config.MAX_GENS();
  const Axis axes[] = {
      {"POP_SIZE", pop, {pop / 8, pop / 4, pop / 2, pop, pop * 2, pop * 4, pop * 8}, {usual, 1, 4}},
      {"N", n, {n / 8, n / 4, n / 2, n, n * 2, n * 4, n * 5}, {usual, 1, 4}},
      {"FILTER_LENGTH", filter, {filter / 8, filter / 4, filter / 2, filter}, {usual}},
      {"MAX_GENS", gens, {gens / 8, gens / 4, gens / 2, gens}, {usual}},
  };
  std::vector<Row> rows;
  for (const Axis& axis : axes) {
    for (const std::uint32_t selection : axis.selections) {
      for (const std::uint32_t value : axis.values) {
        Row row{axis.setting, value, selection, 0, base};
        std::uint32_t max_gens = gens;
        if (row.setting == "MAX_GENS") max_gens = value;
        if (row.setting != "MAX_GENS" && value > axis.full) {
          std::uint64_t shortened = std::uint64_t{gens} * axis.full / value;
          // Sharing compares every member with every other.
          if (row.setting == "POP_SIZE" && selection == 1) shortened = shortened * axis.full / value;
          max_gens = static_cast<std::uint32_t>(shortened);
        }
        row.generations = max_gens + 1;
        if (value != axis.full) row.args.insert(row.args.end(), {"-" + row.setting, std::to_string(value)});
        if (max_gens != gens && row.setting != "MAX_GENS") {
          row.args.insert(row.args.end(), {"-MAX_GENS", std::to_string(max_gens)});
        }
        if (selection != usual) row.args.insert(row.args.end(), {"-SELECTION", std::to_string(selection)});
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

// A run at a study size: `size` is the value of `setting`, and a unit of
// work is one organism-update (POP_SIZE) or one site-update (N).
struct StudyRow {
  const char* setting;
  std::uint32_t size;
  std::uint32_t selection;
  std::uint32_t max_gens;
  Args args;
  std::uint64_t units = 0;
};

// POP_SIZE 10^3 to 10^6 under tournament and random selection, and N 200 to
// 10^4 under tournament selection; the default run is the first of each.
std::vector<StudyRow> StudyRows(const NKConfig& config, const Args& base) {
  const std::uint32_t usual = config.SELECTION();
  const std::uint32_t pop = config.POP_SIZE();
  const std::uint32_t n = config.N();
  const std::uint32_t gens = config.MAX_GENS();
  struct Size {
    const char* setting;
    std::uint32_t size;
    std::uint32_t max_gens;
    std::uint32_t selection;
  };
  const Size sizes[] = {
      {"POP_SIZE", pop, gens, usual},   {"POP_SIZE", 10000, 200, usual}, {"POP_SIZE", 100000, 200, usual},
      {"POP_SIZE", 1000000, 20, usual}, {"POP_SIZE", pop, gens, 4},      {"POP_SIZE", 10000, 200, 4},
      {"POP_SIZE", 100000, 200, 4},     {"POP_SIZE", 1000000, 20, 4},    {"N", n, gens, usual},
      {"N", 1000, 400, usual},          {"N", 10000, 200, usual},
  };
  std::vector<StudyRow> rows;
  for (const Size& size : sizes) {
    StudyRow row{size.setting, size.size, size.selection, size.max_gens, base};
    const bool is_pop = std::string(size.setting) == "POP_SIZE";
    if (size.size != (is_pop ? pop : n)) {
      row.args.insert(row.args.end(), {std::string("-") + size.setting, std::to_string(size.size)});
    }
    if (size.max_gens != gens) row.args.insert(row.args.end(), {"-MAX_GENS", std::to_string(size.max_gens)});
    if (size.selection != usual)
      row.args.insert(row.args.end(), {"-SELECTION", std::to_string(size.selection)});
    row.units = std::uint64_t{is_pop ? size.size : pop} * (is_pop ? 1 : size.size) *
                (std::uint64_t{size.max_gens} + 1);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The shortest wall time of each distinct run over all passes.
using Best = std::map<Args, Measurement>;

void Keep(Best& best, const Args& args, const Measurement& m) {
  const auto [it, inserted] = best.emplace(args, m);
  if (!inserted && m.wall_seconds < it->second.wall_seconds) it->second = m;
}

void KeepFloor(std::map<Args, Floor>& floors, const Args& args, const Floor& floor) {
  const auto [it, inserted] = floors.emplace(args, floor);
  if (!inserted && floor.seconds < it->second.seconds) it->second = floor;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintTargets(const std::vector<Args>& target_args, const Best& best, const std::map<Args, Floor>& floors,
                  EstimateRange& estimates) {
  std::printf("Targets: best of %d, each run followed by its draw floor\n", kPasses);
  std::printf("%-17s %-34s %8s %8s %8s %9s %7s %6s %9s\n", "run", "nk-oee", "wall s", "cpu s", "peak MiB",
              "floor s", "ratio", "est x", "target");
  for (std::size_t t = 0; t < target_args.size(); ++t) {
    const Measurement& m = best.at(target_args[t]);
    const Floor& floor = floors.at(target_args[t]);
    const double ratio = m.wall_seconds / floor.seconds;
    char target[80];
    const int used = std::snprintf(target, sizeof target, "<= %.1f %s", kTargets[t].limit,
                                   Verdict(ratio <= kTargets[t].limit));
    if (kTargets[t].peak_limit_mib > 0.0) {
      std::snprintf(target + used, sizeof target - static_cast<std::size_t>(used), ", <= %.0f MiB %s",
                    kTargets[t].peak_limit_mib, Verdict(m.peak_mib <= kTargets[t].peak_limit_mib));
    }
    std::printf("%-17s %-34s %8.3f %8.3f %8.1f %9.3f %7.2f %6.2f %s\n", kTargets[t].what,
                Join(target_args[t]).c_str(), m.wall_seconds, m.cpu_seconds, m.peak_mib, floor.seconds, ratio,
                estimates.Of(target_args[t], m), target);
  }
  const Floor& floor = floors.at(target_args[0]);
  std::printf("The default run's floor is %llu calls of DrawChance, %llu true\n\n",
              static_cast<unsigned long long>(floor.calls), static_cast<unsigned long long>(floor.trues));
}

void PrintScaling(const NKConfig& config, const std::vector<Row>& rows, const Best& best,
                  EstimateRange& estimates) {
  std::printf("Scaling: best of %d per row, every other setting as in the default run (K %u)\n",
              kScalingPasses, config.K());
  std::printf("%-14s %6s %9s %9s %9s %9s %8s %7s %9s %6s\n", "setting", "value", "SELECTION", "MAX_GENS",
              "wall s", "cpu s", "ms/gen", "x prev", "peak MiB", "est x");
  const Row* previous = nullptr;
  for (const Row& row : rows) {
    const Measurement& m = best.at(row.args);
    char growth[16] = "-";
    if (previous != nullptr && previous->setting == row.setting && previous->selection == row.selection) {
      const double per_gen = m.wall_seconds / row.generations;
      const double previous_per_gen = best.at(previous->args).wall_seconds / previous->generations;
      std::snprintf(growth, sizeof growth, "%.2f", per_gen / previous_per_gen);
    }
    std::printf("%-14s %6u %9u %9u %9.3f %9.3f %8.3f %7s %9.1f %6.2f\n", row.setting.c_str(), row.value,
                row.selection, row.generations - 1, m.wall_seconds, m.cpu_seconds,
                1000.0 * m.wall_seconds / row.generations, growth, m.peak_mib, estimates.Of(row.args, m));
    previous = &row;
  }
}

// Each study size beside its floor and beside the default run under the
// same selection (the first row of its setting); "cost x default" is the
// ratio of the two floor ratios.  Written to `csv` as well when it is given.
void PrintStudySizes(const std::vector<StudyRow>& rows, const Best& best, const std::map<Args, Floor>& floors,
                     const std::string& csv, EstimateRange& estimates) {
  std::printf(
      "\nStudy sizes: best of %d, each run followed by its draw floor; cost per organism-update "
      "(POP_SIZE) or site-update (N)\n",
      kStudyPasses);
  std::printf("%-9s %8s %9s %8s %8s %7s %8s %9s %7s %9s %9s %10s %6s\n", "setting", "size", "SELECTION",
              "MAX_GENS", "wall s", "sys s", "ns/unit", "peak MiB", "B/org", "floor s", "ratio", "x default",
              "est x");
  std::ofstream out;
  if (!csv.empty()) {
    out.open(csv);
    out << "setting,size,selection,max_gens,wall_seconds,ns_per_unit,peak_mib,floor_seconds,ratio,cost_vs_"
           "default,system_seconds\n";
  }
  const StudyRow* first = nullptr;
  for (const StudyRow& row : rows) {
    if (first == nullptr || std::string(first->setting) != row.setting || first->selection != row.selection) {
      first = &row;
    }
    const Measurement& m = best.at(row.args);
    const double ratio = m.wall_seconds / floors.at(row.args).seconds;
    const double first_ratio = best.at(first->args).wall_seconds / floors.at(first->args).seconds;
    const double ns = 1e9 * m.wall_seconds / static_cast<double>(row.units);
    const std::uint32_t organisms = std::string(row.setting) == "POP_SIZE" ? row.size : 1000;
    const double bytes_per_organism = m.peak_mib * 1024.0 * 1024.0 / organisms;
    std::printf("%-9s %8u %9u %8u %8.3f %7.3f %8.3f %9.1f %7.0f %9.3f %9.2f %10.2f %6.2f\n", row.setting,
                row.size, row.selection, row.max_gens, m.wall_seconds, m.system_seconds, ns, m.peak_mib,
                bytes_per_organism, floors.at(row.args).seconds, ratio, ratio / first_ratio,
                estimates.Of(row.args, m));
    if (out.is_open()) {
      out << row.setting << ',' << row.size << ',' << row.selection << ',' << row.max_gens << ','
          << m.wall_seconds << ',' << ns << ',' << m.peak_mib << ',' << floors.at(row.args).seconds << ','
          << ratio << ',' << ratio / first_ratio << ',' << m.system_seconds << '\n';
    }
  }
  if (out.is_open() && !out.flush()) throw kiv::WriteError(csv + ": the study-size table cannot be written");
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<std::string> operands(argv + 1, argv + argc);
  // --study leaves out the scaling rows: the targets and the study sizes only.
  const bool study_only = !operands.empty() && operands.front() == "--study";
  if (study_only) operands.erase(operands.begin());
  if (operands.size() > 2) {
    throw kiv::UsageError("usage: run_bench [--study] [path of nk-oee [path of the study-size table]]");
  }
  // Absolute, since each run starts in its own directory.
  const std::string binary =
      !operands.empty() ? std::filesystem::absolute(operands[0]).string()
                        : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "nk-oee").string();

  NKConfig config;
  config.Set("SEED", "1");
  const Args base{"-SEED", std::to_string(config.SEED())};
  std::vector<Args> target_args;
  for (const Target& target : kTargets) {
    Args args = base;
    args.insert(args.end(), target.settings.begin(), target.settings.end());
    target_args.push_back(args);
  }
  const std::string study_csv = operands.size() == 2 ? operands[1] : "";
  const std::vector<Row> rows = study_only ? std::vector<Row>{} : ScalingRows(config, base);
  const std::vector<StudyRow> study = StudyRows(config, base);
  std::set<Args> others;
  for (const Row& row : rows) {
    if (std::find(target_args.begin(), target_args.end(), row.args) == target_args.end())
      others.insert(row.args);
  }

  PrintMachine();
  Best best;
  std::map<Args, Floor> floors;
  for (int pass = 1; pass <= kPasses; ++pass) {
    std::fprintf(stderr, "run_bench: pass %d of %d\n", pass, kPasses);
    for (const Args& args : target_args) {
      Keep(best, args, RunOnce(binary, args));
      KeepFloor(floors, args, FloorOf(args));
    }
    if (pass <= kScalingPasses) {
      for (const Args& args : others) Keep(best, args, RunOnce(binary, args));
    }
    if (pass > kStudyPasses) continue;
    for (const StudyRow& row : study) {
      if (std::find(target_args.begin(), target_args.end(), row.args) != target_args.end()) continue;
      Keep(best, row.args, RunOnce(binary, row.args));
      KeepFloor(floors, row.args, FloorOf(row.args));
    }
  }
  EstimateRange estimates;
  PrintTargets(target_args, best, floors, estimates);
  if (!study_only) PrintScaling(config, rows, best, estimates);
  PrintStudySizes(study, best, floors, study_csv, estimates);
  std::printf(
      "\n--check's seconds (\"est x\"): %.2f to %.2f times the measured wall time over %d runs "
      "(goal 0.67 to 1.5)\n",
      estimates.seconds.lowest, estimates.seconds.highest, estimates.seconds.runs);
  std::printf("--check's memory_bytes: %.2f to %.2f times the measured peak over %d runs (goal 1.0 to 1.5)\n",
              estimates.memory.lowest, estimates.memory.highest, estimates.memory.runs);

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("\nThis benchmark's own peak: %.1f MiB (no run's peak can be reported below it)\n",
              MiB(self.ru_maxrss));
  return kiv::exit_status::kSuccess;
} catch (const kiv::Failure& failure) {
  failure.Report(std::cerr);
  return failure.Status();
}
