#include "lab_run.h"

#include "attack.h"
#include "batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

LabSettings SmallGrid() {
  LabSettings settings;
  settings.Ks = {2, 3};
  settings.Ns = {3};
  settings.Ls = {1, 2};
  settings.Batch.Seed = 11;
  settings.Batch.Runs = 50;
  settings.Batch.Threads = 2;
  return settings;
}

TEST(RunLab, GivesEachShapeItsRowAsSoonAsItIsDone) {
  const auto settings = SmallGrid();
  std::vector<ShapeRow> told;
  std::int64_t lastTotal = 0;
  LabHooks hooks;
  hooks.Poll = [&](std::int64_t, std::int64_t total) {
    lastTotal = total;
    return true;
  };
  hooks.ShapeDone = [&](const ShapeRow& row) {
    told.push_back(row);
    return true;
  };
  const auto result = RunLab(settings, hooks);
  EXPECT_TRUE(result.Complete);
  EXPECT_EQ(result.ShapesDone, 4);
  EXPECT_EQ(lastTotal, 200);
  ASSERT_EQ(result.Rows.size(), 4U);
  ASSERT_EQ(told.size(), 4U);
  const auto grid = CellGrid(settings);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result.Rows[i].Shape, grid[i].Shape);
    EXPECT_EQ(told[i].Shape, grid[i].Shape);
    EXPECT_EQ(told[i].Summary.Successes, result.Rows[i].Summary.Successes);
    EXPECT_EQ(result.Rows[i].Summary.Runs, 50);
    // The row is the summary of the shape's batch alone.
    const auto batch = RunBatch(grid[i].Shape, settings.Batch);
    EXPECT_EQ(result.Rows[i].Summary.StepsMean, Summarise(batch.Records, grid[i].Shape).StepsMean);
  }
  ASSERT_EQ(result.Fits.size(), 2U);
  EXPECT_EQ(result.Fits[1].K, 3);
  // Records are kept only for a plot.
  EXPECT_TRUE(result.LastRecords.empty());
}

// The progress line counts the runs of the whole request: the count goes on
// from shape to shape and ends at the runs of every shape together.
TEST(RunLab, PollCountsTheRunsOfEveryShapeBefore) {
  const auto settings = SmallGrid();
  std::vector<std::int64_t> done;
  LabHooks hooks;
  hooks.Poll = [&](std::int64_t finished, std::int64_t total) {
    EXPECT_EQ(total, 200);
    done.push_back(finished);
    return true;
  };
  EXPECT_TRUE(RunLab(settings, hooks).Complete);
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  for (const std::int64_t shapesDone : {50, 100, 150, 200}) {
    EXPECT_NE(std::find(done.begin(), done.end(), shapesDone), done.end()) << shapesDone;
  }
  EXPECT_EQ(done.back(), 200);
}

// The fits of each K and N come as soon as its last shape is done, before the
// next K and N's first row, and are the fits over the rows of the whole grid.
TEST(RunLab, GivesEachSeriesItsFitsAsSoonAsItsShapesAreDone) {
  const auto settings = SmallGrid();
  std::vector<std::string> told;
  std::vector<SeriesFit> fits;
  LabHooks hooks;
  hooks.ShapeDone = [&](const ShapeRow& row) {
    told.push_back("shape K=" + std::to_string(row.Shape.K) + " L=" + std::to_string(row.Shape.L));
    return true;
  };
  hooks.SeriesDone = [&](const SeriesFit& fit) {
    told.push_back("fits K=" + std::to_string(fit.K));
    fits.push_back(fit);
    return true;
  };
  const auto result = RunLab(settings, hooks);
  EXPECT_EQ(told, (std::vector<std::string>{"shape K=2 L=1", "shape K=2 L=2", "fits K=2", "shape K=3 L=1",
                                            "shape K=3 L=2", "fits K=3"}));
  const auto whole = FitOverL(result.Rows);
  ASSERT_EQ(fits.size(), whole.size());
  ASSERT_EQ(result.Fits.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(i);
    for (const auto& fit : {fits[i], result.Fits[i]}) {
      EXPECT_EQ(fit.N, whole[i].N);
      EXPECT_EQ(fit.Steps.Valid, whole[i].Steps.Valid);
      EXPECT_EQ(fit.Steps.B.Value, whole[i].Steps.B.Value);
      EXPECT_EQ(fit.Steps.B.Error, whole[i].Steps.B.Error);
    }
  }

  // A stop after the first shape gives its K and N the fits over that shape.
  LabHooks refuseWrites = hooks;
  refuseWrites.ShapeDone = [](const ShapeRow&) { return false; };
  told.clear();
  fits.clear();
  const auto stopped = RunLab(settings, refuseWrites);
  EXPECT_EQ(told, std::vector<std::string>{"fits K=2"});
  EXPECT_EQ(stopped.Fits.size(), 1U);
}

