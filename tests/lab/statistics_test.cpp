#include "statistics.h"

#include "batch.h"
#include "random_source.h"
#include "sync_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quorvan::lab {
namespace {

// Counts the agreeing steps of a run.
class AgreeingCounter final : public StepObserver {
public:
  void SizeWeightGrids(std::int32_t, std::int32_t) override {}
  void PlotStep(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { ++Count; }
  void ShowWeights(const tTPM&, const tTPM&) override {}
  void RefreshView() override {}
  std::int32_t Count = 0;
};

// A small random-walk batch at K = 2, N = 3, L = 2 (limit 96 steps), where
// some runs fail, against figures worked out here from the same runs re-run
// through RunSync with each run's seed.
TEST(Summarise, MatchesFiguresWorkedOutFromTheRunsThemselves) {
  const MachineShape shape{2, 3, 2};
  BatchSettings settings;
  settings.Rule = tLearningRule::RandomWalk;
  settings.Seed = 2024;
  settings.First = 5;
  settings.Runs = 31;
  settings.Threads = 4;
  const BatchSummary summary = Summarise(RunBatch(shape, settings).Records, shape);

  std::vector<double> steps;
  double agreeing = 0, dataKb = 0;
  for (std::int64_t run = settings.First; run < settings.First + settings.Runs; ++run) {
    SeedRandom(RunSeed(settings.Seed, run));
    tTPM a, b;
    tInputVector inputs;
    AgreeingCounter counter;
    const auto result = RunSync(2, 3, 2, a, b, inputs, counter, tLearningRule::RandomWalk);
    if (result.Succeeded) {
      steps.push_back(result.IterationCount);
    }
    agreeing += counter.Count;
    dataKb += (2 * 3 + 4) * result.IterationCount / 1024;
  }
  ASSERT_GT(steps.size(), 2U);
  ASSERT_LT(steps.size(), 31U);
  std::sort(steps.begin(), steps.end());
  const double n = static_cast<double>(steps.size());
  const double mean = std::accumulate(steps.begin(), steps.end(), 0.0) / n;
  double squares = 0;
  for (const double s : steps) {
    squares += (s - mean) * (s - mean);
  }
  const std::size_t middle = steps.size() / 2;
  const double median = steps.size() % 2 ? steps[middle] : (steps[middle - 1] + steps[middle]) / 2;
  const double p90 = steps[static_cast<std::size_t>(std::ceil(0.9 * n)) - 1];

  EXPECT_EQ(summary.Runs, 31);
  EXPECT_EQ(summary.Successes, static_cast<std::int64_t>(steps.size()));
  EXPECT_DOUBLE_EQ(summary.SuccessRate, n / 31);
  EXPECT_NEAR(summary.StepsMean, mean, 1e-9);
  EXPECT_NEAR(summary.StepsSd, std::sqrt(squares / (n - 1)), 1e-9);
  EXPECT_DOUBLE_EQ(summary.StepsMedian, median);
  EXPECT_EQ(summary.StepsP90, p90);
  EXPECT_EQ(summary.StepsMax, steps.back());
  EXPECT_NEAR(summary.AgreeingMean, agreeing / 31, 1e-9);
  EXPECT_NEAR(summary.DataKbMean, dataKb / 31, 1e-9);
}

// Steps 5, 1, 3, 9 and one failed run of 100 steps at K = N = 4 (20 bytes a
// step): mean 4.5, squares 35 so sd sqrt(35 / 3), median (3 + 5) / 2, the
// 90th percentile the ceil(3.6) = 4th value; only the failed run exchanges a
// whole Kb (2000 div 1024 = 1).
TEST(Summarise, StepsCountOnlySuccessfulRunsAndTheRestCountAll) {
  const std::vector<RunRecord> records{
      {true, false, 5, 3}, {true, true, 1, 1}, {false, false, 100, 50}, {true, false, 3, 2}, {true, false, 9, 4}};
  const auto s = Summarise(records, {4, 4, 3});
  EXPECT_EQ(s.Successes, 4);
  EXPECT_EQ(LimitHits(s), 1);
  EXPECT_DOUBLE_EQ(s.StepsMean, 4.5);
  EXPECT_DOUBLE_EQ(s.StepsSd, std::sqrt(35.0 / 3));
  EXPECT_DOUBLE_EQ(s.StepsMedian, 4.0);
  EXPECT_EQ(s.StepsP90, 9);
  EXPECT_EQ(s.StepsMax, 9);
  EXPECT_DOUBLE_EQ(s.AgreeingMean, 12.0);
  EXPECT_DOUBLE_EQ(s.DataKbMean, 0.2);
  EXPECT_EQ(s.AttackSuccesses, 1);
  EXPECT_DOUBLE_EQ(s.AttackSuccessRate, 0.2);
  // Wilson intervals of 4 of 5 synchronised and 1 of 5 broken, z = 1.959964.
  EXPECT_NEAR(s.SuccessInterval.Low, 0.375535, 1e-6);
  EXPECT_NEAR(s.SuccessInterval.High, 0.963776, 1e-6);
  EXPECT_NEAR(s.AttackInterval.Low, 0.036224, 1e-6);
  EXPECT_NEAR(s.AttackInterval.High, 0.624465, 1e-6);
}

// Successful runs of 10, 20, .., 10n steps, given largest first, and a failed
// run of 5 steps: the 90th percentile is the ceil(0.9 n)-th smallest, which
// differs from the 0.9 n-th when n is a multiple of 10 and from the nearest
// rank when 0.9 n has a small fraction (n = 9, 19); the median of an even
// count is the mean of the two middle values.
TEST(Summarise, NearestRankPercentileAndMedianForEveryRemainder) {
  struct Case {
    const char* Name;
    std::int64_t Successes;
    std::int64_t P90;
    double Median;
  };
  const std::vector<Case> cases{
      {"OneRun", 1, 10, 10},        {"TwoRuns", 2, 20, 15},          {"NineRuns", 9, 90, 50},
      {"TenRuns", 10, 90, 55},      {"ElevenRuns", 11, 100, 60},     {"NineteenRuns", 19, 180, 100},
      {"TwentyRuns", 20, 180, 105}, {"TwentyOneRuns", 21, 190, 110}, {"HundredRuns", 100, 900, 505}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<RunRecord> records{{false, false, 5, 2}};
    for (std::int64_t rank = c.Successes; rank >= 1; --rank) {
      records.push_back({true, false, 10 * rank, rank});
    }
    const auto s = Summarise(records, {3, 10, 3});
    EXPECT_EQ(s.Successes, c.Successes);
    EXPECT_EQ(s.StepsP90, c.P90);
    EXPECT_DOUBLE_EQ(s.StepsMedian, c.Median);
    EXPECT_EQ(s.StepsMax, 10 * c.Successes);
  }
}

// Counting the runs of each number of steps gives, to the last bit, the
// figures that keeping each run's steps gives: the same sums in the same order.
TEST(SummaryOf, CountingRunsByStepsGivesTheFiguresOfEachRunsSteps) {
  struct Case {
    const char* Name;
    std::int64_t Runs;
    std::int64_t MostSteps;
    std::uint64_t Seed;
  };
  const std::vector<Case> cases{{"ManyRunsFewSteps", 100'000, 37, 1},
                                {"StepsUpToTheLimit", 5'000, 4'999, 2},
                                {"OneStep", 1'000, 1, 3},
                                {"OddRuns", 9'999, 200, 4},
                                {"NoneSucceeds", 500, 10, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tRandomState random;
    SeedState(random, c.Seed);
    std::vector<RunRecord> records;
    for (std::int64_t run = 0; run < c.Runs; ++run) {
      const std::int64_t steps = 1 + DrawBelow(random, static_cast<std::int32_t>(c.MostSteps));
      const bool succeeded = c.Seed != 5 && DrawBelow(random, 10) != 0;
      records.push_back({succeeded, succeeded && DrawBelow(random, 4) == 0, steps, DrawBelow(random, 1000)});
    }
    const MachineShape shape{7, 13, 3};
    RunTally tally = MakeTally(shape, c.Runs, c.MostSteps);
    ASSERT_FALSE(tally.ByCount.empty());
    for (const auto& record : records) {
      Tally(tally, record);
    }
    EXPECT_EQ(SummaryOf(tally), Summarise(records, shape));
  }
}

struct WilsonCase {
  const char* Name;
  std::int64_t Successes, Trials;
  double Low, High;
};

// Bounds worked out from the score formula with z = 1.959964.
TEST(WilsonInterval, KnownBounds) {
  const std::vector<WilsonCase> cases{{"NoneOfTen", 0, 10, 0.0, 0.277533},
                                      {"AllOfTen", 10, 10, 0.722467, 1.0},
                                      {"HalfOfTen", 5, 10, 0.236593, 0.763407},
                                      {"OneOfOne", 1, 1, 0.206549, 1.0},
                                      {"NineHundredNinetyOfThousand", 990, 1000, 0.981691, 0.994559}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto interval = WilsonInterval(c.Successes, c.Trials);
    EXPECT_NEAR(interval.Low, c.Low, 1e-6);
    EXPECT_NEAR(interval.High, c.High, 1e-6);
  }
}

// Every interval holds its estimate, and the bounds of no successes and of
// all of them are exactly 0 and 1, whatever the rounding of the formula.
TEST(WilsonInterval, HoldsTheEstimateAndEndsExactlyAtZeroAndOne) {
  for (std::int64_t trials = 1; trials <= 3000; ++trials) {
    for (const std::int64_t successes : {std::int64_t{0}, std::int64_t{1}, trials / 3, trials - 1, trials}) {
      SCOPED_TRACE(std::to_string(successes) + " of " + std::to_string(trials));
      const auto interval = WilsonInterval(successes, trials);
      const double rate = static_cast<double>(successes) / static_cast<double>(trials);
      EXPECT_LE(0.0, interval.Low);
      EXPECT_LE(interval.Low, rate);
      EXPECT_LE(rate, interval.High);
      EXPECT_LE(interval.High, 1.0);
      EXPECT_EQ(interval.Low == 0.0, successes == 0);
      EXPECT_EQ(interval.High == 1.0, successes == trials);
    }
  }
}

// Mean steps 10 * L^1.5 at L = 1, 2, 4, each from 100 runs with sd equal to
// the mean, so every ln(mean) has error 0.1 and weight w = 100. With
// u = ln L = 0, t, 2t (t = ln 2): sum w = 3w, sum w u = 3wt, sum w u^2 = 5wt^2,
// determinant 6 w^2 t^2, so var b = 3w / (6 w^2 t^2) = 1 / (2 w t^2) and
// var ln a = 5 w t^2 / (6 w^2 t^2) = 5 / (6w); the points lie on the curve,
// chi-square 0 on 1 dof.
TEST(FitPowerLaw, ExactPointsGiveTheParametersAndTheErrorsWorkedByHand) {
  std::vector<MeanPoint> points;
  for (const double L : {1.0, 2.0, 4.0}) {
    const double mean = 10 * std::pow(L, 1.5);
    points.push_back({L, mean, mean / std::sqrt(100.0)});
  }
  const auto fit = FitPowerLaw(points);
  ASSERT_TRUE(fit.Valid);
  EXPECT_NEAR(fit.A.Value, 10, 1e-9);
  EXPECT_NEAR(fit.B.Value, 1.5, 1e-12);
  EXPECT_NEAR(fit.B.Error, 1 / std::sqrt(2 * 100.0) / std::log(2.0), 1e-12);
  EXPECT_NEAR(fit.A.Error, 10 * std::sqrt(5 / 600.0), 1e-9);
  EXPECT_NEAR(fit.Quality.ChiSquare, 0, 1e-12);
  EXPECT_EQ(fit.Quality.Points, 3);
  EXPECT_EQ(fit.Quality.Dof, 1);
  EXPECT_EQ(fit.Quality.ErrorScale, 1.0);
  EXPECT_EQ(fit.Quality.LowL, 1);
  EXPECT_EQ(fit.Quality.HighL, 4);
}

// Five cells that scatter more than their errors allow. The figures are an
// independent calculation (the normal equations solved by a 2x2 inverse, in
// another language): chi-square 4.83619 on 3 dof widens the errors by
// sqrt(4.83619 / 3) = 1.26967.
TEST(FitPowerLaw, ScatteredPointsWidenTheErrorsByTheirChiSquare) {
  const auto fit = FitPowerLaw({{2, 40.0, 2.0}, {3, 95.0, 3.0}, {4, 160.0, 5.0}, {5, 260.0, 6.0}, {6, 350.0, 9.0}});
  ASSERT_TRUE(fit.Valid);
  EXPECT_NEAR(fit.A.Value, 10.7628752688, 1e-8);
  EXPECT_NEAR(fit.A.Error, 0.851260227736, 1e-9);
  EXPECT_NEAR(fit.B.Value, 1.959863172, 1e-9);
  EXPECT_NEAR(fit.B.Error, 0.0527249207097, 1e-11);
  EXPECT_NEAR(fit.Quality.ChiSquare, 4.83619290893, 1e-9);
  EXPECT_NEAR(fit.Quality.ErrorScale, 1.26967094279, 1e-10);
}

// A cell needs a mean and an error above 0 (two successful runs that
// differ); the fit needs two such cells at different L.
TEST(FitPowerLaw, DegenerateCellsAreLeftOutAndTooFewGiveNoFit) {
  struct Case {
    const char* Name;
    std::vector<MeanPoint> Points;
    bool Valid;
  };
  const std::vector<Case> cases{
      {"NoCells", {}, false},
      {"OneL", {{3, 100, 5}}, false},
      {"TwiceTheSameL", {{3, 100, 5}, {3, 120, 6}}, false},
      {"ASecondCellWithoutSpread", {{3, 100, 5}, {4, 180, 0}}, false},
      {"ASecondCellWithoutRuns", {{3, 100, 5}, {4, 0, 0}}, false},
      {"TwoGoodCellsAndOneWithoutSpread", {{2, 40, 2}, {3, 100, 5}, {4, 180, 0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto fit = FitPowerLaw(c.Points);
    EXPECT_EQ(fit.Valid, c.Valid);
    EXPECT_EQ(fit.Missing.empty(), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(fit.Quality.Points, 2);
      EXPECT_NEAR(fit.B.Value, std::log(100.0 / 40) / std::log(1.5), 1e-12);
    }
  }
}

// Attack success 2^-(L - 1) at L = 2..5 from 1024 runs each: y = ln 2 and
// L0 = 1 exactly, and the plateau cell at L = 1 (every run broken) is left
// out. The Fisher information has weights n P / (1 - P) = 1024 * (1, 1/3,
// 1/7, 1/15): sum w = 1024 * 162 / 105 = 1579.886, sum w L = 3998.476,
// sum w L^2 = 11215.238, whose inverse gives the errors.
TEST(FitExponentialFall, ExactCountsGiveTheParametersAndTheFisherErrors) {
  const auto fit = FitExponentialFall({{1, 1024, 1024}, {2, 512, 1024}, {3, 256, 1024}, {4, 128, 1024}, {5, 64, 1024}});
  ASSERT_TRUE(fit.Valid);
  EXPECT_NEAR(fit.Y.Value, std::log(2.0), 1e-9);
  EXPECT_NEAR(fit.L0.Value, 1, 1e-9);
  EXPECT_NEAR(fit.Y.Error, 0.0302110962485, 1e-10);
  EXPECT_NEAR(fit.L0.Error, 0.0759566963901, 1e-10);
  EXPECT_NEAR(fit.Quality.ChiSquare, 0, 1e-9);
  EXPECT_EQ(fit.Quality.Points, 4);
  EXPECT_EQ(fit.Quality.LowL, 2);
  EXPECT_EQ(fit.Quality.ErrorScale, 1.0);
}

// Scattered counts with a cell in which no run was broken, which the
// likelihood uses. The figures are an independent calculation (the
// likelihood maximised by nested golden-section searches, in another
// language, good to about 1e-7): Pearson's chi-square 5.129 on 3 dof widens
// the errors by 1.3076.
TEST(FitExponentialFall, ACellWithoutBrokenRunsCountsAsEvidence) {
  const std::vector<CountPoint> cells{{2, 300, 1000}, {3, 160, 1000}, {4, 70, 1000}, {5, 40, 1000}, {6, 0, 200}};
  const auto fit = FitExponentialFall(cells);
  ASSERT_TRUE(fit.Valid);
  EXPECT_NEAR(fit.Y.Value, 0.70932204029, 1e-6);
  EXPECT_NEAR(fit.L0.Value, 0.327019144718, 1e-6);
  EXPECT_NEAR(fit.Y.Error, 0.0533141231686, 1e-6);
  EXPECT_NEAR(fit.L0.Error, 0.185893510354, 1e-6);
  EXPECT_NEAR(fit.Quality.ChiSquare, 5.12908793887, 1e-5);
  EXPECT_NEAR(fit.Quality.ErrorScale, 1.3075534328, 1e-6);
  EXPECT_EQ(fit.Quality.Points, 5);
  EXPECT_EQ(fit.Quality.HighL, 6);
  // Without the empty cell the fall is slower: the empty cell pulls it down.
  const auto without = FitExponentialFall({cells.begin(), cells.end() - 1});
  ASSERT_TRUE(without.Valid);
  EXPECT_LT(without.Y.Value, fit.Y.Value);
}

TEST(FitExponentialFall, NoFitWithoutTwoBrokenCellsBelowThePlateauOrWithoutAFall) {
  struct Case {
    const char* Name;
    std::vector<CountPoint> Cells;
  };
  const std::vector<Case> cases{
      {"NoCells", {}},
      {"OneL", {{3, 10, 100}}},
      {"NoRunBroken", {{2, 0, 100}, {3, 0, 100}, {4, 0, 100}}},
      {"OneCellWithBrokenRuns", {{2, 10, 100}, {3, 0, 100}, {4, 0, 100}}},
      {"AllOnThePlateau", {{1, 100, 100}, {2, 90, 100}, {3, 51, 100}}},
      {"OnlyOneCellBelowThePlateau", {{1, 100, 100}, {2, 90, 100}, {3, 30, 100}}},
      {"CellsWithoutRuns", {{2, 0, 0}, {3, 0, 0}}},
      {"Rising", {{2, 10, 100}, {3, 20, 100}}},
      {"Flat", {{2, 20, 100}, {3, 20, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto fit = FitExponentialFall(c.Cells);
    EXPECT_FALSE(fit.Valid);
    EXPECT_FALSE(fit.Missing.empty());
  }
  // Half of the runs broken is not yet the plateau.
  EXPECT_TRUE(FitExponentialFall({{2, 50, 100}, {3, 25, 100}}).Valid);
}

// The fits take the cells of L from LowL to HighL, both ends included, and
// the exponential fall those with at most the Plateau share broken, the
// share itself included, but never one with every run broken. Off by one
// cell at either end, or at the cut, a case changes its cells.
TEST(FitOptions, TheRangeAndThePlateauChooseTheCellsBothEndsIncluded) {
  const std::vector<CountPoint> cells{{1, 600, 1000}, {2, 500, 1000}, {3, 300, 1000},
                                      {4, 150, 1000}, {5, 80, 1000},  {6, 40, 1000}};
  std::vector<MeanPoint> means;
  for (const auto& c : cells) {
    means.push_back({c.L, 40 * c.L * c.L, 2 * c.L});
  }
  struct Case {
    const char* Name;
    FitOptions Options;
    std::int64_t StepsPoints, StepsLow, StepsHigh; // the power law's cells and their L
    std::int64_t BrokenPoints, BrokenLow;          // the exponential fall's
  };
  const std::vector<Case> cases{
      {"Defaults", {}, 6, 1, 6, 5, 2},
      {"RangeTwoToFive", {2, 5, 0.5}, 4, 2, 5, 4, 2},
      {"RangeThreeToFour", {3, 4, 0.5}, 2, 3, 4, 2, 3},
      {"RangeBeyondTheCells", {5, 99, 0.5}, 2, 5, 6, 2, 5},
      {"PlateauAtThirtyPercentTakesThirty", {1, MostShapeValue, 0.3}, 6, 1, 6, 4, 3},
      {"PlateauJustBelowThirtyPercent", {1, MostShapeValue, 0.2999}, 6, 1, 6, 3, 4},
      {"PlateauAtSixtyPercentTakesL1", {1, MostShapeValue, 0.6}, 6, 1, 6, 6, 1},
      {"PlateauAndRange", {3, 6, 0.2}, 4, 3, 6, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto steps = FitPowerLaw(means, c.Options);
    ASSERT_TRUE(steps.Valid);
    EXPECT_EQ(steps.Quality.Points, c.StepsPoints);
    EXPECT_EQ(steps.Quality.LowL, c.StepsLow);
    EXPECT_EQ(steps.Quality.HighL, c.StepsHigh);
    EXPECT_NEAR(steps.B.Value, 2, 1e-9);
    const auto broken = FitExponentialFall(cells, c.Options);
    ASSERT_TRUE(broken.Valid) << broken.Missing;
    EXPECT_EQ(broken.Quality.Points, c.BrokenPoints);
    EXPECT_EQ(broken.Quality.LowL, c.BrokenLow);
  }
  // Every run broken is outside ln P < 0, whatever the plateau.
  EXPECT_FALSE(InExponentialFit({1, 1000, 1000}, {1, MostShapeValue, 1.0}));
  EXPECT_TRUE(InExponentialFit({1, 999, 1000}, {1, MostShapeValue, 1.0}));
}

// A fit the options leave too few cells says so, naming the range or the cut.
TEST(FitOptions, AMissingFitNamesTheRangeAndTheCut) {
  const std::vector<CountPoint> cells{{1, 600, 1000}, {2, 500, 1000}, {3, 300, 1000}, {4, 150, 1000}};
  EXPECT_EQ(FitPowerLaw({{1, 40, 2}, {2, 160, 4}, {3, 360, 6}}, {3, 8, 0.5}).Missing,
            "fewer than two values of L in L = 3..8 with two or more successful runs");
  EXPECT_EQ(FitExponentialFall(cells, {1, 3, 0.4}).Missing,
            "fewer than two values of L in L = 1..3 with broken runs in at most 40% of their runs and not all");
  EXPECT_EQ(FitExponentialFall(cells, {3, 4, 0.1}).Missing,
            "fewer than two values of L in L = 3..4 with broken runs in at most 10% of their runs and not all");
  EXPECT_EQ(FitExponentialFall({{1, 600, 1000}, {2, 500, 1000}}).Missing,
            "fewer than two values of L with broken runs in at most half of their runs");
}

ShapeRow RowOf(std::int32_t K, std::int32_t L, double stepsMean, std::int64_t successes, bool complete = true,
               std::int64_t broken = 0) {
  ShapeRow row;
  row.Shape = {K, 10, L};
  row.Summary.Runs = 100;
  row.Summary.Successes = successes;
  row.Summary.StepsMean = stepsMean;
  row.Summary.StepsSd = stepsMean; // error of the mean: stepsMean / sqrt(successes)
  row.Summary.AttackSuccesses = broken;
  row.Complete = complete;
  return row;
}

// One series per (K, N) over its L, from the complete rows: the steps of
// rows with successful runs, the broken runs of every row.
TEST(FitOverL, OneSeriesPerKAndNOverTheCompleteRows) {
  const std::vector<ShapeRow> rows{RowOf(2, 1, 5, 100, true, 50), RowOf(2, 2, 20, 100, true, 25),
                                   RowOf(2, 3, 45, 100, true, 0), RowOf(3, 1, 7, 0),
                                   RowOf(3, 2, 28, 100),          RowOf(3, 3, 63, 4),
                                   RowOf(3, 4, 999, 100, false)};
  const auto fits = FitOverL(rows);
  ASSERT_EQ(fits.size(), 2U);
  EXPECT_EQ(fits[0].K, 2);
  ASSERT_TRUE(fits[0].Steps.Valid);
  EXPECT_NEAR(fits[0].Steps.A.Value, 5, 1e-9);
  EXPECT_NEAR(fits[0].Steps.B.Value, 2, 1e-9);
  EXPECT_EQ(fits[0].Steps.Quality.Points, 3);
  ASSERT_TRUE(fits[0].Broken.Valid);
  EXPECT_EQ(fits[0].Broken.Quality.Points, 3);
  EXPECT_EQ(fits[1].K, 3);
  ASSERT_TRUE(fits[1].Steps.Valid);
  EXPECT_EQ(fits[1].Steps.Quality.Points, 2);
  EXPECT_EQ(fits[1].Steps.Quality.HighL, 3);
  EXPECT_NEAR(fits[1].Steps.A.Value, 7, 1e-9);
  EXPECT_FALSE(fits[1].Broken.Valid);
  const auto points = StepsPoints(rows, fits[1]);
  ASSERT_EQ(points.size(), 2U);
  EXPECT_DOUBLE_EQ(points[1].Error, 63 / std::sqrt(4.0));
  EXPECT_EQ(BrokenPoints(rows, fits[1]).size(), 3U);
  EXPECT_FALSE(FitOverL({RowOf(2, 1, 5, 10), RowOf(2, 2, 9, 0)})[0].Steps.Valid);
}

// After a stop, a series' partial row takes no part in its fits, and the
// reason of a fit that could not be made says where the request stopped.
TEST(FitOverL, AFitMissingAfterAStopSaysWhereTheRequestStopped) {
  struct Case {
    const char* Name;
    std::vector<ShapeRow> Rows;
    const char* Ends; // null: a fit
  };
  const std::vector<Case> cases{
      {"StoppedAtTheSecond", {RowOf(2, 1, 5, 100), RowOf(2, 2, 20, 9721, false)}, "; the request stopped during L = 2"},
      {"Complete", {RowOf(2, 1, 5, 100), RowOf(2, 2, 20, 100)}, nullptr},
      {"TooFewAndComplete", {RowOf(2, 1, 5, 100)}, "with two or more successful runs"},
      {"FittedBeforeTheStop",
       {RowOf(2, 1, 5, 100), RowOf(2, 2, 20, 100), RowOf(2, 3, 45, 100), RowOf(2, 4, 80, 50, false)},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto fit = FitOverL(c.Rows)[0].Steps;
    EXPECT_EQ(fit.Valid, c.Ends == nullptr);
    if (c.Ends != nullptr) {
      EXPECT_TRUE(fit.Missing.ends_with(c.Ends)) << fit.Missing;
    } else {
      EXPECT_EQ(fit.Missing, "");
    }
  }
}

} // namespace
} // namespace quorvan::lab
