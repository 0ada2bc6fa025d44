/*
 * Frames the text that config.Write produces with a banner above and a closing rule below it.
 */
#include "experiment/configuration_echo.hpp"

void PrintConfiguration(const NKConfig& config, std::ostream& os) {
  os << "==============================" << std::endl;
  os << "|    How am I configured?    |" << std::endl;
  os << "==============================" << std::endl;
  config.Write(os);
  os << "==============================\n" << std::endl;
}
