#include "queries.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vector_clones.h"

// Always inlined, so that it takes the instruction set of each version of its caller.
#define QUORVAN_QUERY_INLINE __attribute__((always_inline)) inline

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

// AgreeingCount, inline so that the chain of a unit's sums can run
// alongside the flips of its groups.
QUORVAN_QUERY_INLINE std::int32_t NearestCount(std::int32_t l, std::int32_t n, double wanted) noexcept {
  // The group sum l*(2c - n) is nearest to wanted around c = (wanted/l + n)/2.
  // Clamped first, it is cut to an integer as floor would: a call to floor
  // costs more than the rest where the processor has no rounding instruction.
  const double best = std::clamp((wanted / l + n) / 2, 0.0, static_cast<double>(n));
  const auto low = static_cast<std::int32_t>(best);
  const std::int32_t high = std::min(low + 1, n);
  const auto sumOf = [l, n](std::int32_t c) { return static_cast<double>(l) * (2.0 * c - n); };
  const double missLow = std::abs(wanted - sumOf(low));
  const double missHigh = std::abs(wanted - sumOf(high));
  if (missLow != missHigh) {
    return missLow < missHigh ? low : high;
  }
  return std::abs(sumOf(high)) < std::abs(sumOf(low)) ? high : low;
}

// The count of agreeing inputs a group of n weights of size l is to have,
// by AgreeingCount, for the field sum target; adds the group's sum to sum.
QUORVAN_QUERY_INLINE std::int32_t Wanted(std::int32_t l, std::int32_t n, double target, double& sum) noexcept {
  const std::int32_t wanted = NearestCount(l, n, target - sum);
  sum += static_cast<double>(l) * (2.0 * wanted - n);
  return wanted;
}

} // namespace

namespace detail {

std::int32_t AgreeingCount(std::int32_t l, std::int32_t n, double wanted) noexcept {
  return NearestCount(l, n, wanted);
}

} // namespace detail

