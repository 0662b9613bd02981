#include <limits>

#include "queries_greedy.h"
#include "queries_masks.h"

#include "vector_clones.h"

namespace quorvan::lab::detail {

namespace {

// Entries of the counts of set bits before each of count words: a multiple of 8.
constexpr std::int32_t BeforeWords(std::int32_t count) noexcept { return (count + 7) / 8 * 8; }

// The position of set bit `index` (from 0, lowest first) of words whose set
// bits before word w number before[w], for w below count rounded up to a
// multiple of 8 (BeforeWords), those past count above every index.
QUORVAN_QUERY_INLINE std::int32_t SelectBit(const std::uint64_t* words, const std::int32_t* before, std::int32_t count,
                                            std::int32_t index, bool deposit) noexcept {
  // The word is the last whose count before it is at most index, counted
  // without a branch (a scan's exit would be mispredicted on every call),
  // eight words at a time.
  std::int32_t w = -1;
  for (std::int32_t v = 0; v < BeforeWords(count); ++v) {
    w += static_cast<std::int32_t>(before[v] <= index);
  }
  return 64 * w + SetBitAt(words[w], index - before[w], deposit);
}

// Flips `flips` of the inputs whose bits are set in part (count words, their
// set bits before word w numbering before[w], size in all), chosen as
// FlipSome chooses them from the part's positions in order, without listing
// them all: scratch.Slots[i] holds the position that entry i of the shuffle
// holds once it moved, -1 for one that has not (as every slot is between
// calls); the others are the part's set bits, the first `flips` of them
// listed in scratch.Order (Slots, Order and Moved hold size entries).
// Flips input j by flipping bit first + j of bits.
QUORVAN_QUERY_INLINE void FlipSomeOfPart(const std::uint64_t* part, const std::int32_t* before, std::int32_t count,
                                         std::int32_t size, std::int32_t flips, tRandomState& random,
                                         QueryScratch& scratch, std::uint64_t* bits, std::int64_t first, bool deposit) {
  std::int32_t* slots = scratch.Slots.data();
  std::int32_t* firsts = scratch.Order.data();
  std::int32_t* moved = scratch.Moved.data();
  for (std::int32_t w = 0, listed = 0; w < count && listed < flips; ++w) {
    for (std::uint64_t m = part[w]; m != 0 && listed < flips; m &= m - 1) {
      firsts[listed++] = 64 * w + std::countr_zero(m);
    }
  }
  // The generator runs on a copy: the input's words could alias its state.
  tRandomState local = random;
  for (std::int32_t k = 0; k < flips; ++k) {
    // Entry k is not read again; entry pick takes its position.
    const std::int32_t pick = k + DrawBelow(local, size - k);
    const std::int32_t atPick = slots[pick];
    const std::int32_t j = atPick >= 0 ? atPick : SelectBit(part, before, count, pick, deposit);
    const std::int32_t atK = slots[k];
    slots[pick] = atK >= 0 ? atK : firsts[k];
    moved[k] = pick;
    const auto at = static_cast<std::uint64_t>(first + j);
    bits[at / 64] ^= std::uint64_t{1} << (at % 64);
  }
  random = local;
  for (std::int32_t k = 0; k < flips; ++k) {
    slots[moved[k]] = -1;
  }
}

} // namespace

// Built for AVX2 and the baseline, so that popcount is an instruction where
// the processor has one.
QUORVAN_VECTOR_CLONES void QueryMasks(const std::uint64_t* masks, const std::int32_t* counts, const std::uint64_t* x,
                                      std::int32_t N, std::int32_t L, double target, bool uniform, tRandomState& random,
                                      QueryScratch& scratch, std::uint64_t* bits, std::int64_t first) {
  const std::int32_t words = UnitWords(N);
  const std::uint64_t* positive = masks;
  const std::uint64_t* sizes = masks + 2 * words;
  scratch.Work.resize(2 * static_cast<std::size_t>(words));
  std::uint64_t* agree = scratch.Work.data();
  std::uint64_t* part = agree + words;
  scratch.Before.resize(static_cast<std::size_t>(BeforeWords(words)));
  std::int32_t* before = scratch.Before.data();
  std::fill(before + words, before + BeforeWords(words), std::numeric_limits<std::int32_t>::max());
  for (std::int32_t w = 0; w < words; ++w) {
    agree[w] = ~(positive[w] ^ x[w]);
  }
  if (uniform) {
    // The groups as QueryUnit finds them; the uniform counts read only their sizes.
    scratch.Groups.clear();
    for (std::int32_t l = L; l >= 1; --l) {
      if (counts[l - 1] > 0) {
        scratch.Groups.push_back({l, 0, 0, counts[l - 1]});
      }
    }
    DrawUniformCounts(scratch.Groups, target, random, scratch);
  }
  const bool deposit = DepositsFast();
  double sum = 0.0;
  std::size_t group = 0;
  for (std::int32_t l = L; l >= 1; --l) {
    const std::int32_t n = counts[l - 1];
    if (n == 0) {
      continue;
    }
    const std::uint64_t* size = sizes + static_cast<std::ptrdiff_t>(l - 1) * words;
    std::int32_t agreeing = 0;
    for (std::int32_t w = 0; w < words; ++w) {
      agreeing += std::popcount(size[w] & agree[w]);
    }
    const std::int32_t wanted = uniform ? scratch.Wanted[group++] : Wanted(l, n, target, sum);
    if (wanted == agreeing) {
      continue;
    }
    // The agreeing inputs flip when there are too many of them, else the others.
    const std::uint64_t others = agreeing > wanted ? 0 : ~std::uint64_t{0};
    std::int32_t counted = 0;
    for (std::int32_t w = 0; w < words; ++w) {
      part[w] = size[w] & (agree[w] ^ others);
      before[w] = counted;
      counted += std::popcount(part[w]);
    }
    FlipSomeOfPart(part, before, words, counted, std::abs(agreeing - wanted), random, scratch, bits, first, deposit);
  }
}

} // namespace quorvan::lab::detail
