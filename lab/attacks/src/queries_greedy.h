#pragma once

// The greedy construction of a query: each group's agreeing count in turn,
// from the largest size down, the one that brings the sum so far nearest
// the target.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "queries.h"

// Always inlined, so that it takes the instruction set of each version of its caller.
#define QUORVAN_QUERY_INLINE __attribute__((always_inline)) inline

namespace quorvan::lab::detail {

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

} // namespace quorvan::lab::detail
