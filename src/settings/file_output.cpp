#include "settings/file_output.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/failure.hpp"
#include "settings/literal.hpp"

namespace kiv::internal {

namespace {

[[noreturn]] void FailOnFile(const std::string& path, const char* what) {
  const int error = errno;
  throw WriteError(to_literal(path) + " could not be " + what + ": " +
                   (error != 0 ? std::strerror(error) : "unknown error"));
}

}  // namespace

void WriteFileOrFail(const std::string& path,
                     const std::function<void(std::ostream&)>& write) {
  errno = 0;
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) FailOnFile(path, "created");
  write(out);
  out.close();
  if (out.fail()) FailOnFile(path, "written");
}

}  // namespace kiv::internal
