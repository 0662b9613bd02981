#pragma once

// Hot loops are built twice, for AVX2 and for the baseline instruction set,
// and the loader picks the one the processor runs: the engine's own, and
// those of anything built on it that marks a function QUORVAN_VECTOR_CLONES
// (the lab's eavesdroppers, queries and genetic selection). Sanitizer builds
// keep one version so their reports point at plain code.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QUORVAN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORVAN_VECTOR_CLONES
#endif