TEST(RunLab, KeepsTheLastRecordsForAPlotAndFitsOnlyOverL) {
  auto settings = SmallGrid();
  settings.Ks = {2};
  settings.Ls = {2};
  settings.PlotPath = "steps.png";
  const auto result = RunLab(settings);
  EXPECT_EQ(result.LastRecords.size(), 50U);
  EXPECT_TRUE(result.Fits.empty());
}

TEST(RunLab, KeepsNoRecordsForAPlotOverL) {
  auto settings = SmallGrid();
  settings.Ks = {2};
  settings.PlotPath = "fit.png";
  const auto result = RunLab(settings);
  EXPECT_TRUE(result.LastRecords.empty());
  EXPECT_EQ(result.Fits.size(), 1U);
}

// An eavesdropper for whose networks there is no memory at L = 2.
class OutOfMemoryAtL2 final : public Attack {
public:
  OutOfMemoryAtL2(std::int32_t, tLearningRule) {}
  void RunStarted(const MachineShape& shape, tRandomState&) override {
    if (shape.L == 2) {
      throw std::bad_alloc();
    }
  }
  void StepAgreed(const AgreeingStep&, tRandomState&) override {}
  bool HoldsKeyOf(const tRunMachines&) const override { return false; }
};
std::unique_ptr<Attack> MakeOutOfMemoryAtL2(std::int32_t attackers, tLearningRule rule) {
  return std::make_unique<OutOfMemoryAtL2>(attackers, rule);
}
const AttackType RunsOutAtL2{"", "", "", MakeOutOfMemoryAtL2, nullptr};

// Memory running out in a batch ends the request with the rows done before.
TEST(RunLab, OutOfMemoryKeepsTheRowsDoneBefore) {
  auto settings = SmallGrid();
  settings.Ks = {2};
  settings.Ls = {1, 2, 3};
  settings.Batch.Attack = &RunsOutAtL2;
  std::vector<ShapeRow> told;
  LabHooks hooks;
  hooks.ShapeDone = [&](const ShapeRow& row) {
    told.push_back(row);
    return true;
  };
  const auto result = RunLab(settings, hooks);
  EXPECT_TRUE(result.OutOfMemory);
  EXPECT_FALSE(result.Complete);
  EXPECT_EQ(result.ShapesDone, 1);
  ASSERT_EQ(result.Rows.size(), 1U);
  EXPECT_EQ(result.Rows[0].Shape.L, 1);
  EXPECT_EQ(told.size(), 1U);
}

TEST(RunLab, StopsWhenAHookSaysSo) {
  const auto settings = SmallGrid();
  LabHooks refuseWrites;
  refuseWrites.ShapeDone = [](const ShapeRow&) { return false; };
  const auto afterOne = RunLab(settings, refuseWrites);
  EXPECT_FALSE(afterOne.Complete);
  EXPECT_EQ(afterOne.ShapesDone, 1);
  EXPECT_EQ(afterOne.Rows.size(), 1U);

  LabHooks stopAtOnce;
  stopAtOnce.Poll = [](std::int64_t, std::int64_t) { return false; };
  const auto none = RunLab(settings, stopAtOnce);
  EXPECT_FALSE(none.Complete);
  EXPECT_TRUE(none.Rows.empty());
}

} // namespace
} // namespace quorvan::lab
