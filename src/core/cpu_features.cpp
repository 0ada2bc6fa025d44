#include "core/cpu_features.hpp"

namespace kiv {

#if defined(__x86_64__)

bool HasPopcountInstruction() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}

bool HasVectorInstructions() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool HasWideVectorInstructions() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq") &&
                          __builtin_cpu_supports("popcnt");
  return has;
}

bool HasShaInstructions() {
  static const bool has =
      __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return has;
}

#else

bool HasPopcountInstruction() { return false; }
bool HasVectorInstructions() { return false; }
bool HasWideVectorInstructions() { return false; }
bool HasShaInstructions() { return false; }

#endif

}  // namespace kiv
