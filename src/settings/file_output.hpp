#pragma once
// Writing a whole file that the user asked for, or ending the run saying why
// it could not be written.

#include <functional>
#include <ostream>
#include <string>

namespace kiv::internal {

// Creates or truncates `path` and lets `write` fill it.  When the file cannot
// be created, or a write, the flush or the close fails, the run ends with the
// write-failure status and a line naming the file and the system's reason; a
// file written with pieces missing must not pass for a complete one.
void WriteFileOrFail(const std::string& path,
                     const std::function<void(std::ostream&)>& write);

}  // namespace kiv::internal
