#pragma once
// The names of the files a run writes, from the program's declaration of
// them, which a test holds to what a run writes (interface_description_test).

#include <vector>

#include "experiment/run_files.hpp"

namespace test_support {

// Each name is a literal, so its text ends in a zero.
inline std::vector<const char*> RunFileNames() {
  std::vector<const char*> names;
  for (const RunFileDeclaration& file : kRunFileDeclarations) names.push_back(file.name.data());
  return names;
}

}  // namespace test_support
