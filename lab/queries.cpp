#include "queries.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// Flips `flips` of the inputs at Order[begin, end), chosen uniformly by a
// partial Fisher-Yates shuffle, one bounded draw per flip.
void FlipSome(std::vector<std::int32_t>& order, std::int32_t begin, std::int32_t end, std::int32_t flips,
              std::int32_t* x, tRandomState& random) {
  for (std::int32_t k = 0; k < flips; ++k) {
    const std::int32_t pick = begin + k + DrawBelow(random, end - begin - k);
    std::swap(order[static_cast<std::size_t>(begin + k)], order[static_cast<std::size_t>(pick)]);
    const auto j = order[static_cast<std::size_t>(begin + k)];
    x[j] = -x[j];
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

// Chooses the inputs x of one unit with weights w for the wanted field sum, by the rule of MakeQuery.
void QueryUnit(const std::int32_t* w, std::int32_t* x, std::int32_t N, std::int32_t L, double target,
               tRandomState& random, QueryScratch& scratch) {
  GroupBySize(w, x, N, L, scratch);
  double sum = 0.0;
  for (const auto& group : scratch.Groups) {
    const std::int32_t l = group.Size;
    const std::int32_t n = group.End - group.Begin;
    const std::int32_t agreeing = group.Middle - group.Begin;
    const std::int32_t wanted = detail::AgreeingCount(l, n, target - sum);
    if (agreeing > wanted) {
      FlipSome(scratch.Order, group.Begin, group.Middle, agreeing - wanted, x, random);
    } else if (agreeing < wanted) {
      FlipSome(scratch.Order, group.Middle, group.End, wanted - agreeing, x, random);
    }
    sum += static_cast<double>(l) * (2.0 * wanted - n);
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
    QueryUnit(machine.Weights.data() + static_cast<std::ptrdiff_t>(i) * N,
              input.Values.data() + static_cast<std::ptrdiff_t>(i) * N, N, machine.L, target, random, scratch);
  }
}

void QuerySource::MakeInput(std::int64_t iteration, const tWeightRows& a, const tWeightRows& b, std::uint64_t* bits,
                            tRandomState& random) {
  const tWeightRows& maker = iteration % 2 == 1 ? a : b;
  const std::int32_t K = maker.K;
  const std::int32_t N = maker.N;
  DrawSignBits(random, bits, K * N);
  weights_.resize(static_cast<std::size_t>(N));
  signs_.resize(static_cast<std::size_t>(N));
  const double scale = Field * std::sqrt(static_cast<double>(N));
  for (std::int32_t i = 0; i < K; ++i) {
    const double target = DrawTarget(scale, random);
    maker.Unit(i, weights_.data());
    const std::int64_t first = std::int64_t{i} * N;
    for (std::int32_t j = 0; j < N; ++j) {
      signs_[static_cast<std::size_t>(j)] = ((bits[(first + j) / 64] >> ((first + j) % 64)) & 1U) != 0 ? 1 : -1;
    }
    QueryUnit(weights_.data(), signs_.data(), N, maker.L, target, random, scratch_);
    for (std::int32_t j = 0; j < N; ++j) {
      const std::uint64_t bit = std::uint64_t{1} << ((first + j) % 64);
      std::uint64_t& word = bits[(first + j) / 64];
      word = signs_[static_cast<std::size_t>(j)] > 0 ? word | bit : word & ~bit;
    }
  }
}

} // namespace quorvan::lab
