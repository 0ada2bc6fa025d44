#include "settings/file_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/failure.hpp"
#include "settings/literal.hpp"

namespace kiv::internal {

namespace {

[[noreturn]] void FailOnFile(const std::string& shown, const char* what, int error) {
  throw WriteError(to_literal(shown) + " could not be " + what + ": " +
                   (error != 0 ? std::strerror(error) : "unknown error"));
}

// Writes the file `path`; a failure names `shown`.
void WriteTo(const std::string& path, const std::string& shown,
             const std::function<void(std::ostream&)>& write) {
  errno = 0;
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) FailOnFile(shown, "created", errno);
  write(out);
  out.close();
  if (out.fail()) FailOnFile(shown, "written", errno);
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

void WriteFileOrFail(const std::string& path, const std::function<void(std::ostream&)>& write) {
  WriteTo(path, path, write);
}

void WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  const std::string partial = PartialName(path);
  try {
    WriteTo(partial, path, write);
  } catch (const WriteError&) {
    RemoveQuietly(partial);
    throw;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const int error = errno;
    RemoveQuietly(partial);
    FailOnFile(path, "written", error);
  }
}

std::string PartialName(const std::string& path) { return path + ".part"; }

}  // namespace kiv::internal
