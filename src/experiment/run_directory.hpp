#pragma once
// The directory a run writes its files to: the working directory for the
// program, a directory of its own for each of several runs in one process
// (the working directory is the process's, shared by its threads).

#include <filesystem>
#include <string>

// The path of the run's file `name` in `directory`; `name` itself when the
// directory is empty (the working directory).
inline std::string InRunDirectory(const std::filesystem::path& directory, const std::string& name) {
  return directory.empty() ? name : (directory / name).string();
}
