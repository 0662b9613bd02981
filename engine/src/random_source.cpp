#include "random_source.h"

#include "vector_clones.h"

#include <algorithm>

namespace quorvan {

namespace {

// A seed of 0 before any SeedRandom call, so an unseeded source still works
// and is reproducible.
tRandomState SeededState(std::uint64_t seed) noexcept {
  tRandomState state;
  SeedState(state, seed);
  return state;
}

// Writes bit b of half, lowest first, as +1 (set) or -1 (clear) to out[b].
// Testing against a table of single-bit masks lets the loop vectorise.
QUORVAN_VECTOR_CLONES void SpreadBits(std::uint32_t half, std::int32_t* out) noexcept {
  static constexpr auto masks = [] {
    std::array<std::uint32_t, 32> m{};
    for (std::size_t b = 0; b < m.size(); ++b) {
      m[b] = 1U << b;
    }
    return m;
  }();
  for (std::size_t b = 0; b < 32; ++b) {
    out[b] = (half & masks[b]) != 0 ? 1 : -1;
  }
}

} // namespace

void SeedState(tRandomState& state, std::uint64_t seed) noexcept {
  // Successive SplitMix64 outputs from the seed, its state stepping by its constant.
  for (auto& word : state.S) {
    word = SplitMix64(seed);
    seed += 0x9e3779b97f4a7c15ULL;
  }
  state.Bits = 0;
  state.BitCount = 0;
}

void DrawSigns(tRandomState& state, std::int32_t* out, std::int32_t count) noexcept {
  std::int32_t done = 0;
  while (done < count) {
    if (state.BitCount == 0) {
      state.Bits = NextWord(state);
      state.BitCount = 64;
    }
    // The buffered bits go out lowest first, as single draws would take them.
    const std::int32_t take = std::min(state.BitCount, count - done);
    const auto low = static_cast<std::uint32_t>(state.Bits);
    const auto high = static_cast<std::uint32_t>(state.Bits >> 32);
    if (take == 64) {
      SpreadBits(low, out + done);
      SpreadBits(high, out + done + 32);
      state.Bits = 0;
    } else {
      std::array<std::int32_t, 64> spread;
      SpreadBits(low, spread.data());
      SpreadBits(high, spread.data() + 32);
      std::copy_n(spread.begin(), take, out + done);
      state.Bits >>= take;
    }
    state.BitCount -= take;
    done += take;
  }
}

void SpreadSignBits(const std::uint64_t* bits, std::int32_t count, std::int32_t* out) noexcept {
  std::int32_t done = 0;
  for (; count - done >= 64; done += 64, ++bits) {
    SpreadBits(static_cast<std::uint32_t>(*bits), out + done);
    SpreadBits(static_cast<std::uint32_t>(*bits >> 32), out + done + 32);
  }
  if (done < count) {
    std::array<std::int32_t, 64> spread;
    SpreadBits(static_cast<std::uint32_t>(*bits), spread.data());
    SpreadBits(static_cast<std::uint32_t>(*bits >> 32), spread.data() + 32);
    std::copy_n(spread.begin(), count - done, out + done);
  }
}

tRandomState& RandomSource() noexcept {
  thread_local tRandomState source = SeededState(0);
  return source;
}

void SeedRandom(std::uint64_t seed) noexcept { SeedState(RandomSource(), seed); }

std::int32_t RandomBelow(std::int32_t n) noexcept { return DrawBelow(RandomSource(), n); }

} // namespace quorvan
