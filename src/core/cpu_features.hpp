#pragma once
// Which optional instructions the processor that runs the program has, asked
// once.  The functions built in several variants (the draws in blocks, the
// close-pair finders) choose by them at run time, and their tests run every
// variant that the machine can run.

namespace kiv {

bool HasPopcountInstruction();
// 256-bit integer vectors (AVX2).
bool HasVectorInstructions();
// 512-bit integer vectors and their comparisons into mask registers
// (AVX-512 F).
bool HasWideCompareInstructions();
// 512-bit integer vectors with a popcount of each 64-bit lane (AVX-512 F and
// VPOPCNTDQ).
bool HasWideVectorInstructions();
// The SHA-256 instructions with the SSE4.1 shuffles and blends they work with.
bool HasShaInstructions();

}  // namespace kiv
