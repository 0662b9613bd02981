#include "sync_run.h"

#include "random_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvan {
namespace {

// Records every observer call, and snapshots the machines it was built with
// when the grids are sized (the fresh weights of the run).
class RecordingObserver final : public StepObserver {
public:
  struct Plot {
    std::int32_t Iteration, MaxIterations, ChartScale, PreviousDistance, Distance;
  };

  RecordingObserver(const tTPM& a, const tTPM& b) : a_(a), b_(b) {}

  void SizeWeightGrids(std::int32_t K, std::int32_t N) override {
    calls += "S";
    sizedK = K;
    sizedN = N;
    freshA = a_;
    freshB = b_;
  }
  void PlotStep(std::int32_t Iteration, std::int32_t MaxIterations, std::int32_t ChartScale,
                std::int32_t PreviousDistance, std::int32_t Distance) override {
    calls += "P";
    plots.push_back({Iteration, MaxIterations, ChartScale, PreviousDistance, Distance});
  }
  void ShowWeights(const tTPM& MachineA, const tTPM& MachineB) override {
    calls += "W";
    shownTheRunsMachines = shownTheRunsMachines && &MachineA == &a_ && &MachineB == &b_;
    lastShownA = MachineA.Weights;
  }
  void RefreshView() override { calls += "R"; }

