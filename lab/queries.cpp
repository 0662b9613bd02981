#include "queries.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vector_clones.h"

namespace quorvan::lab {

namespace {

// Fills scratch.Order and scratch.Groups for one unit: the positions of its
// weights that are not 0, grouped by |w| from large to small, in each group
// first those whose input agrees in sign with the weight, then the others,
// each part by position. Parts are counted into buckets when there are no
// more of them than weights, else the positions are sorted.
void GroupBySize(const std::int32_t* w, const std::int32_t* x, std::int32_t N, std::int32_t L, QueryScratch& scratch) {
  auto& order = scratch.Order;
  auto& keys = scratch.Keys;
  auto& groups = scratch.Groups;
  order.resize(static_cast<std::size_t>(N));
  keys.resize(static_cast<std::size_t>(N));
  groups.clear();
  // Part 2*(L - |w|) holds the agreeing inputs of size |w|, the next part the
  // others; weights of size 0 fall in parts 2L and 2L + 1 and are dropped.
  for (std::int32_t j = 0; j < N; ++j) {
    keys[static_cast<std::size_t>(j)] = 2 * (L - std::abs(w[j])) + static_cast<std::int32_t>(w[j] * x[j] <= 0);
  }
  std::int32_t count = 0;
  if (L <= N) {
    auto& starts = scratch.Starts;
    starts.assign(2 * static_cast<std::size_t>(L) + 3, 0);
    for (const auto key : keys) {
      ++starts[static_cast<std::size_t>(key) + 1];
    }
    for (std::size_t k = 1; k < starts.size(); ++k) {
      starts[k] += starts[k - 1];
    }
    for (std::size_t part = 0; part < 2 * static_cast<std::size_t>(L); part += 2) {
      if (starts[part] != starts[part + 2]) {
        groups.push_back({L - static_cast<std::int32_t>(part / 2), starts[part], starts[part + 1], starts[part + 2]});
      }
    }
    for (std::int32_t j = 0; j < N; ++j) {
      order[static_cast<std::size_t>(starts[static_cast<std::size_t>(keys[static_cast<std::size_t>(j)])]++)] = j;
    }
    return;
  }
  auto& sorted = scratch.Sorted;
  sorted.clear();
  for (std::int32_t j = 0; j < N; ++j) {
    if (w[j] != 0) {
      sorted.push_back(std::int64_t{keys[static_cast<std::size_t>(j)]} << 32 | j);
    }
  }
  std::sort(sorted.begin(), sorted.end());
  for (const auto entry : sorted) {
    const auto j = static_cast<std::int32_t>(entry & 0xFFFFFFFF);
    const auto key = static_cast<std::int32_t>(entry >> 32);
    const std::int32_t size = L - key / 2;
    if (groups.empty() || groups.back().Size != size) {
      groups.push_back({size, count, count, count});
    }
    order[static_cast<std::size_t>(count++)] = j;
    auto& group = groups.back();
    group.End = count;
    group.Middle = key % 2 == 0 ? count : group.Middle;
  }
}

// Flips `flips` of the inputs at order[begin, end), chosen uniformly by a
// partial Fisher-Yates shuffle, one bounded draw per flip: flip(j) flips input j.
template <class Flip>
void FlipSome(std::vector<std::int32_t>& order, std::int32_t begin, std::int32_t end, std::int32_t flips,
              tRandomState& random, Flip flip) {
  for (std::int32_t k = 0; k < flips; ++k) {
    const std::int32_t pick = begin + k + DrawBelow(random, end - begin - k);
    std::swap(order[static_cast<std::size_t>(begin + k)], order[static_cast<std::size_t>(pick)]);
    flip(order[static_cast<std::size_t>(begin + k)]);
  }
}

} // namespace

namespace detail {

std::int32_t AgreeingCount(std::int32_t l, std::int32_t n, double wanted) noexcept {
  // The group sum l*(2c - n) is nearest to wanted around c = (wanted/l + n)/2.
  const double best = (wanted / l + n) / 2;
  const double below = std::clamp(std::floor(best), 0.0, static_cast<double>(n));
  const auto low = static_cast<std::int32_t>(below);
  const std::int32_t high = std::min(low + 1, n);
  const auto sumOf = [l, n](std::int32_t c) { return static_cast<double>(l) * (2.0 * c - n); };
  const double missLow = std::abs(wanted - sumOf(low));
  const double missHigh = std::abs(wanted - sumOf(high));
  if (missLow != missHigh) {
    return missLow < missHigh ? low : high;
  }
  return std::abs(sumOf(high)) < std::abs(sumOf(low)) ? high : low;
}

} // namespace detail

namespace {

// The count of agreeing inputs a group of n weights of size l is to have,
// by AgreeingCount, for the field sum target; adds the group's sum to sum.
std::int32_t Wanted(std::int32_t l, std::int32_t n, double target, double& sum) noexcept {
  const std::int32_t wanted = detail::AgreeingCount(l, n, target - sum);
  sum += static_cast<double>(l) * (2.0 * wanted - n);
  return wanted;
}

// Chooses the inputs x of one unit with weights w for the field sum target,
// by the rule of MakeQuery; flip(j) flips input j.
template <class Flip>
void QueryUnit(const std::int32_t* w, const std::int32_t* x, std::int32_t N, std::int32_t L, double target,
               tRandomState& random, QueryScratch& scratch, Flip flip) {
  GroupBySize(w, x, N, L, scratch);
  double sum = 0.0;
  for (const auto& group : scratch.Groups) {
    const std::int32_t agreeing = group.Middle - group.Begin;
    const std::int32_t wanted = Wanted(group.Size, group.End - group.Begin, target, sum);
    if (agreeing > wanted) {
      FlipSome(scratch.Order, group.Begin, group.Middle, agreeing - wanted, random, flip);
    } else if (agreeing < wanted) {
      FlipSome(scratch.Order, group.Middle, group.End, wanted - agreeing, random, flip);
    }
  }
}

// Words of one unit's bits: 64 a word, the last one's past N clear.
std::int32_t UnitWords(std::int32_t N) noexcept { return (N + 63) / 64; }

// The N sign bits of a unit from bit `first` of bits on, in words of their
// own (bits holds a spare word past its last).
void UnitBits(const std::uint64_t* bits, std::int64_t first, std::int32_t N, std::uint64_t* out) noexcept {
  const std::uint64_t* from = bits + first / 64;
  const auto shift = static_cast<std::int32_t>(first % 64);
  const std::int32_t words = UnitWords(N);
  for (std::int32_t w = 0; w < words; ++w) {
    out[w] = shift == 0 ? from[w] : (from[w] >> shift) | (from[w + 1] << (64 - shift));
  }
  if (N % 64 != 0) {
    out[words - 1] &= (std::uint64_t{1} << (N % 64)) - 1;
  }
}

// From a row of the fast form: a bit per weight above zero, and for each
// size l from 1 to L a bit per weight of that size, in sizes[(l - 1) * words ...].
// Bytes past N hold the weight 0: in no mask.
void RowMasks(const std::uint8_t* row, std::int32_t N, std::int32_t L, std::uint64_t* positive,
              std::uint64_t* sizes) noexcept {
  const std::int32_t words = UnitWords(N);
  const std::int32_t stride = PackedStride(N);
#if defined(__SSE2__)
  // A word of each mask at a time, from up to four 16-byte pieces of the row.
  const __m128i zero = _mm_set1_epi8(static_cast<char>(PackedWeight(0)));
  for (std::int32_t w = 0; w < words; ++w) {
    const std::int32_t pieces = std::min(4, (stride - 64 * w) / 16);
    __m128i size[4];
    std::uint64_t above = 0;
    for (std::int32_t p = 0; p < pieces; ++p) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * w + 16 * p));
      size[p] = _mm_or_si128(_mm_subs_epu8(bytes, zero), _mm_subs_epu8(zero, bytes));
      const __m128i up = _mm_cmpgt_epi8(_mm_xor_si128(bytes, zero), _mm_setzero_si128());
      above |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(up))} << (16 * p);
    }
    positive[w] = above;
    for (std::int32_t l = 1; l <= L; ++l) {
      const __m128i wanted = _mm_set1_epi8(static_cast<char>(l));
      std::uint64_t of = 0;
      for (std::int32_t p = 0; p < pieces; ++p) {
        of |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(size[p], wanted)))} << (16 * p);
      }
      sizes[static_cast<std::ptrdiff_t>(l - 1) * words + w] = of;
    }
  }
