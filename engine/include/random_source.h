#pragma once

#include <array>
#include <cstdint>

namespace quorvan {

// State of one xoshiro256** generator (Blackman and Vigna, 2018) with a
// buffer of unused bits for the cheap two-valued draws.
struct tRandomState {
  std::array<std::uint64_t, 4> S{};
  std::uint64_t Bits = 0;    // bits not yet handed out, lowest first
  std::int32_t BitCount = 0; // how many of Bits are still unused
};

// SplitMix64's output for the state x: a bijection that spreads every bit.
constexpr std::uint64_t SplitMix64(std::uint64_t x) noexcept {
  std::uint64_t z = x + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Resets a state from a 64-bit seed, expanded through SplitMix64.
void SeedState(tRandomState& state, std::uint64_t seed) noexcept;

namespace detail {

constexpr std::uint64_t RotateLeft(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

} // namespace detail

// Next 64-bit output of the generator. Inline, as the runs draw a few words
// on every step.
inline std::uint64_t NextWord(tRandomState& state) noexcept {
  auto& s = state.S;
  const std::uint64_t result = detail::RotateLeft(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = detail::RotateLeft(s[3], 45);
  return result;
}

// Uniform integer in [0, n) for n > 0. A draw with n = 2 takes one buffered
// bit; any other n takes 32 fresh bits and maps them without bias (Lemire).
// Inline, as a query draws one for every input it flips.
inline std::int32_t DrawBelow(tRandomState& state, std::int32_t n) noexcept {
  if (n == 2) {
    if (state.BitCount == 0) {
      state.Bits = NextWord(state);
      state.BitCount = 64;
    }
    const auto bit = static_cast<std::int32_t>(state.Bits & 1U);
    state.Bits >>= 1;
    --state.BitCount;
    return bit;
  }
  // Lemire's multiply-and-reject: the high half of x * n is uniform in
  // [0, n) once the low halves below 2^32 mod n are rejected.
  const auto range = static_cast<std::uint32_t>(n);
  std::uint64_t product = (NextWord(state) >> 32) * range;
  auto low = static_cast<std::uint32_t>(product);
  if (low < range) {
    const std::uint32_t threshold = (0U - range) % range;
    while (low < threshold) {
      product = (NextWord(state) >> 32) * range;
      low = static_cast<std::uint32_t>(product);
    }
  }
  return static_cast<std::int32_t>(product >> 32);
}

// Writes count signs (+1 or -1) exactly as count draws of DrawBelow(state, 2)
// mapped 0 -> -1 and 1 -> +1 would, but a whole word at a time.
void DrawSigns(tRandomState& state, std::int32_t* out, std::int32_t count) noexcept;

// The same draws as DrawSigns, written as bits: sign i is bit i % 64 of
// out[i / 64], set for +1. Bits of the last word beyond count are cleared.
// out holds (count + 63) / 64 words. Inline, as the runs call it on every step.
inline void DrawSignBits(tRandomState& state, std::uint64_t* out, std::int32_t count) noexcept {
  // The generator runs on a copy: the output words could alias the state,
  // which would make every word a trip through memory.
  tRandomState local = state;
  // The buffer holds its unused bits lowest first and zeros above them (fewer
  // than 64 between draws), so a word of the output is the buffer followed by
  // the low bits of a fresh word.
  const std::int32_t held = local.BitCount;
  std::uint64_t buffer = local.Bits;
  std::int32_t left = count;
  if (held == 0) { // a shift by 64 would be undefined: the words are the fresh ones
    for (; left >= 64; left -= 64) {
      *out++ = NextWord(local);
    }
  } else {
    for (; left >= 64; left -= 64) {
      const std::uint64_t fresh = NextWord(local);
      *out++ = buffer | (fresh << held);
      buffer = fresh >> (64 - held);
    }
  }
  if (left == 0) {
    local.Bits = buffer;
  } else if (left <= held) {
    *out = buffer & ((std::uint64_t{1} << left) - 1);
    local.Bits = buffer >> left;
    local.BitCount = held - left;
  } else {
    // The buffer runs out inside this word: a fresh word supplies the rest and
    // what it has left over becomes the new buffer.
    const std::uint64_t fresh = NextWord(local);
    const std::int32_t fromFresh = left - held;
    *out = (buffer | (fresh << held)) & ((std::uint64_t{1} << left) - 1);
    local.Bits = fresh >> fromFresh;
    local.BitCount = 64 - fromFresh;
  }
  state = local;
}

// Writes the signs of count bits as DrawSignBits writes them, +1 for a set
// bit and -1 for a clear one, to out[0..count-1].
void SpreadSignBits(const std::uint64_t* bits, std::int32_t count, std::int32_t* out) noexcept;

// The process-wide random source. Its state is thread-local: the window's one
// thread sees one source, and batch runs on several threads never share one.
tRandomState& RandomSource() noexcept;

// Seeds the random source of the calling thread.
void SeedRandom(std::uint64_t seed) noexcept;

// Uniform integer in [0, n) from the random source of the calling thread.
std::int32_t RandomBelow(std::int32_t n) noexcept;

} // namespace quorvan
