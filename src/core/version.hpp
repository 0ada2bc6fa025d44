#pragma once
// The version of this build of the program, as --version and run.json show
// it: the project's version, and for a build from a git checkout "+" and the
// commit, "-dirty" when tracked files differed from it (1.0.0+a12bee0c3f21,
// 1.0.0+a12bee0c3f21-dirty, or 1.0.0 from a source tree without git).  The
// definition is generated at build time (cmake/version.cmake).

namespace kiv {
const char* Version();
}  // namespace kiv
