#pragma once
// What the benchmarks that run the experiment share: a scratch directory for
// a run's four data files, so that measuring never writes into the tree.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/fatal.hpp"

namespace bench_support {

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nk-oee-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      kiv::Fail(kiv::exit_status::kWriteFailed, "the benchmark cannot create a directory " + pattern);
    }
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the working directory for the object's lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

}  // namespace bench_support
