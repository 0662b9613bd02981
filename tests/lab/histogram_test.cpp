#include "histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace quorvan::lab {
namespace {

std::vector<RunRecord> Successes(const std::vector<std::int64_t>& steps) {
  std::vector<RunRecord> records;
  for (const auto s : steps) {
    records.push_back({true, false, s, s / 2});
  }
  return records;
}

TEST(HistogramOf, WholeStepBinsOverTheSuccessfulRuns) {
  // 25 runs: five bins over steps 10..59, width ceil(50 / 5) = 10; the failed
  // run does not count.
  std::vector<std::int64_t> steps;
  for (std::int64_t s = 10; s < 60; s += 2) {
    steps.push_back(s);
  }
  auto records = Successes(steps);
  records.push_back({false, false, 1000, 500});
  const auto histogram = HistogramOf(records);
  EXPECT_EQ(histogram.Low, 10);
  EXPECT_EQ(histogram.Width, 10);
  EXPECT_EQ(histogram.Counts, (std::vector<std::int64_t>{5, 5, 5, 5, 5}));
  EXPECT_EQ(histogram.Runs, 25);
}

TEST(HistogramOf, AllRunsAlikeMakeOneBin) {
  const auto histogram = HistogramOf(Successes({7, 7, 7}));
  EXPECT_EQ(histogram.Low, 7);
  EXPECT_EQ(histogram.Width, 1);
  EXPECT_EQ(histogram.Counts, std::vector<std::int64_t>{3});
  EXPECT_TRUE(HistogramOf({{false, false, 100, 3}}).Counts.empty());
}

// count successful runs spread evenly over low..high, both included.
std::vector<RunRecord> Spread(std::int64_t count, std::int64_t low, std::int64_t high) {
  std::vector<std::int64_t> steps;
  for (std::int64_t i = 0; i < count; ++i) {
    steps.push_back(low + (high - low) * i / std::max<std::int64_t>(count - 1, 1));
  }
  return Successes(steps);
}

// The bins are the rounded square root of the runs, at least 5 and at most
// 60, and as wide as needed for the steps from the lowest to the highest to
// fit in them.
TEST(HistogramOf, BinsNearTheSquareRootOfTheRunsFromFiveToSixty) {
  struct Case {
    const char* Name;
    std::int64_t Runs, Lowest, Highest;
    std::int64_t Width, Bins;
  };
  const std::vector<Case> cases{
      {"FewRunsStillFiveBins", 4, 0, 99, 20, 5},      // sqrt 2, 100 steps
      {"SquareRootRoundedDown", 42, 100, 159, 10, 6}, // sqrt 6.48, 60 steps
      {"SquareRootRoundedUp", 43, 100, 169, 10, 7},   // sqrt 6.56, 70 steps
      {"WidthRoundedUp", 25, 0, 50, 11, 5},           // 51 steps in 5 bins
      {"SixtyBinsAtThirtySixHundred", 3600, 0, 599, 10, 60},
      {"ManyRunsAtMostSixtyBins", 10000, 0, 5999, 100, 60}, // sqrt 100
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto histogram = HistogramOf(Spread(c.Runs, c.Lowest, c.Highest));
    EXPECT_EQ(histogram.Low, c.Lowest);
    EXPECT_EQ(histogram.Width, c.Width);
    ASSERT_EQ(histogram.Counts.size(), static_cast<std::size_t>(c.Bins));
    EXPECT_EQ(std::accumulate(histogram.Counts.begin(), histogram.Counts.end(), std::int64_t{0}), c.Runs);
    EXPECT_GT(histogram.Counts.front(), 0);
    EXPECT_GT(histogram.Counts.back(), 0);
  }
  // Steps 0, 33, 66 and 99 in bins of 20.
  EXPECT_EQ(HistogramOf(Spread(4, 0, 99)).Counts, (std::vector<std::int64_t>{1, 1, 0, 1, 1}));
}

// Ticks at whole numbers: the axis of one run of one step, which once read
// "0 0 0 0 0 1", now has ticks 0 and 1 only.
TEST(WholeAxisOf, TicksFallOnWholeNumbers) {
  struct Case {
    const char* Name;
    std::int64_t Low, High;
    WholeAxis Axis;
  };
  const std::vector<Case> cases{{"OneRun", 0, 1, {0, 1, 1}},
                                {"EmptyRange", 5, 5, {5, 6, 1}},
                                {"EightOnes", 3, 11, {3, 11, 1}},
                                {"NineNeedTwos", 3, 12, {2, 12, 2}},
                                {"Fives", 0, 37, {0, 40, 5}},
                                {"Hundreds", 437, 5612, {0, 6000, 1000}},
                                {"HundredsOfThousands", 180'000, 1'166'400, {0, 1'200'000, 200'000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto axis = WholeAxisOf(c.Low, c.High);
    EXPECT_EQ(axis.Low, c.Axis.Low);
    EXPECT_EQ(axis.High, c.Axis.High);
    EXPECT_EQ(axis.Step, c.Axis.Step);
    EXPECT_LE(axis.Low, c.Low);
    EXPECT_GE(axis.High, c.High);
    EXPECT_LE((axis.High - axis.Low) / axis.Step, 8);
  }
}

} // namespace
} // namespace quorvan::lab
