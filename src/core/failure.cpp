/*
 * Formats failures for standard error, turns broken assertions into InternalError, and ends the
 * process when a destructor fails.
 */
#include "core/failure.hpp"

#include <cstdlib>
#include <iostream>
#include <new>
#include <string_view>

namespace kiv {

void Failure::Report(std::ostream& os) const {
  const std::string_view message = what();
  std::string_view::size_type start = 0;
  while (true) {
    const std::string_view::size_type end = message.find('\n', start);
    // On the last line end is npos, and substr cuts the oversized count at the end of the message.
    // An empty message still gives one line.
    WriteFailure(os, std::string(message.substr(start, end - start)));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

void WriteFailure(std::ostream& os, const std::string& message) { os << "nk-oee: " << message << std::endl; }

namespace internal {

void FailAssertion(const char* condition, const char* file, int line) {
  // The path below src/, not the build machine's.
  std::string_view path = file;
  // The last "src/" counts, so "/src/x/src/core/a.cpp" becomes "src/core/a.cpp"; a path without
  // one stays whole.
  const std::string_view::size_type src = path.rfind("src/");
  if (src != std::string_view::npos) path.remove_prefix(src);
  throw InternalError(std::string(condition) + " does not hold (" + std::string(path) + ":" +
                      std::to_string(line) + ")");
}

void EndInDestructor(std::exception_ptr failure) noexcept {
  int status = exit_status::kInternal;
  try {
    // Rethrowing lets the handlers sort the failure by type. Failure and bad_alloc must come
    // before std::exception, their base, or their own statuses would be lost to kInternal.
    std::rethrow_exception(failure);
  } catch (const Failure& known) {
    known.Report(std::cerr);
    status = known.Status();
  } catch (const std::bad_alloc&) {
    WriteFailure(std::cerr, "not enough memory to go on");
    status = exit_status::kRefused;
  } catch (const std::exception& unknown) {
    WriteFailure(std::cerr, std::string("internal error: ") + unknown.what());
  } catch (...) {
    WriteFailure(std::cerr, "internal error: an unknown failure in a destructor");
  }
  std::exit(status);
}

}  // namespace internal

}  // namespace kiv