namespace {

// Chooses the inputs x of one unit with weights w for the field sum target,
// by the rule of MakeQuery; flip(j) flips input j.
// A uniform draw from [0, 1): the top 53 bits of a word.
long double DrawUnit(tRandomState& random) noexcept {
  return static_cast<long double>(NextWord(random) >> 11) * 0x1p-53L;
}

// The entry of weights[0..count) that a uniform draw picks with chances in
// proportion to them (their sum above 0); one draw.
std::int32_t DrawWeighted(const long double* weights, std::int32_t count, tRandomState& random) noexcept {
  long double total = 0;
  for (std::int32_t c = 0; c < count; ++c) {
    total += weights[c];
  }
  const long double mark = DrawUnit(random) * total;
  long double below = 0;
  std::int32_t last = 0;
  for (std::int32_t c = 0; c < count; ++c) {
    if (weights[c] > 0) {
      last = c;
      below += weights[c];
      if (mark < below) {
        return c;
      }
    }
  }
  return last; // where rounding leaves the mark at the sum
}

// The uniform construction's counts. A unit's groups (from the largest size
// down, n_g weights of size l_g) give the field sum 2Q - M, where Q is the
// sum of l_g*c_g over the groups' agreeing counts c_g and M that of l_g*n_g;
// the inputs with a given Q number W(Q) = the coefficient of z^Q in the
// product of (1 + z^l_g)^n_g. Layer g of scratch.Ways holds W over the
// groups from the smallest up to group g, scaled so that its largest is 1
// (Q from 0 to the sum of their l*n), layer 0 the groups past the last: W = 1 at 0.
void BuildWays(const std::vector<QueryGroup>& groups, QueryScratch& scratch) {
  auto& ways = scratch.Ways;
  auto& starts = scratch.WayStarts;
  auto& binomials = scratch.Binomials;
  const auto count = static_cast<std::int32_t>(groups.size());
  starts.assign(1, 0);
  ways.assign(1, 1.0L);
  std::int64_t most = 0; // the largest Q of the layer below
  for (std::int32_t g = count - 1; g >= 0; --g) {
    const std::int32_t l = groups[static_cast<std::size_t>(g)].Size;
    const std::int32_t n = groups[static_cast<std::size_t>(g)].End - groups[static_cast<std::size_t>(g)].Begin;
    // C(n, c) over C(n, n div 2), from the middle out, so that none overflows.
    binomials.assign(static_cast<std::size_t>(n) + 1, 0.0L);
    binomials[static_cast<std::size_t>(n / 2)] = 1.0L;
    for (std::int32_t c = n / 2; c < n; ++c) {
      binomials[static_cast<std::size_t>(c) + 1] =
          binomials[static_cast<std::size_t>(c)] * static_cast<long double>(n - c) / static_cast<long double>(c + 1);
    }
    for (std::int32_t c = n / 2; c > 0; --c) {
      binomials[static_cast<std::size_t>(c) - 1] =
          binomials[static_cast<std::size_t>(c)] * static_cast<long double>(c) / static_cast<long double>(n - c + 1);
    }
    const std::int64_t below = starts.back();
    const std::int64_t top = most + std::int64_t{l} * n;
    starts.push_back(static_cast<std::int64_t>(ways.size()));
    ways.resize(ways.size() + static_cast<std::size_t>(top) + 1, 0.0L);
    long double* layer = ways.data() + starts.back();
    const long double* under = ways.data() + below;
    // Each count adds its binomial times the layer below, shifted by l*c:
    // sums that do not wait on each other, in the order of c for every Q.
    for (std::int32_t c = 0; c <= n; ++c) {
      const long double binomial = binomials[static_cast<std::size_t>(c)];
      long double* shifted = layer + std::int64_t{l} * c;
      for (std::int64_t q = 0; q <= most; ++q) {
        shifted[q] += binomial * under[q];
      }
    }
    const long double largest = *std::max_element(layer, layer + top + 1);
    for (std::int64_t q = 0; q <= top; ++q) {
      layer[q] /= largest;
    }
    most = top;
  }
}

// Draws the agreeing count of each of a unit's groups for the field sum
// target by the uniform construction: first Q among those whose field sum
// 2Q - M is nearest the target (one draw, weighted by W, when two are
// equally near), then for each group from the largest down its count c with
// chances in proportion to C(n, c) * W(Q - l*c) of the groups below (one
// draw each), into scratch.Wanted.
void DrawUniformCounts(const std::vector<QueryGroup>& groups, double target, tRandomState& random,
                       QueryScratch& scratch) {
  BuildWays(groups, scratch);
  const auto count = static_cast<std::int32_t>(groups.size());
  const long double* top = scratch.Ways.data() + scratch.WayStarts.back();
  const std::int64_t most = static_cast<std::int64_t>(scratch.Ways.size()) - scratch.WayStarts.back() - 1;
  std::int64_t nearest[2] = {-1, -1};
  double miss = 0;
  for (std::int64_t q = 0; q <= most; ++q) {
    const double gap = std::abs(static_cast<double>(2 * q - most) - target);
    if (top[q] > 0 && (nearest[0] < 0 || gap < miss)) {
      nearest[0] = q;
      nearest[1] = -1;
      miss = gap;
    } else if (top[q] > 0 && gap == miss) {
      nearest[1] = q;
    }
  }
  std::int64_t q = nearest[0];
  if (nearest[1] >= 0) {
    const long double both[2] = {top[nearest[0]], top[nearest[1]]};
    q = nearest[DrawWeighted(both, 2, random)];
  }
  auto& wanted = scratch.Wanted;
  auto& chances = scratch.Binomials;
  wanted.assign(static_cast<std::size_t>(count), 0);
  for (std::int32_t g = 0; g < count; ++g) {
    const std::int32_t l = groups[static_cast<std::size_t>(g)].Size;
    const std::int32_t n = groups[static_cast<std::size_t>(g)].End - groups[static_cast<std::size_t>(g)].Begin;
    // The layer of the groups below g, and the largest Q it holds.
    const std::size_t layer = static_cast<std::size_t>(count - 1 - g);
    const long double* under = scratch.Ways.data() + scratch.WayStarts[layer];
    const std::int64_t below = (layer + 1 < scratch.WayStarts.size() ? scratch.WayStarts[layer + 1]
                                                                     : static_cast<std::int64_t>(scratch.Ways.size())) -
                               scratch.WayStarts[layer] - 1;
    chances.assign(static_cast<std::size_t>(n) + 1, 0.0L);
    long double binomial = 1;
    for (std::int32_t c = 0; c <= n; ++c) {
      const std::int64_t rest = q - std::int64_t{l} * c;
      chances[static_cast<std::size_t>(c)] = rest >= 0 && rest <= below ? binomial * under[rest] : 0.0L;
      binomial = binomial * static_cast<long double>(n - c) / static_cast<long double>(c + 1);
    }
    const std::int32_t c = DrawWeighted(chances.data(), n + 1, random);
    wanted[static_cast<std::size_t>(g)] = c;
    q -= std::int64_t{l} * c;
  }
}

template <class Flip>
void QueryUnit(const std::int32_t* w, const std::int32_t* x, std::int32_t N, std::int32_t L, double target,
               bool uniform, tRandomState& random, QueryScratch& scratch, Flip flip) {
  GroupBySize(w, x, N, L, scratch);
  if (uniform) {
    DrawUniformCounts(scratch.Groups, target, random, scratch);
  }
  double sum = 0.0;
  for (std::size_t g = 0; g < scratch.Groups.size(); ++g) {
    const QueryGroup& group = scratch.Groups[g];
    const std::int32_t agreeing = group.Middle - group.Begin;
    const std::int32_t wanted = uniform ? scratch.Wanted[g] : Wanted(group.Size, group.End - group.Begin, target, sum);
    if (agreeing > wanted) {
      FlipSome(scratch.Order, group.Begin, group.Middle, agreeing - wanted, random, flip);
    } else if (agreeing < wanted) {
      FlipSome(scratch.Order, group.Middle, group.End, wanted - agreeing, random, flip);
    }
  }
}

// Words of one unit's bits: 64 a word, the last one's past N clear.
std::int32_t UnitWords(std::int32_t N) noexcept { return (N + 63) / 64; }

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

// The N sign bits of a unit from bit `first` of bits on, in words of their
// own (bits holds a spare word past its last).
void UnitBits(const std::uint64_t* bits, std::int64_t first, std::int32_t N, std::uint64_t* out) noexcept {
  const std::int32_t words = UnitWords(N);
  for (std::int32_t w = 0; w < words; ++w) {
    out[w] = UnitWord(bits, first, w);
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

// Whether the processor deposits bits (BMI2's pdep) in a few cycles: every
// one that has the instruction but the first two generations of AMD's Zen,
// which take hundreds.
bool DepositsFast() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool fast =
      __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_is("znver1") == 0 && __builtin_cpu_is("znver2") == 0;
  return fast;
#else
  return false;
#endif
}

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

// The counts of weights of each size l from 1 to L, from the masks of each size.
QUORVAN_QUERY_INLINE void CountSizes(const std::uint64_t* sizes, std::int32_t words, std::int32_t L,
                                     std::int32_t* counts) noexcept {
  for (std::int32_t l = 0; l < L; ++l) {
    std::int32_t n = 0;
    for (std::int32_t w = 0; w < words; ++w) {
      n += std::popcount(sizes[static_cast<std::ptrdiff_t>(l) * words + w]);
    }
    counts[l] = n;
  }
}

// QueryUnit for a unit of the fast form, from its SizeMasks (masks: above
// 0, 0, then sizes 1 to L; counts of sizes 1 to L) and its sign bits x (bit
// first on of bits), with the same groups and draws. Built for AVX2 and the
// baseline, so that popcount is an instruction where the processor has one.
QUORVAN_VECTOR_CLONES void QueryMasks(const std::uint64_t* masks, const std::int32_t* counts, const std::uint64_t* x,
                                      std::int32_t N, std::int32_t L, double target, tRandomState& random,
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
  const bool deposit = DepositsFast();
  double sum = 0.0;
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
    const std::int32_t wanted = Wanted(l, n, target, sum);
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

// The SizeMasks of one row of the fast form: masks, then counts.
QUORVAN_VECTOR_CLONES void UnitSizeMasks(const std::uint8_t* row, std::int32_t N, std::int32_t L, std::uint64_t* masks,
                                         std::int32_t* counts) noexcept {
  const std::int32_t words = UnitWords(N);
  std::uint64_t* zero = masks + words;
  std::uint64_t* sizes = zero + words;
  RowMasks(row, N, L, masks, sizes);
  CountSizes(sizes, words, L, counts);
  for (std::int32_t w = 0; w < words; ++w) {
    std::uint64_t nonzero = 0;
    for (std::int32_t l = 0; l < L; ++l) {
      nonzero |= sizes[static_cast<std::ptrdiff_t>(l) * words + w];
    }
    zero[w] = InsideUnit(N, w) & ~nonzero;
  }
}

// Words of a unit's SizeMasks.
std::ptrdiff_t UnitMaskWords(std::int32_t N, std::int32_t L) noexcept {
  return static_cast<std::ptrdiff_t>(L + 2) * UnitWords(N);
}

// The wanted field sum of a unit: s*H*sqrt(N) for a random sign s, one two-valued draw.
double DrawTarget(double scale, tRandomState& random) noexcept { return DrawBelow(random, 2) == 0 ? -scale : scale; }

} // namespace

namespace detail {

std::int32_t SetBitOf(std::uint64_t word, std::int32_t r, bool deposit) noexcept {
  return SetBitAt(word, r, deposit && DepositsFast());
}

void BuildSizeMasks(const tWeightRows& rows, SizeMasks& masks) {
  masks.K = rows.K;
  masks.N = rows.N;
  masks.L = rows.L;
  const std::ptrdiff_t unitWords = UnitMaskWords(rows.N, rows.L);
  masks.Masks.resize(static_cast<std::size_t>(rows.K * unitWords));
  masks.Counts.resize(static_cast<std::size_t>(rows.K) * static_cast<std::size_t>(rows.L));
  for (std::int32_t i = 0; i < rows.K; ++i) {
    UnitSizeMasks(rows.Packed + static_cast<std::ptrdiff_t>(i) * PackedStride(rows.N), rows.N, rows.L,
                  masks.Masks.data() + i * unitWords, masks.Counts.data() + static_cast<std::ptrdiff_t>(i) * rows.L);
  }
  masks.Current = true;
}

QUORVAN_VECTOR_CLONES void MoveSizeMasks(SizeMasks& masks, std::int32_t i, const std::uint64_t* bits,
                                         std::int64_t first, std::int32_t step) noexcept {
  const std::int32_t N = masks.N;
  const std::int32_t L = masks.L;
  const std::int32_t words = UnitWords(N);
  std::uint64_t* positive = masks.Masks.data() + i * UnitMaskWords(N, L);
  std::uint64_t* zeros = positive + words;
  std::uint64_t* sizes = zeros + words;
  std::int32_t* counts = masks.Counts.data() + static_cast<std::ptrdiff_t>(i) * L;
  std::fill_n(counts, L, 0);
  const std::uint64_t down = step > 0 ? 0 : ~std::uint64_t{0};
  for (std::int32_t w = 0; w < words; ++w) {
    // The weights that go up, and those of 0 and of other sizes among the unit's N.
    const std::uint64_t up = UnitWord(bits, first, w) ^ down;
    const std::uint64_t above = positive[w];
    const std::uint64_t zero = zeros[w];
    const std::uint64_t nonzero = InsideUnit(N, w) & ~zero;
    const std::uint64_t sizeOne = sizes[w];
    // The weights that grow in size: those that move away from 0, and those at 0.
    const std::uint64_t out = (above & up) | (nonzero & ~above & ~up) | zero;
    // Size l takes the weights of size l - 1 that grow and those of l + 1
    // that shrink; L keeps those that would grow past it.
    std::uint64_t smaller = zero;
    for (std::int32_t l = 1; l <= L; ++l) {
      std::uint64_t& mask = sizes[static_cast<std::ptrdiff_t>(l - 1) * words + w];
      const std::uint64_t now = mask;
      const std::uint64_t kept = l < L ? sizes[static_cast<std::ptrdiff_t>(l) * words + w] & ~out : now & out;
      mask = (smaller & out) | kept;
      counts[l - 1] += std::popcount(mask);
      smaller = now;
    }
    // A weight of 1 going down leaves the positive ones; one of 0 going up
    // joins them. The weights of 1 that shrink reach 0.
    positive[w] = (above & ~(sizeOne & ~up)) | (zero & up);
    zeros[w] = sizeOne & ~out;
  }
}

} // namespace detail

void MakeQuery(const tTPM& machine, double field, tInputVector& input, tRandomState& random, QueryScratch& scratch,
               bool uniform) {
  const std::int32_t K = machine.K;
  const std::int32_t N = machine.N;
  input.Values.resize(static_cast<std::size_t>(K) * static_cast<std::size_t>(N));
  DrawSigns(random, input.Values.data(), K * N);
  const double scale = field * std::sqrt(static_cast<double>(N));
  for (std::int32_t i = 0; i < K; ++i) {
    const double target = DrawTarget(scale, random);
    std::int32_t* x = input.Values.data() + static_cast<std::ptrdiff_t>(i) * N;
    QueryUnit(machine.Weights.data() + static_cast<std::ptrdiff_t>(i) * N, x, N, machine.L, target, uniform, random,
              scratch, [x](std::int32_t j) { x[j] = -x[j]; });
  }
}

void QuerySource::MakeInput(std::int64_t iteration, const tWeightRows& a, const tWeightRows& b, std::uint64_t* bits,
                            tRandomState& random) {
  if (iteration == 1) { // a new run: neither machine's masks are its weights
    kept_[0].Current = false;
    kept_[1].Current = false;
  }
  const auto machine = static_cast<std::size_t>(iteration % 2 == 1 ? 0 : 1);
  const tWeightRows& maker = machine == 0 ? a : b;
  const std::int32_t K = maker.K;
  const std::int32_t N = maker.N;
  const std::int32_t L = maker.L;
  DrawSignBits(random, bits, K * N);
  unitBits_.resize(static_cast<std::size_t>(UnitWords(N)));
  SizeMasks& kept = kept_[machine];
  // The uniform construction works on the unit's weights as the records
  // hold them: the work of its counts outweighs any other.
  const bool rows = maker.Packed != nullptr && !Uniform;
  if (rows && scratch_.Slots.size() < static_cast<std::size_t>(N)) {
    // A part holds at most N inputs, and flips at most all of them.
    scratch_.Slots.resize(static_cast<std::size_t>(N), -1);
    scratch_.Order.resize(static_cast<std::size_t>(N));
    scratch_.Moved.resize(static_cast<std::size_t>(N));
  }
  if (rows && L <= MostKeptSize) {
    if (!kept.Current) {
      detail::BuildSizeMasks(maker, kept);
    }
  } else if (rows) {
    scratch_.Masks.resize(static_cast<std::size_t>(UnitMaskWords(N, L)));
    scratch_.Counts.resize(static_cast<std::size_t>(L));
  } else {
    weights_.resize(static_cast<std::size_t>(N));
    signs_.resize(static_cast<std::size_t>(N));
  }
  const double scale = Field * std::sqrt(static_cast<double>(N));
  for (std::int32_t i = 0; i < K; ++i) {
    const double target = DrawTarget(scale, random);
    const std::int64_t first = std::int64_t{i} * N;
    UnitBits(bits, first, N, unitBits_.data());
    if (kept.Current) {
      QueryMasks(kept.Masks.data() + i * UnitMaskWords(N, L), kept.Counts.data() + static_cast<std::ptrdiff_t>(i) * L,
                 unitBits_.data(), N, L, target, random, scratch_, bits, first);
    } else if (rows) {
      UnitSizeMasks(maker.Packed + static_cast<std::ptrdiff_t>(i) * PackedStride(N), N, L, scratch_.Masks.data(),
                    scratch_.Counts.data());
      QueryMasks(scratch_.Masks.data(), scratch_.Counts.data(), unitBits_.data(), N, L, target, random, scratch_, bits,
                 first);
    } else {
      maker.Unit(i, weights_.data());
      SpreadSignBits(unitBits_.data(), N, signs_.data());
      QueryUnit(weights_.data(), signs_.data(), N, maker.L, target, Uniform, random, scratch_,
                [bits, first](std::int32_t j) { bits[(first + j) / 64] ^= std::uint64_t{1} << ((first + j) % 64); });
    }
  }
}

void QuerySource::Learned(const tLearnedStep& step) noexcept {
  const std::int32_t by = LearnerStep(step.Rule, step.Tau);
  for (std::size_t machine = 0; machine < kept_.size(); ++machine) {
    SizeMasks& kept = kept_[machine];
    const std::int32_t* sigma = machine == 0 ? step.SigmaA : step.SigmaB;
    for (std::int32_t i = 0; kept.Current && i < kept.K; ++i) {
      if (sigma[i] == step.Tau) {
        detail::MoveSizeMasks(kept, i, step.Bits, std::int64_t{i} * kept.N, by);
      }
    }
  }
}

} // namespace quorvan::lab
