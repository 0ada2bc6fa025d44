# Writes OUTPUT, the definition of kiv::Version(): PROJECT_VERSION, and when
# SOURCE_DIR is the top of a git checkout "+" and its commit, with "-dirty"
# when a tracked file differs from that commit.  Run at every build, so that
# the version names the code that was compiled; the file is only rewritten
# when the text changes, so that an unchanged checkout rebuilds nothing.  A
# source tree without git (a tarball) is just PROJECT_VERSION.
set(version "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A tarball unpacked inside another checkout must not take that one's commit.
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed)
      set(version "${version}+${commit}")
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(failed OR NOT changes STREQUAL "")
        set(version "${version}-dirty")
      endif()
    endif()
  endif()
endif()

set(text "// Written by cmake/version.cmake at build time.\n#include \"core/version.hpp\"\n\nnamespace kiv {\nconst char* Version() { return \"${version}\"; }\n}  // namespace kiv\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
