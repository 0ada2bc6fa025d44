#include "core/fatal.hpp"

#include <cstdlib>
#include <iostream>

namespace kiv {

void Fail(int status, const std::string& message) {
  std::cout.flush();
  std::cerr << "nk-oee: " << message << std::endl;
  std::exit(status);
}

}  // namespace kiv