  std::string calls;
  std::int32_t sizedK = 0, sizedN = 0;
  tTPM freshA, freshB;
  std::vector<Plot> plots;
  bool shownTheRunsMachines = true;
  tVector lastShownA;

private:
  const tTPM& a_;
  const tTPM& b_;
};

struct Parties {
  tTPM A, B;
  tInputVector Inputs;
};

struct TextCase {
  const char* name;
  bool succeeded;
  std::int32_t K, N, iterations;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class ResultTexts : public testing::TestWithParam<TextCase> {};

TEST_P(ResultTexts, ComposeTheStatusLine) {
  const TextCase& c = GetParam();
  EXPECT_EQ(ComposeResultText(c.succeeded, c.K, c.N, c.iterations), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, ResultTexts,
    testing::Values(
        TextCase{"DefaultSuccess", true, 8, 12, 350, "SUCCESS. Iterations: 350. Data exchanged: 34Kb."},
        TextCase{"DefaultLimit", false, 8, 12, 24576, "FAILED. Iterations: 24576. Data exchanged: 2400Kb."},
        TextCase{"SmallestLimit", false, 4, 4, 1296, "FAILED. Iterations: 1296. Data exchanged: 25Kb."},
        TextCase{"LargestLimit", false, 30, 30, 1166400, "FAILED. Iterations: 1166400. Data exchanged: 1029712Kb."},
        TextCase{"UnderOneKb", true, 8, 12, 10, "SUCCESS. Iterations: 10. Data exchanged: 0Kb."},
        TextCase{"JustOverOneKb", true, 8, 12, 11, "SUCCESS. Iterations: 11. Data exchanged: 1Kb."},
        TextCase{"SuccessOnTheLastStep", true, 8, 12, 24576, "SUCCESS. Iterations: 24576. Data exchanged: 2400Kb."}),
    [](const testing::TestParamInfo<TextCase>& row) { return std::string(row.param.name); });

TEST(RunFigures, LimitAndChartScale) {
  EXPECT_EQ(MaxIterationsFor(4, 4, 3), 1296);
  EXPECT_EQ(MaxIterationsFor(8, 12, 4), 24576);
  EXPECT_EQ(MaxIterationsFor(30, 30, 6), 1166400);
  EXPECT_EQ(ChartScaleFor(4, 4, 3), 12);
  EXPECT_EQ(ChartScaleFor(8, 12, 4), 96);
  EXPECT_EQ(ChartScaleFor(5, 5, 3), 18);
  EXPECT_EQ(ChartScaleFor(30, 30, 6), 1350);
}

// Shapes at the edge of what a run takes: the step limit L^4*K*N and the
// largest distance 2*L*K*N must each stay below 2^31.
TEST(RunFigures, TheLimitIsRefusedWhereItWouldNotFit32Bits) {
  struct Edge {
    const char* name;
    std::int32_t K, N, L;
    std::int64_t limit; // 0: refused
  };
  for (const Edge& e :
       {Edge{"LimitJustFits", 11585, 11585, 2, 2147395600}, Edge{"LimitJustOver", 11586, 11585, 2, 0},
        Edge{"LargeBoundJustFits", 1, 1, 215, 2136750625}, Edge{"LargeBoundJustOver", 1, 1, 216, 0},
        Edge{"DistanceJustFits", 1073741823, 1, 1, 1073741823}, Edge{"DistanceOver", 1073741824, 1, 1, 0},
        Edge{"BoundPowerWouldOverflow64Bits", 4, 4, 2000000000, 0}, Edge{"NoHiddenUnit", 0, 10, 3, 0},
        Edge{"NoWeightRange", 3, 10, 0, 0}}) {
    EXPECT_EQ(RunSyncTakes(e.K, e.N, e.L), e.limit != 0) << e.name;
    if (e.limit != 0) {
      EXPECT_EQ(MaxIterationsFor(e.K, e.N, e.L), e.limit) << e.name;
    } else {
      EXPECT_THROW(MaxIterationsFor(e.K, e.N, e.L), std::invalid_argument) << e.name;
    }
  }
}

TEST(RunSync, RefusesAShapeItDoesNotTakeBeforeDrawing) {
  SeedRandom(9);
  tTPM a, b;
  tInputVector inputs;
  NullObserver observer;
  EXPECT_THROW(RunSync(100, 100, 100, a, b, inputs, observer), std::invalid_argument);
  EXPECT_TRUE(a.Weights.empty());
  // The random source was not drawn from: the next run is the one seed 9 gives.
  const SyncResult after = RunSync(4, 4, 3, a, b, inputs, observer);
  SeedRandom(9);
  tTPM c, d;
  EXPECT_EQ(RunSync(4, 4, 3, c, d, inputs, observer).IterationCount, after.IterationCount);
  EXPECT_EQ(a.Weights, c.Weights);
}

TEST(RunFigures, DataFigurePastThirtyTwoBits) {
  // (1000 * 1000 + 4) * 2,000,000,000 div 1024, beyond any 32-bit product.
  EXPECT_EQ(DataExchangedKb(1000, 1000, 2000000000), std::int64_t{1953132812500});
  EXPECT_EQ(ComposeResultText(false, 1000, 1000, 2000000000),
            "FAILED. Iterations: 2000000000. Data exchanged: 1953132812500Kb.");
}

TEST(RunSync, CallsTheObserverInOrderWithConsistentArguments) {
  SeedRandom(42);
  Parties p;
  RecordingObserver observer(p.A, p.B);
  const SyncResult result = RunSync(8, 12, 4, p.A, p.B, p.Inputs, observer);

  ASSERT_TRUE(result.Succeeded);
  ASSERT_FALSE(observer.plots.empty());
  std::string expected = "S";
  for (std::size_t i = 0; i < observer.plots.size(); ++i) {
    expected += "PWR";
  }
  EXPECT_EQ(observer.calls, expected);
  EXPECT_EQ(observer.sizedK, 8);
  EXPECT_EQ(observer.sizedN, 12);
  EXPECT_TRUE(observer.shownTheRunsMachines);

  // The fresh machines were complete when the grids were sized.
  EXPECT_EQ(observer.freshA.Weights.size(), 96U);
  EXPECT_EQ(observer.freshB.Weights.size(), 96U);
  std::int32_t distance = TPMDistance(observer.freshA, observer.freshB);
  std::int32_t lastIteration = 0;
  for (const auto& plot : observer.plots) {
    EXPECT_EQ(plot.MaxIterations, 24576);
    EXPECT_EQ(plot.ChartScale, 96);
    EXPECT_GT(plot.Iteration, lastIteration);
    EXPECT_EQ(plot.PreviousDistance, distance);
    lastIteration = plot.Iteration;
    distance = plot.Distance;
  }
  EXPECT_EQ(distance, 0);
  EXPECT_EQ(lastIteration, result.IterationCount);
  // Some steps disagreed: plots carry the step's own number, not a count.
  EXPECT_GT(lastIteration, static_cast<std::int32_t>(observer.plots.size()));
  EXPECT_EQ(p.A.Weights, p.B.Weights);
  EXPECT_EQ(observer.lastShownA, p.A.Weights);
  EXPECT_EQ(result.ResultText, ComposeResultText(true, 8, 12, result.IterationCount));
}

TEST(RunSync, DrawsWeightsOfAThenBThenOneInputPerStep) {
  SeedRandom(17);
  tRandomState replay = RandomSource();
  Parties p;
  RecordingObserver observer(p.A, p.B);
  const SyncResult result = RunSync(5, 7, 3, p.A, p.B, p.Inputs, observer);

  for (std::int32_t w : observer.freshA.Weights) {
    ASSERT_EQ(w, 3 - DrawBelow(replay, 7));
  }
  for (std::int32_t w : observer.freshB.Weights) {
    ASSERT_EQ(w, 3 - DrawBelow(replay, 7));
  }
  tVector signs(35);
  for (std::int32_t step = 0; step < result.IterationCount; ++step) {
    DrawSigns(replay, signs.data(), 35);
  }
  EXPECT_EQ(signs, p.Inputs.Values);
  EXPECT_EQ(RandomBelow(1 << 30), DrawBelow(replay, 1 << 30));
}

TEST(RunSync, ADoNothingObserverGivesTheSameResult) {
  for (std::uint64_t seed : {1U, 2U, 3U}) {
    SeedRandom(seed);
    Parties shown;
    RecordingObserver recording(shown.A, shown.B);
    const SyncResult a = RunSync(6, 10, 5, shown.A, shown.B, shown.Inputs, recording);

    SeedRandom(seed);
    Parties silent;
    NullObserver nothing;
    const SyncResult b = RunSync(6, 10, 5, silent.A, silent.B, silent.Inputs, nothing);

    EXPECT_EQ(a.Succeeded, b.Succeeded);
    EXPECT_EQ(a.IterationCount, b.IterationCount);
    EXPECT_EQ(a.ResultText, b.ResultText);
    EXPECT_EQ(shown.A.Weights, silent.A.Weights);
  }
}

TEST(RunSync, EqualFreshMachinesSucceedAfterOneStep) {
  // With K = N = L = 1 a third of the seeds give equal fresh weights.
  int equalStarts = 0;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    SeedRandom(seed);
    Parties p;
    RecordingObserver observer(p.A, p.B);
    const SyncResult result = RunSync(1, 1, 1, p.A, p.B, p.Inputs, observer);
    if (observer.freshA.Weights != observer.freshB.Weights) {
      continue;
    }
    ++equalStarts;
    EXPECT_TRUE(result.Succeeded);
    EXPECT_EQ(result.IterationCount, 1);
    EXPECT_EQ(result.ResultText, "SUCCESS. Iterations: 1. Data exchanged: 0Kb.");
    ASSERT_EQ(observer.plots.size(), 1U);
    EXPECT_EQ(observer.plots[0].PreviousDistance, 0);
  }
  EXPECT_GT(equalStarts, 5);
}

TEST(RunSync, ARunAfterALargerShapeResizesEverything) {
  SeedRandom(5);
  Parties reused;
  NullObserver nothing;
  RunSync(12, 10, 5, reused.A, reused.B, reused.Inputs, nothing);
  const tRandomState before = RandomSource();
  const SyncResult second = RunSync(4, 4, 3, reused.A, reused.B, reused.Inputs, nothing);

  RandomSource() = before;
  Parties fresh;
  const SyncResult alone = RunSync(4, 4, 3, fresh.A, fresh.B, fresh.Inputs, nothing);

  EXPECT_EQ(reused.A.Weights.size(), 16U);
  EXPECT_EQ(reused.B.Sigma.size(), 4U);
  EXPECT_EQ(reused.Inputs.Values.size(), 16U);
  EXPECT_EQ(second.ResultText, alone.ResultText);
  EXPECT_EQ(reused.A.Weights, fresh.A.Weights);
  EXPECT_EQ(reused.B.Weights, fresh.B.Weights);
}

TEST(RunSync, UsesUpTheLimitWhenTheMachinesCannotMeet) {
  // One unit with two inputs and L = 1: machines that start apart meet or
  // not within 1 step; across seeds both outcomes occur and each text fits.
  bool sawFailure = false;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    SeedRandom(seed);
    Parties p;
    NullObserver nothing;
    const SyncResult result = RunSync(1, 2, 1, p.A, p.B, p.Inputs, nothing);
    EXPECT_EQ(result.Succeeded, p.A.Weights == p.B.Weights);
    if (!result.Succeeded) {
      sawFailure = true;
      EXPECT_EQ(result.IterationCount, 2);
      EXPECT_EQ(result.ResultText, "FAILED. Iterations: 2. Data exchanged: 0Kb.");
    }
  }
  EXPECT_TRUE(sawFailure);
}

TEST(RunSync, DefaultShapeAlmostAlwaysSynchronises) {
  Parties p;
  NullObserver nothing;
  int successes = 0;
  std::vector<std::int32_t> steps;
  for (std::uint64_t seed = 1000; seed < 1300; ++seed) {
    SeedRandom(seed);
    const SyncResult result = RunSync(8, 12, 4, p.A, p.B, p.Inputs, nothing);
    if (result.Succeeded) {
      ++successes;
      steps.push_back(result.IterationCount);
    }
  }
  EXPECT_GE(successes, 290);
  std::sort(steps.begin(), steps.end());
  const std::int32_t median = steps[steps.size() / 2];
  EXPECT_GT(median, 100);
  EXPECT_LT(median, 5000);
}

} // namespace
} // namespace quorvan