#else
  std::fill_n(positive, words, 0);
  std::fill_n(sizes, static_cast<std::ptrdiff_t>(L) * words, 0);
  for (std::int32_t j = 0; j < stride; ++j) {
    const std::int32_t w = UnpackedWeight(row[j]);
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    positive[j / 64] |= w > 0 ? bit : 0;
    if (w != 0) {
      sizes[static_cast<std::ptrdiff_t>(std::abs(w) - 1) * words + j / 64] |= bit;
    }
  }
#endif
}

// The position of set bit r of each byte value v (from 0, lowest first), at
// SelectInByte[256 * r + v]; 8 where v has no set bit r.
constexpr auto SelectInByte = [] {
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

// The position of set bit `index` (from 0, lowest first) of words whose set
// bits before word w number before[w].
std::int32_t SelectBit(const std::uint64_t* words, const std::int32_t* before, std::int32_t count,
                       std::int32_t index) noexcept {
  // The word is the last whose count before it is at most index, counted
  // without a branch: a scan's exit would be mispredicted on every call.
  std::int32_t w = 0;
  for (std::int32_t v = 1; v < count; ++v) {
    w += static_cast<std::int32_t>(before[v] <= index);
  }
  return 64 * w + SelectInWord(words[w], index - before[w]);
}

// Flips `flips` of the inputs whose bits are set in part (count words, their
// set bits before word w numbering before[w], size in all), chosen as
// FlipSome chooses them from the part's positions in order, without listing
// them all: scratch.Slots[i] holds the position that entry i of the shuffle
// holds once it moved, -1 for one that has not (as every slot is between
// calls); the others are the part's set bits, the first `flips` of them
// listed in scratch.Order. Flips input j by flipping bit first + j of bits.
void FlipSomeOfPart(const std::uint64_t* part, const std::int32_t* before, std::int32_t count, std::int32_t size,
                    std::int32_t flips, tRandomState& random, QueryScratch& scratch, std::uint64_t* bits,
                    std::int64_t first) {
  auto& slots = scratch.Slots;
  auto& firsts = scratch.Order;
  auto& moved = scratch.Moved;
  if (slots.size() < static_cast<std::size_t>(size)) {
    slots.resize(static_cast<std::size_t>(size), -1);
  }
  firsts.clear();
  moved.clear();
  for (std::int32_t w = 0, need = flips; w < count && need > 0; ++w) {
    for (std::uint64_t m = part[w]; m != 0 && need > 0; m &= m - 1, --need) {
      firsts.push_back(64 * w + std::countr_zero(m));
    }
  }
  for (std::int32_t k = 0; k < flips; ++k) {
    // Entry k is not read again; entry pick takes its position.
    const std::int32_t pick = k + DrawBelow(random, size - k);
    const std::int32_t atPick = slots[static_cast<std::size_t>(pick)];
    const std::int32_t j = atPick >= 0 ? atPick : SelectBit(part, before, count, pick);
    const std::int32_t atK = slots[static_cast<std::size_t>(k)];
    slots[static_cast<std::size_t>(pick)] = atK >= 0 ? atK : firsts[static_cast<std::size_t>(k)];
    moved.push_back(pick);
    bits[(first + j) / 64] ^= std::uint64_t{1} << ((first + j) % 64);
  }
  for (const std::int32_t index : moved) {
    slots[static_cast<std::size_t>(index)] = -1;
  }
}

// QueryUnit for a row of the fast form and the unit's sign bits x (bit first
// on of bits), with the same groups and draws: the groups and their parts
// come from the row's masks. Built for AVX2 and the baseline, so that
// popcount is an instruction where the processor has one.
QUORVAN_VECTOR_CLONES void QueryRow(const std::uint8_t* row, const std::uint64_t* x, std::int32_t N, std::int32_t L,
                                    double target, tRandomState& random, QueryScratch& scratch, std::uint64_t* bits,
                                    std::int64_t first) {
  const std::int32_t words = UnitWords(N);
  auto& masks = scratch.Masks;
  masks.resize(static_cast<std::size_t>(L + 2) * static_cast<std::size_t>(words));
  std::uint64_t* positive = masks.data();
  std::uint64_t* part = positive + words;
  std::uint64_t* sizes = part + words;
  RowMasks(row, N, L, positive, sizes);
  scratch.Before.resize(static_cast<std::size_t>(words));
  std::int32_t* before = scratch.Before.data();
  double sum = 0.0;
  for (std::int32_t l = L; l >= 1; --l) {
    const std::uint64_t* size = sizes + static_cast<std::ptrdiff_t>(l - 1) * words;
    std::int32_t n = 0;
    std::int32_t agreeing = 0;
    for (std::int32_t w = 0; w < words; ++w) {
      n += std::popcount(size[w]);
      agreeing += std::popcount(size[w] & ~(positive[w] ^ x[w]));
    }
    if (n == 0) {
      continue;
    }
    const std::int32_t wanted = Wanted(l, n, target, sum);
    if (wanted == agreeing) {
      continue;
    }
    // The agreeing inputs flip when there are too many of them, else the others.
    const std::uint64_t agree = agreeing > wanted ? ~std::uint64_t{0} : 0;
    std::int32_t counted = 0;
    for (std::int32_t w = 0; w < words; ++w) {
      part[w] = size[w] & (positive[w] ^ x[w] ^ agree);
      before[w] = counted;
      counted += std::popcount(part[w]);
    }
    FlipSomeOfPart(part, before, words, counted, std::abs(agreeing - wanted), random, scratch, bits, first);
  }
}

// The wanted field sum of a unit: s*H*sqrt(N) for a random sign s, one two-valued draw.
double DrawTarget(double scale, tRandomState& random) noexcept { return DrawBelow(random, 2) == 0 ? -scale : scale; }

} // namespace

