#include "queries.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "queries_greedy.h"
#include "queries_masks.h"

namespace quorvan::lab {

namespace detail {

std::int32_t AgreeingCount(std::int32_t l, std::int32_t n, double wanted) noexcept {
  return NearestCount(l, n, wanted);
}

} // namespace detail

using detail::UnitMaskWords;
using detail::UnitWords;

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

// Chooses the inputs x of one unit with weights w for the field sum target,
// by the rule of MakeQuery; flip(j) flips input j.
template <class Flip>
void QueryUnit(const std::int32_t* w, const std::int32_t* x, std::int32_t N, std::int32_t L, double target,
               bool uniform, tRandomState& random, QueryScratch& scratch, Flip flip) {
  GroupBySize(w, x, N, L, scratch);
  if (uniform) {
    detail::DrawUniformCounts(scratch.Groups, target, random, scratch);
  }
  double sum = 0.0;
  for (std::size_t g = 0; g < scratch.Groups.size(); ++g) {
    const QueryGroup& group = scratch.Groups[g];
    const std::int32_t agreeing = group.Middle - group.Begin;
    const std::int32_t wanted =
        uniform ? scratch.Wanted[g] : detail::Wanted(group.Size, group.End - group.Begin, target, sum);
    if (agreeing > wanted) {
      FlipSome(scratch.Order, group.Begin, group.Middle, agreeing - wanted, random, flip);
    } else if (agreeing < wanted) {
      FlipSome(scratch.Order, group.Middle, group.End, wanted - agreeing, random, flip);
    }
  }
}

// The wanted field sum of a unit: s*H*sqrt(N) for a random sign s, one two-valued draw.
double DrawTarget(double scale, tRandomState& random) noexcept { return DrawBelow(random, 2) == 0 ? -scale : scale; }

} // namespace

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
  const bool rows = maker.Packed != nullptr;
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
    detail::UnitBits(bits, first, N, unitBits_.data());
    if (kept.Current) {
      detail::QueryMasks(kept.Masks.data() + i * UnitMaskWords(N, L),
                         kept.Counts.data() + static_cast<std::ptrdiff_t>(i) * L, unitBits_.data(), N, L, target,
                         Uniform, random, scratch_, bits, first);
    } else if (rows) {
      detail::UnitSizeMasks(maker.Packed + static_cast<std::ptrdiff_t>(i) * PackedStride(N), N, L,
                            scratch_.Masks.data(), scratch_.Counts.data());
      detail::QueryMasks(scratch_.Masks.data(), scratch_.Counts.data(), unitBits_.data(), N, L, target, Uniform, random,
                         scratch_, bits, first);
    } else {
      maker.Unit(i, weights_.data());
      SpreadSignBits(unitBits_.data(), N, signs_.data());
      QueryUnit(weights_.data(), signs_.data(), N, maker.L, target, Uniform, random, scratch_,
                [bits, first](std::int32_t j) { bits[(first + j) / 64] ^= std::uint64_t{1} << ((first + j) % 64); });
    }
  }
}

void QuerySource::Learned(const tLearnedStep& step) noexcept {
  const std::int32_t by = quorvan::LearnerStep(step.Rule, step.Tau);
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