namespace quorvan {
namespace {

// Throws out of the run on its third agreeing step, reading the records or not.
class LeavingObserver final : public StepObserver {
public:
  explicit LeavingObserver(bool reads) : reads_(reads) {}
  bool ReadsRecords() const noexcept override { return reads_; }
  void SizeWeightGrids(std::int32_t, std::int32_t) override {}
  void PlotStep(std::int32_t Iteration, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    if (Iteration > 0 && ++agreeing == 3) {
      throw std::runtime_error("leave");
    }
  }
  void ShowWeights(const tTPM&, const tTPM&) override {}
  void RefreshView() override {}
  std::int32_t agreeing = 0;

private:
  bool reads_;
};

// A caller may leave a run from its observer, as a stopped batch does; the
// exception reaches it whichever loop the run takes.
TEST(RunSync, AnObserverThatThrowsLeavesTheRun) {
  for (const bool reads : {true, false}) {
    for (const std::int32_t L : {3, 6}) {
      SeedRandom(11);
      Parties p;
      LeavingObserver observer(reads);
      EXPECT_THROW(RunSync(8, 12, L, p.A, p.B, p.Inputs, observer), std::runtime_error)
          << "reads " << reads << ", L " << L;
      EXPECT_EQ(observer.agreeing, 3);
    }
  }
}

} // namespace
} // namespace quorvan
