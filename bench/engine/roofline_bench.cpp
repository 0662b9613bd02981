// What this machine's core can do at most, for the bounds of the kernels'
// work: byte-sum instructions a nanosecond from registers (the fields' and
// distances' work), bytes a nanosecond summed from buffers that sit in the
// first-level cache, the second and memory (the rows' traffic), and the
// generator's words a nanosecond (a run's draws, a chain of dependent
// words). A step's bound is its work over these rates (performance.md).

#include "packed_kernels.h"
#include "random_source.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <vector>

namespace {

using namespace quorvan;

bool HasWide() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
}

// The sum of the 64-bit lanes, through memory: the library's reduction uses
// undefined registers, which GCC 12 warns of.
__attribute__((target("avx512f,avx512bw"))) std::int64_t LaneSum(__m512i v) {
  alignas(64) std::int64_t lanes[8];
  _mm512_store_si512(lanes, v);
  std::int64_t sum = 0;
  for (const std::int64_t lane : lanes) {
    sum += lane;
  }
  return sum;
}

// Twenty-four independent chains of byte sums, so that their latency is hidden and
// only the throughput counts; returns their sum, so that none is dropped.
__attribute__((target("avx512f,avx512bw"))) std::int64_t WideSums(std::int64_t rounds) {
  __m512i s[24];
  const __m512i x = _mm512_set1_epi8(1);
  for (int k = 0; k < 24; ++k) {
    s[k] = _mm512_set1_epi8(static_cast<char>(k));
  }
  for (std::int64_t r = 0; r < rounds; ++r) {
    for (int k = 0; k < 24; ++k) {
      s[k] = _mm512_sad_epu8(s[k], x);
      asm volatile("" : "+v"(s[k])); // opaque to the compiler, so that no round is folded away
    }
  }
  __m512i all = _mm512_setzero_si512();
  for (int k = 0; k < 24; ++k) {
    all = _mm512_add_epi64(all, s[k]);
  }
  return LaneSum(all);
}

__attribute__((target("avx2"))) std::int64_t NarrowSums(std::int64_t rounds) {
  __m256i s[24];
  const __m256i x = _mm256_set1_epi8(1);
  for (int k = 0; k < 24; ++k) {
    s[k] = _mm256_set1_epi8(static_cast<char>(k));
  }
  for (std::int64_t r = 0; r < rounds; ++r) {
    for (int k = 0; k < 24; ++k) {
      s[k] = _mm256_sad_epu8(s[k], x);
      asm volatile("" : "+v"(s[k])); // opaque to the compiler, so that no round is folded away
    }
  }
  __m256i all = _mm256_setzero_si256();
  for (int k = 0; k < 24; ++k) {
    all = _mm256_add_epi64(all, s[k]);
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
  return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

// Byte sums of 512-bit (wide) or 256-bit registers from registers:
// sad_bytes_per_ns is the bytes they take a nanosecond.
void BM_ByteSums(benchmark::State& state) {
  const bool wide = state.range(0) == 512;
  if (wide && !HasWide()) {
    state.SkipWithError("this processor has no AVX-512");
    return;
  }
  constexpr std::int64_t rounds = 1 << 16;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wide ? WideSums(rounds) : NarrowSums(rounds));
  }
  const double bytes = static_cast<double>(state.iterations()) * rounds * 24 * (wide ? 64 : 32);
  state.counters["sad_bytes_per_ns"] = benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ByteSums)->Arg(256)->Arg(512);

// Folds the bytes of a buffer together by exclusive or, four chains, 512
// bits a load: the cheapest work a load can feed, so that the loads bound it.
__attribute__((target("avx512f,avx512bw"))) std::int64_t FoldBuffer(const std::uint8_t* bytes, std::size_t size) {
  __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
  for (std::size_t j = 0; j < size; j += 256) {
    for (int k = 0; k < 4; ++k) {
      s[k] = _mm512_xor_si512(s[k], _mm512_loadu_si512(bytes + j + 64 * k));
    }
  }
  return LaneSum(_mm512_xor_si512(_mm512_xor_si512(s[0], s[1]), _mm512_xor_si512(s[2], s[3])));
}

// Reading a buffer of the given size over and over: 16 KB stays in the
// first-level cache, 512 KB in the second, 64 MB comes from memory.
// bytes_per_ns is the rate.
void BM_ReadBytes(benchmark::State& state) {
  if (!HasWide()) {
    state.SkipWithError("this processor has no AVX-512");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> buffer(size, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FoldBuffer(buffer.data(), size));
  }
  state.counters["bytes_per_ns"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(size) * 1e-9, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadBytes)->Arg(16 << 10)->Arg(512 << 10)->Arg(64 << 20);

// The generator's words, drawn as a step's input is: words_per_ns for the
// 47 words of 3,000 sign bits, with each kernel set's draws.
void BM_DrawWords(benchmark::State& state) {
  const auto sets = detail::RunnableKernels();
  const auto which = static_cast<std::size_t>(state.range(0));
  if (which >= sets.size()) {
    state.SkipWithError("this processor has no such kernel set");
    return;
  }
  state.SetLabel(sets[which]->Name);
  tRandomState random;
  SeedState(random, 1);
  std::vector<std::uint64_t> out(48);
  for (auto _ : state) {
    sets[which]->DrawSignBits(random, out.data(), 3000);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["words_per_ns"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 3000 / 64 * 1e-9, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DrawWords)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
