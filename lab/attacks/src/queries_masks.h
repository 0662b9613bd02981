#pragma once

// The fast form's side of the queries: a unit's words of sign bits, the
// masks of its weights by size, and the search for the r-th set bit of a word.

#include <array>
#include <bit>
#include <cstdint>

#include "queries.h"

#include "queries_greedy.h"

namespace quorvan::lab::detail {

// Words of one unit's bits: 64 a word, the last one's past N clear.
constexpr std::int32_t UnitWords(std::int32_t N) noexcept { return (N + 63) / 64; }

// The bits of word w of a unit's bits that are among its N.
QUORVAN_QUERY_INLINE std::uint64_t InsideUnit(std::int32_t N, std::int32_t w) noexcept {
  return w + 1 < UnitWords(N) || N % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (N % 64)) - 1;
}

// Word w of the bits from bit `first` of bits on (bits holds a spare word past its last).
QUORVAN_QUERY_INLINE std::uint64_t UnitWord(const std::uint64_t* bits, std::int64_t first, std::int32_t w) noexcept {
  const std::uint64_t* from = bits + first / 64 + w;
  const auto shift = static_cast<std::int32_t>(first % 64);
  return shift == 0 ? from[0] : (from[0] >> shift) | (from[1] << (64 - shift));
}

// Words of a unit's SizeMasks.
constexpr std::ptrdiff_t UnitMaskWords(std::int32_t N, std::int32_t L) noexcept {
  return static_cast<std::ptrdiff_t>(L + 2) * UnitWords(N);
}

// The N sign bits of a unit from bit `first` of bits on, in words of their
// own (bits holds a spare word past its last).
void UnitBits(const std::uint64_t* bits, std::int64_t first, std::int32_t N, std::uint64_t* out) noexcept;

// The SizeMasks of one row of the fast form: masks, then counts.
void UnitSizeMasks(const std::uint8_t* row, std::int32_t N, std::int32_t L, std::uint64_t* masks,
                   std::int32_t* counts) noexcept;

// The position of set bit r of each byte value v (from 0, lowest first), at
// SelectInByte[256 * r + v]; 8 where v has no set bit r.
inline constexpr auto SelectInByte = [] {
  std::array<std::uint8_t, 256 * 8> table{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    for (std::uint32_t r = 0; r < 8; ++r) {
      std::uint32_t seen = 0;
      std::uint8_t position = 8;
      for (std::uint8_t b = 0; b < 8 && position == 8; ++b) {
        if (((v >> b) & 1U) != 0 && seen++ == r) {
          position = b;
        }
      }
      table[256 * r + v] = position;
    }
  }
  return table;
}();

// The position of set bit r (from 0, lowest first) of a word with more than
// r set bits, without a branch (Vigna's broadword select): each byte gets
// the count of set bits up to and including it, the bytes whose count is at
// most r are those before the byte that holds the bit, and a table finds
// the bit in that byte.
constexpr std::int32_t SelectInWord(std::uint64_t x, std::int32_t r) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x80 * ones;
  std::uint64_t counts = x - ((x >> 1) & 0x5555555555555555ULL);
  counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
  counts = ((counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0FULL) * ones;
  // (r + 128) - count keeps its high bit exactly where count <= r; no byte borrows.
  const std::uint64_t atMost = ((static_cast<std::uint64_t>(r) * ones | highs) - counts) & highs;
  const auto place = static_cast<std::int32_t>((((atMost >> 7) * ones) >> 56) * 8);
  const auto rank = static_cast<std::uint32_t>(r) - static_cast<std::uint32_t>(((counts << 8) >> place) & 0xFF);
  return place + SelectInByte[256 * rank + ((x >> place) & 0xFF)];
}

// Whether the processor deposits bits (BMI2's pdep) in a few cycles: every
// one that has the instruction but the first two generations of AMD's Zen,
// which take hundreds.
bool DepositsFast() noexcept;

// The position of set bit r (from 0, lowest first) of a word with more than
// r set bits: by depositing the bit r into the word's set bits where the
// processor does that fast (deposit), else by SelectInWord. The instruction
// is written out, so that the code builds for any x86-64 processor.
QUORVAN_QUERY_INLINE std::int32_t SetBitAt(std::uint64_t x, std::int32_t r, bool deposit) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (deposit) {
    std::uint64_t bit = std::uint64_t{1} << r;
    asm("pdep %1, %0, %0" : "+r"(bit) : "r"(x));
    return std::countr_zero(bit);
  }
#else
  static_cast<void>(deposit);
#endif
  return SelectInWord(x, r);
}

// QueryUnit for a unit of the fast form, from its SizeMasks (masks: above
// 0, 0, then sizes 1 to L; counts of sizes 1 to L) and its sign bits x (bit
// first on of bits), by either construction, with the same groups and draws.
void QueryMasks(const std::uint64_t* masks, const std::int32_t* counts, const std::uint64_t* x, std::int32_t N,
                std::int32_t L, double target, bool uniform, tRandomState& random, QueryScratch& scratch,
                std::uint64_t* bits, std::int64_t first);

} // namespace quorvan::lab::detail
