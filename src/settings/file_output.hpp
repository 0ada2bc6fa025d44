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
void WriteFileOrFail(const std::string& path, const std::function<void(std::ostream&)>& write);

// The same, but `path` holds its old contents until the new ones are
// complete: they are written under PartialName(path) in the same directory,
// synced to disk and then renamed to `path`.  When that fails, the partial file is removed
// and the WriteError names `path`.
void WriteFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

// Where WriteFileAtomically writes `path` until it is complete; a process
// killed in the middle leaves it behind.
std::string PartialName(const std::string& path);

}  // namespace kiv::internal
