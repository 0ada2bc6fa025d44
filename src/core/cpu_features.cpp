/*
 * Answers whether the processor has given instructions, each function asking on its first call and
 * keeping the result in a local static, which C++ initialises once even when threads race to it.
 */
#include "core/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

bool HasWideCompareInstructions() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

bool HasWideVectorInstructions() {
  // All three must hold, so true here implies true from HasWideCompareInstructions and
  // HasPopcountInstruction.
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq") &&
                          __builtin_cpu_supports("popcnt");
  return has;
}

// Read from CPUID itself: not every compiler's __builtin_cpu_supports knows
// the SHA extensions.
bool HasShaInstructions() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool ssse3 = (ecx >> 9 & 1) != 0;
    const bool sse41 = (ecx >> 19 & 1) != 0;
    // Overwrites all four registers, so the leaf 1 bits are taken out of ecx before this call; a
    // processor without leaf 7 gives 0 and counts as lacking SHA.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool sha = (ebx >> 29 & 1) != 0;
    return sha && sse41 && ssse3;
  }();
  return has;
}

#else

// Other architectures lack these x86 instructions.
bool HasPopcountInstruction() { return false; }
bool HasVectorInstructions() { return false; }
bool HasWideCompareInstructions() { return false; }
bool HasWideVectorInstructions() { return false; }
bool HasShaInstructions() { return false; }

#endif

}  // namespace kiv
