#pragma once
// Writing a whole file, or failing with the reason it could not be written.

#include <functional>
#include <ostream>
#include <string>

namespace kiv::internal {

// Creates or truncates `path` and lets `write` fill it.  When the file cannot
// be created, or a write, the flush or the close fails, a WriteError names the
// file and the system's reason: a file written with pieces missing must not
// pass for a complete one.
void WriteFileOrFail(const std::string& path,
                     const std::function<void(std::ostream&)>& write);

}  // namespace kiv::internal
