/*
 * Refuses a run whose settings it cannot work with, before the run starts. CheckSettings measures
 * the memory the process may use and hands it to FindSettingProblems, which walks kSettingRules
 * and collects a message for each broken rule, so one Refusal reports them together. The memory
 * side reduces physical memory, cgroup limits and resource limits to their minimum, and a source
 * that sets no limit or cannot be read counts as the largest 64-bit value, which leaves that
 * minimum unchanged.
 */
#include "experiment/settings_check.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/failure.hpp"
#include "core/memory_size.hpp"
#include "experiment/nk_world.hpp"
#include "experiment/setting_rules.hpp"

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// The process before its run: code, libraries, stack and the heap's first
// pieces (measured at 6 MiB of address space), and what a run allocates
// beyond its world's structures (streams, texts, the settings).
constexpr std::uint64_t kProcessBytes = std::uint64_t{8} << 20;

// A limit file holds a number of bytes, or "max" for none.
std::uint64_t ReadLimitFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::uint64_t limit = 0;
  // A file that is missing, holds "max" or holds a number too large for 64 bits fails this
  // extraction, and so counts as no limit.
  if (in >> limit) return limit;
  return kSaturated;
}

// The lowest limit in `file_name` from the cgroup directory `relative`
// (below `root`) up to `root` itself: a parent's limit binds its children.
std::uint64_t LowestCgroupLimit(const std::filesystem::path& root, const std::filesystem::path& relative,
                                const char* file_name) {
  std::uint64_t lowest = kSaturated;
  std::filesystem::path dir = relative;
  while (true) {
    lowest = std::min(lowest, ReadLimitFile(root / dir / file_name));
    // For "a/b" the passes read a/b, a and then the empty path, which is `root` itself. The
    // comparison with the parent ends the loop for a path that is its own parent, such as "/".
    if (dir.empty() || dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return lowest;
}

std::uint64_t CgroupLimit() {
  std::uint64_t lowest = kSaturated;
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    // "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
    const auto first = line.find(':');
    // Without a first colon, `first + 1` wraps to 0 and this search finds nothing either; the next
    // line then skips the entry.
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // The leading slash must go: joining `root` with an absolute path would discard `root`.
    const std::filesystem::path relative = std::filesystem::path(line.substr(second + 1)).relative_path();
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // The v2 hierarchy may be mounted at either place; the one that is absent reads as no limit.
      lowest = std::min(lowest, LowestCgroupLimit("/sys/fs/cgroup", relative, "memory.max"));
      lowest = std::min(lowest, LowestCgroupLimit("/sys/fs/cgroup/unified", relative, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      // The added commas make the search match whole names: "cpu,memory" becomes ",cpu,memory,",
      // while a longer name containing "memory" does not match.
      lowest =
          std::min(lowest, LowestCgroupLimit("/sys/fs/cgroup/memory", relative, "memory.limit_in_bytes"));
    }
  }
  return lowest;
}

std::uint64_t ResourceLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kSaturated;
  return limit.rlim_cur;
}

}  // namespace

std::uint64_t EstimateRunBytes(const NKConfig& config) {
  // Settings out of range are refused elsewhere; here they count as the
  // choice that holds the most.
  const bool reads_skeletons =
      config.SOVEL_RESOLUTION() < 1 || config.FILTER_LENGTH() < 0 ||
      NKWorld::ReadsSkeletons(config.MAX_GENS(), config.FILTER_LENGTH(), config.SOVEL_RESOLUTION());
  return kiv::SaturatingAdd(
      kProcessBytes,
      NKWorld::HeldBytes(config.N(), config.K(), config.POP_SIZE(),
                         SelectionFromCode(config.SELECTION()).value_or(Selection::kSharedTournament),
                         ChangeTypeFromCode(config.CHANGE_TYPE()).value_or(ChangeType::kReplace),
                         reads_skeletons));
}

std::uint64_t AvailableMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  std::uint64_t available = kSaturated;
  // sysconf gives -1 when it cannot tell, which the cast to unsigned would turn into a huge count.
  if (pages > 0 && page_size > 0) {
    available = kiv::SaturatingMul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
  }
  available = std::min(available, CgroupLimit());
  available = std::min(available, ResourceLimit(RLIMIT_AS));
  available = std::min(available, ResourceLimit(RLIMIT_DATA));
  return available;
}

std::vector<std::string> FindSettingProblems(const NKConfig& config, std::uint64_t available_bytes) {
  std::vector<std::string> problems;
  const std::optional<Selection> selection = SelectionFromCode(config.SELECTION());
  for (const SettingRule& rule : kSettingRules) {
    // Handled before the general path, since this rule's `value` is null and must not be called.
    if (rule.kind == RuleKind::kMemory) {
      const std::uint64_t needed = EstimateRunBytes(config);
      if (needed > available_bytes) {
        problems.push_back("N " + std::to_string(config.N()) + ", K " + std::to_string(config.K()) +
                           " and POP_SIZE " + std::to_string(config.POP_SIZE()) + " need at least " +
                           std::to_string(needed) + " bytes of memory, but only " +
                           std::to_string(available_bytes) + " are available");
      }
      continue;
    }
    // A TOURNAMENT_SIZE of 0, for example, is no problem in a run whose scheme runs no
    // tournaments.
    if (!RuleBinds(rule, selection)) continue;
    const double value = rule.value(config);
    if (!RuleHolds(rule, value)) problems.push_back(RuleRefusal(rule, value));
  }
  return problems;
}

void CheckSettings(const NKConfig& config) {
  const std::vector<std::string> problems = FindSettingProblems(config, AvailableMemoryBytes());
  if (problems.empty()) return;
  std::string lines = problems.front();
  for (std::size_t i = 1; i < problems.size(); ++i) lines += "\n" + problems[i];
  throw kiv::Refusal(lines);
}
