#include "queries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "vector_clones.h"

namespace quorvan::lab::detail {

namespace {

// A uniform draw from [0, 1): the top 53 bits of a word.
long double DrawUnit(tRandomState& random) noexcept {
  return static_cast<long double>(NextWord(random) >> 11) * 0x1p-53L;
}

// The entry of weights[first..last] that a uniform draw picks with chances in
// proportion to them (their sum, total, above 0); one draw.
std::int32_t DrawWeightedIn(const long double* weights, std::int32_t first, std::int32_t last, long double total,
                            tRandomState& random) noexcept {
  const long double mark = DrawUnit(random) * total;
  long double below = 0;
  std::int32_t picked = first;
  for (std::int32_t c = first; c <= last; ++c) {
    if (weights[c] > 0) {
      picked = c;
      below += weights[c];
      if (mark < below) {
        return c;
      }
    }
  }
  return picked; // where rounding leaves the mark at the sum
}

// The same of weights[0..count).
std::int32_t DrawWeighted(const long double* weights, std::int32_t count, tRandomState& random) noexcept {
  long double total = 0;
  for (std::int32_t c = 0; c < count; ++c) {
    total += weights[c];
  }
  return DrawWeightedIn(weights, 0, count - 1, total, random);
}

// C(n, c) over C(n, n div 2) for c from 0 to n into out, from the middle
// out, so that none overflows.
void MiddleBinomials(std::int32_t n, long double* out) noexcept {
  std::fill_n(out, n + 1, 0.0L);
  out[n / 2] = 1.0L;
  for (std::int32_t c = n / 2; c < n; ++c) {
    out[c + 1] = out[c] * static_cast<long double>(n - c) / static_cast<long double>(c + 1);
  }
  for (std::int32_t c = n / 2; c > 0; --c) {
    out[c - 1] = out[c] * static_cast<long double>(c) / static_cast<long double>(n - c + 1);
  }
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
    binomials.resize(static_cast<std::size_t>(n) + 1);
    MiddleBinomials(n, binomials.data());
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
// draw each), into scratch.Wanted. From the counts of every sum in long double.
void DrawByEverySum(const std::vector<QueryGroup>& groups, double target, tRandomState& random, QueryScratch& scratch) {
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

// The layers of the fast counts: W over the groups from the smallest up, as
// the counts of every sum hold them, but in double, with Block zeros on
// either side of each layer, and only from the binomials and counts that
// can matter to a draw.
constexpr std::int64_t Block = 32;
// Binomials and counts below this, of a layer whose largest is 1, are left out of the next layer.
constexpr double Negligible = 0x1p-160;
// The least sum the chances of a draw may have, read from those layers, for
// the draw to be the one the counts of every sum give: a sum below it takes
// those counts instead.
constexpr long double Trusted = 0x1p-80L;

// Of layer k of scratch.Layers: where its Q = 0 is, its largest Q, and the
// first and last Q whose count is not negligible; in scratch.WayStarts.
struct LayerPlace {
  std::int64_t Start = 0;
  std::int64_t Top = 0;
  std::int64_t Low = 0;
  std::int64_t High = 0;
};
constexpr std::size_t PlaceWords = 4;

LayerPlace PlaceOf(const QueryScratch& scratch, std::size_t k) noexcept {
  const std::int64_t* at = scratch.WayStarts.data() + PlaceWords * k;
  return {at[0], at[1], at[2], at[3]};
}

// The smallest integer at least a / b and the largest at most a / b, for b above 0.
constexpr std::int64_t CeilDiv(std::int64_t a, std::int64_t b) noexcept { return a <= 0 ? -(-a / b) : (a + b - 1) / b; }
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// C(n, c) over C(n, n div 2) for c from 0 to n into kernel, from the
// middle out as MiddleBinomials makes them, but in double and multiplying
// by reciprocals[c] = 1/c; the two chains of products do not wait on each other.
void KernelOf(std::int32_t n, const double* reciprocals, double* kernel) noexcept {
  const std::int32_t middle = n / 2;
  kernel[middle] = 1.0;
  for (std::int32_t k = 1; k <= n - middle; ++k) {
    const std::int32_t c = middle + k;
    kernel[c] = kernel[c - 1] * ((n - c + 1) * reciprocals[c]);
    if (k <= middle) {
      const std::int32_t d = middle - k;
      kernel[d] = kernel[d + 1] * ((d + 1) * reciprocals[n - d]);
    }
  }
}

// The binomials of every group, from the largest down, into scratch.Kernel,
// group g's from BinomialStarts[g] on.
void Kernels(const std::vector<QueryGroup>& groups, QueryScratch& scratch) {
  auto& starts = scratch.BinomialStarts;
  starts.assign(1, 0);
  std::int32_t widest = 0;
  for (const QueryGroup& group : groups) {
    widest = std::max(widest, group.End - group.Begin);
    starts.push_back(starts.back() + group.End - group.Begin + 1);
  }
  auto& reciprocals = scratch.Reciprocals;
  for (auto c = static_cast<std::int32_t>(reciprocals.size()); c <= widest; ++c) {
    reciprocals.push_back(c == 0 ? 0.0 : 1.0 / c);
  }
  scratch.Kernel.resize(static_cast<std::size_t>(starts.back()));
  for (std::size_t g = 0; g < groups.size(); ++g) {
    KernelOf(groups[g].End - groups[g].Begin, reciprocals.data(), scratch.Kernel.data() + starts[g]);
  }
}

// Four doubles, which GCC keeps in one AVX register where the processor
// has them and in two SSE2 registers elsewhere.
using Lanes = double __attribute__((vector_size(32)));
constexpr std::int64_t LanesInBlock = Block / 4;

// out[Q] for Q from 0 to top (and up to a block further), a block of sums at
// a time: the sum over c from first to last of kernel[c] * under[Q - l*c],
// where under is read only from low to high and as far as a block on either
// side; returns the largest.
// A block's sums do not wait on each other and read the layer below in
// order, four at a time.
QUORVAN_VECTOR_CLONES double Convolve(const double* __restrict under, std::int64_t low, std::int64_t high,
                                      const double* __restrict kernel, std::int64_t first, std::int64_t last,
                                      std::int64_t l, double* __restrict out, std::int64_t top) noexcept {
  Lanes largest[LanesInBlock] = {};
  for (std::int64_t q0 = 0; q0 <= top; q0 += Block) {
    Lanes sums[LanesInBlock] = {};
    const std::int64_t from = std::max(first, CeilDiv(q0 - high, l));
    const std::int64_t to = std::min(last, FloorDiv(q0 + Block - 1 - low, l));
    for (std::int64_t c = from; c <= to; ++c) {
      const double binomial = kernel[c];
      const Lanes scale = {binomial, binomial, binomial, binomial};
      const double* shifted = under + q0 - l * c;
      for (std::int64_t v = 0; v < LanesInBlock; ++v) {
        Lanes values;
        __builtin_memcpy(&values, shifted + 4 * v, sizeof values);
        sums[v] += scale * values;
      }
    }
    for (std::int64_t v = 0; v < LanesInBlock; ++v) {
      __builtin_memcpy(out + q0 + 4 * v, &sums[v], sizeof sums[v]);
      largest[v] = largest[v] > sums[v] ? largest[v] : sums[v];
    }
  }
  double most = 0;
  for (const Lanes& lanes : largest) {
    most = std::max({most, lanes[0], lanes[1], lanes[2], lanes[3]});
  }
  return most;
}

// Multiplies count values by factor.
QUORVAN_VECTOR_CLONES void ScaleBy(double* __restrict values, std::int64_t count, double factor) noexcept {
  for (std::int64_t q = 0; q < count; ++q) {
    values[q] *= factor;
  }
}

// Layers 0 to count - 1 of the fast counts (layer k over the k smallest
// groups; the largest group's own layer is never read), each scaled so that
// its largest is 1, into scratch.Layers, their places into scratch.WayStarts.
void BuildLayers(const std::vector<QueryGroup>& groups, QueryScratch& scratch) {
  const auto count = static_cast<std::int64_t>(groups.size());
  auto& places = scratch.WayStarts;
  places.assign(PlaceWords * static_cast<std::size_t>(count), 0);
  std::int64_t top = 0;
  std::int64_t end = Block;
  for (std::int64_t k = 0; k < count; ++k) {
    if (k > 0) {
      const QueryGroup& group = groups[static_cast<std::size_t>(count - k)];
      top += std::int64_t{group.Size} * (group.End - group.Begin);
    }
    places[PlaceWords * static_cast<std::size_t>(k)] = end;
    places[PlaceWords * static_cast<std::size_t>(k) + 1] = top;
    end += top + 1 + Block;
  }
  // Every layer's Q from 0 to its top is written before it is read; the zeros either side are set here.
  auto& layers = scratch.Layers;
  layers.resize(static_cast<std::size_t>(end));
  std::fill_n(layers.begin(), 2 * Block + 1, 0.0);
  layers[static_cast<std::size_t>(Block)] = 1.0;
  for (std::int64_t k = 1; k < count; ++k) {
    const auto g = static_cast<std::size_t>(count - k);
    const std::int32_t n = groups[g].End - groups[g].Begin;
    const double* kernel = scratch.Kernel.data() + scratch.BinomialStarts[g];
    // The binomials are symmetric and largest in the middle.
    std::int64_t first = 0;
    while (kernel[first] < Negligible) {
      ++first;
    }
    const LayerPlace under = PlaceOf(scratch, static_cast<std::size_t>(k - 1));
    LayerPlace place = PlaceOf(scratch, static_cast<std::size_t>(k));
    double* layer = layers.data() + place.Start;
    // Each layer is the same read from either end (a product of (1 + z^l)^n
    // is), so only its first half is summed, and then mirrored; the last
    // block of the sums may have written further, up to a block past the layer.
    const std::int64_t half = place.Top / 2;
    const double largest = Convolve(layers.data() + under.Start, under.Low, under.High, kernel, first, n - first,
                                    groups[g].Size, layer, half);
    ScaleBy(layer, half + 1, 1.0 / largest);
    std::reverse_copy(layer, layer + place.Top - half, layer + half + 1);
    std::fill(layer + place.Top + 1, layer + place.Top + 1 + Block, 0.0);
    while (layer[place.Low] < Negligible) {
      ++place.Low;
    }
    place.High = place.Top - place.Low;
    std::copy_n(&place.Start, PlaceWords, places.data() + PlaceWords * static_cast<std::size_t>(k));
  }
}

// bits |= bits << shift, for words words of bits and shift above 0.
void OrShifted(std::uint64_t* bits, std::int64_t words, std::int64_t shift) noexcept {
  const std::int64_t whole = shift / 64;
  const auto part = static_cast<std::int32_t>(shift % 64);
  for (std::int64_t w = words - 1; w >= whole; --w) {
    std::uint64_t moved = bits[w - whole] << part;
    if (part != 0 && w - whole >= 1) {
      moved |= bits[w - whole - 1] >> (64 - part);
    }
    bits[w] |= moved;
  }
}

// The sums Q from 0 to most that the groups can give, a bit each, into
// scratch.Reach: from {0}, each group of n weights of size l adds l*c for c
// from 0 to n, by shifts of what is reached so far that double the counts covered.
void Reach(const std::vector<QueryGroup>& groups, std::int64_t most, QueryScratch& scratch) {
  const std::int64_t words = (most + 64) / 64;
  auto& bits = scratch.Reach;
  bits.assign(static_cast<std::size_t>(words), 0);
  bits[0] = 1;
  for (const QueryGroup& group : groups) {
    const std::int64_t n = group.End - group.Begin;
    for (std::int64_t covered = 1; covered <= n;) {
      const std::int64_t more = std::min(covered, n + 1 - covered);
      OrShifted(bits.data(), words, more * group.Size);
      covered += more;
    }
  }
}

// The reached sum nearest the target as DrawByEverySum finds it, scanning
// every sum: nearest[0] the one whose field sum 2Q - most is nearest, and
// nearest[1] -1, or of two equally near the smaller and the larger. The
// field sums at most the target come nearer the larger they are, the others
// the smaller, so that only the reached sum either side of it is a candidate.
void NearestReached(const std::vector<std::uint64_t>& bits, std::int64_t most, double target,
                    std::int64_t (&nearest)[2]) noexcept {
  const auto gap = [most, target](std::int64_t q) { return std::abs(static_cast<double>(2 * q - most) - target); };
  const auto above = [most, target](std::int64_t q) { return static_cast<double>(2 * q - most) > target; };
  // The first sum whose field sum is above the target.
  auto split = static_cast<std::int64_t>(
      std::clamp((static_cast<double>(most) + target) / 2, 0.0, static_cast<double>(most + 1)));
  while (split > 0 && above(split - 1)) {
    --split;
  }
  while (split <= most && !above(split)) {
    ++split;
  }
  std::int64_t low = -1; // the largest reached sum below split
  for (std::int64_t w = (split - 1) / 64; split > 0 && w >= 0 && low < 0; --w) {
    const std::uint64_t word =
        bits[static_cast<std::size_t>(w)] &
        (w == (split - 1) / 64 ? ~std::uint64_t{0} >> (63 - (split - 1) % 64) : ~std::uint64_t{0});
    low = word != 0 ? 64 * w + 63 - std::countl_zero(word) : -1;
  }
  std::int64_t high = -1; // the smallest reached sum from split on
  for (std::int64_t w = split / 64; split <= most && w < static_cast<std::int64_t>(bits.size()) && high < 0; ++w) {
    const std::uint64_t word =
        bits[static_cast<std::size_t>(w)] & (w == split / 64 ? ~std::uint64_t{0} << (split % 64) : ~std::uint64_t{0});
    high = word != 0 ? 64 * w + std::countr_zero(word) : -1;
  }
  nearest[0] = low < 0 || (high >= 0 && gap(high) < gap(low)) ? high : low;
  nearest[1] = low >= 0 && high >= 0 && gap(high) == gap(low) ? high : -1;
}

// The chances of group g's counts c when the sum of the groups from g down
// is q: C(n, c) over C(n, n div 2) times the count of q - l*c in the layer
// below, into out; only those from first to last can be above 0.
struct Chances {
  std::int32_t First = 0;
  std::int32_t Last = -1;
  long double Total = 0;
};

Chances ChancesOf(const std::vector<QueryGroup>& groups, std::size_t g, std::int64_t q, const QueryScratch& scratch,
                  long double* out) noexcept {
  const QueryGroup& group = groups[g];
  const std::int32_t n = group.End - group.Begin;
  const LayerPlace under = PlaceOf(scratch, groups.size() - 1 - g);
  const double* layer = scratch.Layers.data() + under.Start;
  const double* kernel = scratch.Kernel.data() + scratch.BinomialStarts[g];
  // The counts whose rest q - l*c lies in the layer below.
  Chances chances;
  chances.First = static_cast<std::int32_t>(std::max<std::int64_t>(0, CeilDiv(q - under.Top, group.Size)));
  chances.Last = static_cast<std::int32_t>(std::min<std::int64_t>(n, FloorDiv(q, group.Size)));
  for (std::int32_t c = chances.First; c <= chances.Last; ++c) {
    out[c] = static_cast<long double>(kernel[c] * layer[q - std::int64_t{group.Size} * c]);
    chances.Total += out[c];
  }
  return chances;
}

// DrawByEverySum's draws from the fast counts, or false where a draw's
// chances sum below Trusted (random then holds some of its draws).
bool DrawByLayers(const std::vector<QueryGroup>& groups, double target, tRandomState& random, QueryScratch& scratch) {
  const std::size_t count = groups.size();
  std::int64_t most = 0;
  std::int32_t widest = 0;
  for (const QueryGroup& group : groups) {
    most += std::int64_t{group.Size} * (group.End - group.Begin);
    widest = std::max(widest, group.End - group.Begin);
  }
  Kernels(groups, scratch);
  BuildLayers(groups, scratch);
  Reach(groups, most, scratch);
  std::int64_t nearest[2];
  NearestReached(scratch.Reach, most, target, nearest);
  const auto size = static_cast<std::size_t>(widest) + 1;
  scratch.Ways.resize(2 * size);
  long double* weights = scratch.Ways.data();
  std::int64_t q = nearest[0];
  Chances chances = ChancesOf(groups, 0, q, scratch, weights);
  if (nearest[1] >= 0) {
    const Chances other = ChancesOf(groups, 0, nearest[1], scratch, weights + size);
    const long double both[2] = {chances.Total, other.Total};
    if (both[0] + both[1] < Trusted) {
      return false;
    }
    const std::int32_t pick = DrawWeighted(both, 2, random);
    q = nearest[pick];
    weights += pick == 0 ? 0 : size;
    chances = pick == 0 ? chances : other;
  }
  auto& wanted = scratch.Wanted;
  wanted.assign(count, 0);
  for (std::size_t g = 0; g < count; ++g) {
    if (g > 0) {
      chances = ChancesOf(groups, g, q, scratch, weights);
    }
    if (chances.Total < Trusted) {
      return false;
    }
    const std::int32_t c = DrawWeightedIn(weights, chances.First, chances.Last, chances.Total, random);
    wanted[g] = c;
    q -= std::int64_t{groups[g].Size} * c;
  }
  return true;
}

} // namespace

bool DrawUniformCounts(const std::vector<QueryGroup>& groups, double target, tRandomState& random,
                       QueryScratch& scratch, bool everySum) {
  if (groups.empty()) {
    scratch.Wanted.clear();
    return !everySum;
  }
  const tRandomState before = random;
  if (!everySum && DrawByLayers(groups, target, random, scratch)) {
    return true;
  }
  random = before;
  DrawByEverySum(groups, target, random, scratch);
  return false;
}

} // namespace quorvan::lab::detail
