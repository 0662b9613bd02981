#include "plot.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvan::lab {
namespace {

// The steps chart's bars are 95% intervals of the mean: 1.96 standard errors
// either side, not one, cut off at a tenth of the mean below.
TEST(MeanStepsBar, NinetyFivePercentOfTheMeanAboveATenthOfIt) {
  struct Case {
    const char* Name;
    MeanPoint Point;
    double Low, High;
  };
  const std::vector<Case> cases{
      {"NinetyFivePercent", {3, 100, 10}, 80.4003601546, 119.5996398454},
      {"SmallError", {4, 2500, 0.5}, 2499.020018008, 2500.979981992},
      {"CutAtATenthOfTheMean", {5, 100, 60}, 10, 217.5978390724},
      {"NoSpread", {6, 40, 0}, 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Interval bar = MeanStepsBar(c.Point);
    EXPECT_NEAR(bar.Low, c.Low, 1e-9);
    EXPECT_NEAR(bar.High, c.High, 1e-9);
  }
}

} // namespace
} // namespace quorvan::lab
