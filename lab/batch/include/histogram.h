#pragma once

#include <cstdint>
#include <vector>

#include "run_record.h"

namespace quorvan::lab {

// Steps to synchronise of the successful runs in bins of whole steps: bin b
// counts the runs with Low + b*Width <= steps < Low + (b+1)*Width.
struct Histogram {
  std::int64_t Low = 0;
  std::int64_t Width = 1;
  std::vector<std::int64_t> Counts; // empty when no run succeeded
  std::int64_t Runs = 0;            // successful runs
};

// About the square root of the successful runs in bins, from 5 to 60.
Histogram HistogramOf(const std::vector<RunRecord>& records);

// The heap HistogramOf takes beside the records of `runs` runs: the steps of
// those that succeeded, at most all.
std::uint64_t HistogramBytes(std::int64_t runs) noexcept;

// An axis over whole numbers whose ticks fall on whole numbers.
struct WholeAxis {
  std::int64_t Low = 0;  // a multiple of Step at or below the lowest value
  std::int64_t High = 1; // a multiple of Step above Low, at or above the highest value
  std::int64_t Step = 1; // 1, 2 or 5 times a power of ten
};

// The axis from low to high with at most `ticks` intervals between ticks.
WholeAxis WholeAxisOf(std::int64_t low, std::int64_t high, std::int64_t ticks = 8) noexcept;

} // namespace quorvan::lab