void MakeQuery(const tTPM& machine, double field, tInputVector& input, tRandomState& random, QueryScratch& scratch) {
  const std::int32_t K = machine.K;
  const std::int32_t N = machine.N;
  input.Values.resize(static_cast<std::size_t>(K) * static_cast<std::size_t>(N));
  DrawSigns(random, input.Values.data(), K * N);
  const double scale = field * std::sqrt(static_cast<double>(N));
  for (std::int32_t i = 0; i < K; ++i) {
    const double target = DrawTarget(scale, random);
    std::int32_t* x = input.Values.data() + static_cast<std::ptrdiff_t>(i) * N;
    QueryUnit(machine.Weights.data() + static_cast<std::ptrdiff_t>(i) * N, x, N, machine.L, target, random, scratch,
              [x](std::int32_t j) { x[j] = -x[j]; });
  }
}

void QuerySource::MakeInput(std::int64_t iteration, const tWeightRows& a, const tWeightRows& b, std::uint64_t* bits,
                            tRandomState& random) {
  const tWeightRows& maker = iteration % 2 == 1 ? a : b;
  const std::int32_t K = maker.K;
  const std::int32_t N = maker.N;
  DrawSignBits(random, bits, K * N);
  unitBits_.resize(static_cast<std::size_t>(UnitWords(N)));
  if (maker.Packed == nullptr) {
    weights_.resize(static_cast<std::size_t>(N));
    signs_.resize(static_cast<std::size_t>(N));
  }
  const double scale = Field * std::sqrt(static_cast<double>(N));
  for (std::int32_t i = 0; i < K; ++i) {
    const double target = DrawTarget(scale, random);
    const std::int64_t first = std::int64_t{i} * N;
    UnitBits(bits, first, N, unitBits_.data());
    if (maker.Packed != nullptr) {
      QueryRow(maker.Packed + static_cast<std::ptrdiff_t>(i) * PackedStride(N), unitBits_.data(), N, maker.L, target,
               random, scratch_, bits, first);
    } else {
      maker.Unit(i, weights_.data());
      SpreadSignBits(unitBits_.data(), N, signs_.data());
      QueryUnit(weights_.data(), signs_.data(), N, maker.L, target, random, scratch_,
                [bits, first](std::int32_t j) { bits[(first + j) / 64] ^= std::uint64_t{1} << ((first + j) % 64); });
    }
  }
}

} // namespace quorvan::lab
