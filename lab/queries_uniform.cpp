#include "queries_uniform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvan::lab::detail {

namespace {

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

} // namespace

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

} // namespace quorvan::lab::detail
