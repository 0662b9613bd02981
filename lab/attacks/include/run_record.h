#pragma once

#include <cstdint>
#include <type_traits>

namespace quorvan::lab {

// The best overlap of a run without one (no eavesdroppers, or A and B never
// became equal): below every overlap, which lies in [-1, 1].
inline constexpr double NoOverlap = -2.0;

// The figures of one run: plain data of fixed size, so that records made
// anywhere can be copied, sent and gathered as bytes.
struct RunRecord {
  bool Succeeded = false;          // A and B ended with equal weights
  bool AttackSucceeded = false;    // an eavesdropper held A's weights at that point
  std::int64_t IterationCount = 0; // steps performed, as the run reports them
  std::int64_t AgreeingSteps = 0;  // steps on which A and B agreed and learned
  double BestOverlap = NoOverlap;  // when A and B became equal, the best eavesdropper's mean overlap with A

  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

static_assert(std::is_trivially_copyable_v<RunRecord>);

} // namespace quorvan::lab
