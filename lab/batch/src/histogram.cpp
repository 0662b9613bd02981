/*
 * Bins the step counts of the succeeded runs and picks round bounds for an axis of whole numbers.
 * Failed runs are left out, and with no success the histogram comes back without bins.
 */
#include "histogram.h"

#include <algorithm>
#include <cmath>

#include "heap_bytes.h"

namespace quorvan::lab {

Histogram HistogramOf(const std::vector<RunRecord>& records) {
  std::vector<std::int64_t> steps;
  steps.reserve(static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [](const RunRecord& r) { return r.Succeeded; })));
  for (const auto& r : records) {
    if (r.Succeeded) {
      steps.push_back(r.IterationCount);
    }
  }
  Histogram histogram;
  histogram.Runs = static_cast<std::int64_t>(steps.size());
  if (steps.empty()) {
    return histogram;
  }
  const auto [low, high] = std::minmax_element(steps.begin(), steps.end());
  histogram.Low = *low;
  const std::int64_t span = *high - *low + 1;
  const std::int64_t bins = std::clamp<std::int64_t>(std::llround(std::sqrt(static_cast<double>(steps.size()))), 5, 60);
  // Rounding up makes the bins cover the whole span: 100 runs over a span of 95 ask for 10 bins,
  // so Width is 10 and Counts gets 10 entries.
  histogram.Width = std::max<std::int64_t>(1, (span + bins - 1) / bins);
  histogram.Counts.assign(static_cast<std::size_t>((span + histogram.Width - 1) / histogram.Width), 0);
  for (const auto s : steps) {
    ++histogram.Counts[static_cast<std::size_t>((s - histogram.Low) / histogram.Width)];
  }
  return histogram;
}

std::uint64_t HistogramBytes(std::int64_t runs) noexcept {
  return HeapBytes(BytesTimes(static_cast<std::uint64_t>(std::max<std::int64_t>(runs, 0)), sizeof(std::int64_t)));
}

WholeAxis WholeAxisOf(std::int64_t low, std::int64_t high, std::int64_t ticks) noexcept {
  high = std::max(high, low + 1);
  ticks = std::max<std::int64_t>(ticks, 1);
  const std::int64_t span = high - low;
  WholeAxis axis;
  for (std::int64_t power = 1;; power *= 10) {
    for (const std::int64_t factor : {1, 2, 5}) {
      axis.Step = factor * power;
      if (span <= axis.Step * ticks) {
        // Division truncates toward zero, so negatives are shifted first: with Step 5, -3 goes to
        // -5, not 0.
        const auto floorTo = [&](std::int64_t v) { return (v >= 0 ? v : v - axis.Step + 1) / axis.Step * axis.Step; };
        axis.Low = floorTo(low);
        axis.High = floorTo(high + axis.Step - 1);
        // Rounding the bounds outward can add a step: 3 to 12 with 2 ticks fits Step 5 by span,
        // but 0 to 15 needs 3, so Step 10 is taken.
        if ((axis.High - axis.Low) / axis.Step <= ticks) {
          return axis;
        }
      }
    }
  }
}

} // namespace quorvan::lab
