#pragma once

// Hot loops are built twice, for AVX2 and for the baseline instruction set,
// and the loader picks the one the processor runs. Sanitizer builds keep one
// version so their reports point at plain code.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QUORVAN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORVAN_VECTOR_CLONES
#endif
