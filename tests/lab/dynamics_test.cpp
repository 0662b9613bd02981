/*
 * Checks the dynamics command from its smallest sums up to its written output. The first tests
 * hand weights, overlaps and made-up runs straight to the unit follower, the bins and the step
 * curve, and compare the results with sums worked out by hand or by plain loops. The next ones
 * watch seeded runs through an observer and hold the tracker's curve against overlaps taken from
 * the machines' own weights. The last ones go through the command line: options are parsed,
 * RunDynamics gives cells of figures, and DynamicsWriter turns them into text that is read back.
 * Seeds are fixed or left at their default, and several comparisons are exact, so a change of
 * summing order or rounding can fail a test here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "attack.h"
#include "batch.h"
#include "dynamics_bins.h"
#include "dynamics_run.h"
#include "dynamics_steps.h"
#include "dynamics_tracker.h"
#include "dynamics_writer.h"
#include "options.h"
#include "random_source.h"

namespace quorvan::lab {
namespace {

// A machine of 4 cores and 2 GB of memory.
const MachineResources Machine{4, 2'000'000'000};

// Takes the list by value, so putting the command's name in front leaves the caller's arguments as
// they were.
ParsedCommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dynamics");
  return ParseCommandLine(args, Machine);
}

// --- The step classification, on small units -------------------------------

// A hand case: the weights of one unit of two networks before and after a step.
struct UnitCase {
  // The four lists are of one length, and their weights stay within -3 to 3, the bound that Unit
  // gives its machine.
  const char* Name;
  std::vector<std::int32_t> FirstBefore, FirstAfter, SecondBefore, SecondAfter;
  UnitStep Kind;
};

// A machine of a single unit, with one input per weight. The weights go in after TPMInit, so the
// machine holds exactly the list given, whatever the initialisation put there.
tTPM Unit(const std::vector<std::int32_t>& weights) {
  tTPM machine;
  machine.K = 1;
  machine.N = static_cast<std::int32_t>(weights.size());
  machine.L = 3;
  TPMInit(machine);
  machine.Weights = weights;
  return machine;
}

class StepKinds : public ::testing::TestWithParam<UnitCase> {};

// Take records where a network stands and Step compares the next weights with that, so each
// network is followed on its own and only ClassifyStep brings the two together. In OnlyFirst the
// first network goes from 1, -2, 0 to 2, -3, 0 while the second stays, which has to come out as
// repulsive.
TEST_P(StepKinds, AUnitMovedByBothIsAttractiveByOneRepulsiveByNoneStill) {
  const UnitCase& c = GetParam();
  const tTPM firstBefore = Unit(c.FirstBefore), firstAfter = Unit(c.FirstAfter);
  const tTPM secondBefore = Unit(c.SecondBefore), secondAfter = Unit(c.SecondAfter);
  FollowedUnits first, second;
  first.Take(WeightRowsOf(firstBefore));
  second.Take(WeightRowsOf(secondBefore));
  first.Step(WeightRowsOf(firstAfter));
  second.Step(WeightRowsOf(secondAfter));
  EXPECT_EQ(ClassifyStep(first.Moved(0), second.Moved(0)), c.Kind);
  // With one unit, the answer for the whole network and the answer for unit 0 have to be the same.
  EXPECT_EQ(first.AnyMoved(), first.Moved(0));
  // The same in the fast form.
  tPackedTPM packedBefore, packedAfter;
  PackMachine(firstBefore, packedBefore);
  PackMachine(firstAfter, packedAfter);
  FollowedUnits packed;
  packed.Take(WeightRowsOf(packedBefore));
  packed.Step(WeightRowsOf(packedAfter));
  EXPECT_EQ(packed.Moved(0), first.Moved(0));
  // Looked at again, the moved unit is no longer moved.
  first.Step(WeightRowsOf(firstAfter));
  // Step also makes the weights it was given the new starting point, so Moved speaks of the latest
  // step alone. Without that, a unit that moved once would go on being counted as moved.
  EXPECT_FALSE(first.Moved(0));
}

INSTANTIATE_TEST_SUITE_P(
    HandCases, StepKinds,
    ::testing::Values(UnitCase{"BothLearn", {1, -2, 0}, {2, -1, 1}, {0, 0, 3}, {1, 1, 3}, UnitStep::Attractive},
                      UnitCase{"OnlyFirst", {1, -2, 0}, {2, -3, 0}, {0, 0, 3}, {0, 0, 3}, UnitStep::Repulsive},
                      UnitCase{"OnlySecond", {3, 3, 3}, {3, 3, 3}, {-1, 2, 0}, {-1, 2, -1}, UnitStep::Repulsive},
                      UnitCase{"Neither", {1, 2, 3}, {1, 2, 3}, {-3, -2, -1}, {-3, -2, -1}, UnitStep::Still},
                      // A learning step clipped at the bound in every weight leaves the unit where it was.
                      UnitCase{"ClippedIsStill", {3, -3}, {3, -3}, {3, -3}, {3, -3}, UnitStep::Still}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST(UnitProduct, IsTheSumOfProductsInEitherForm) {
  const tTPM a = Unit({3, -2, 0, 1, -3}), b = Unit({-1, -2, 2, 1, 3});
  tPackedTPM pa, pb;
  PackMachine(a, pa);
  PackMachine(b, pb);
  // Written out input by input: 3 times -1, -2 times -2, 0 times 2, 1 times 1 and -3 times 3,
  // which add up to -7, the figure the other forms must also give.
  EXPECT_EQ(UnitProduct(WeightRowsOf(a), WeightRowsOf(b), 0), -3 + 4 + 0 + 1 - 9);
  EXPECT_EQ(UnitProduct(WeightRowsOf(pa), WeightRowsOf(pb), 0), -7);
  // A network with itself gives the sum of its squares, here 23.
  EXPECT_EQ(UnitProduct(WeightRowsOf(pa), WeightRowsOf(pa), 0), 9 + 4 + 0 + 1 + 9);
  // One network in each form.
  EXPECT_EQ(UnitProduct(WeightRowsOf(a), WeightRowsOf(pb), 0), -7);
  EXPECT_EQ(UnitProduct(WeightRowsOf(pa), WeightRowsOf(b), 0), -7);
}

// A shape of weights drawn at random, each unit then moved where Moves says.
struct UnitsCase {
  // Inputs count from 0, so the last weight of a row of N is input N - 1, such as 32 in a row of
  // 33.
  const char* Name;
  std::int32_t K, N, L;
  std::vector<std::pair<std::int32_t, std::int32_t>> Moves; // (unit, input) of B changed by one, toward 0
};

// DrawBelow gives 0 to 2L, and taking L away spreads that over -L to L: for L = 3, a draw of 0
// becomes -3 and a draw of 6 becomes 3. The same seed draws the same weights again, so the test
// uses two seeds to get two different networks.
tTPM Drawn(const UnitsCase& c, std::uint64_t seed) {
  tTPM machine;
  machine.K = c.K;
  machine.N = c.N;
  machine.L = c.L;
  TPMInit(machine);
  tRandomState random;
  SeedState(random, seed);
  for (auto& w : machine.Weights) {
    w = static_cast<std::int32_t>(DrawBelow(random, static_cast<std::uint64_t>(2 * c.L + 1))) - c.L;
  }
  return machine;
}

class UnitSums : public ::testing::TestWithParam<UnitsCase> {};

// The squares and products of followed networks are the sums of their
// weights in either form, before and after some units move, and the units
// that moved are those whose weights changed, anywhere in their row.
TEST_P(UnitSums, AreThoseOfTheWeightsInEitherForm) {
  const UnitsCase& c = GetParam();
  const tTPM a = Drawn(c, 3);
  tTPM b = Drawn(c, 4);
  // Works out the two sums of squares and the product of each unit with plain loops over the
  // records, and asks for the product from both sides, since it must not matter which network is
  // asked.
  const auto expect = [&c](const FollowedUnits& x, const FollowedUnits& y, const tTPM& p, const tTPM& q) {
    for (std::int32_t i = 0; i < c.K; ++i) {
      std::int64_t pp = 0, qq = 0, pq = 0;
      for (std::int32_t j = 0; j < c.N; ++j) {
        const auto at = static_cast<std::size_t>(i * c.N + j);
        pp += std::int64_t{p.Weights[at]} * p.Weights[at];
        qq += std::int64_t{q.Weights[at]} * q.Weights[at];
        pq += std::int64_t{p.Weights[at]} * q.Weights[at];
      }
      EXPECT_EQ(x.Squares(i), pp) << "unit " << i;
      EXPECT_EQ(y.Squares(i), qq) << "unit " << i;
      EXPECT_EQ(x.Product(y, i), pq) << "unit " << i;
      EXPECT_EQ(y.Product(x, i), pq) << "unit " << i;
    }
  };
  tPackedTPM pa, pb;
  PackMachine(a, pa);
  PackMachine(b, pb);
  // The r pair follows the records and the f pair the packed form of the same two networks. All
  // four take their starting point before B is changed.
  FollowedUnits ra, rb, fa, fb;
  ra.Take(WeightRowsOf(a));
  rb.Take(WeightRowsOf(b));
  fa.Take(WeightRowsOf(pa));
  fb.Take(WeightRowsOf(pb));
  expect(ra, rb, a, b);
  expect(fa, fb, a, b);
  for (const auto& [unit, input] : c.Moves) {
    auto& w = b.Weights[static_cast<std::size_t>(unit * c.N + input)];
    // A step toward 0 cannot leave the range -L to L, and a weight of 0 goes to 1, so the weight
    // always changes: 3 becomes 2, -3 becomes -2. Each listed unit has therefore really moved.
    w += w > 0 ? -1 : 1;
  }
  // B has to be packed again after its records changed. Otherwise fb would step on the old weights
  // and see no move.
  PackMachine(b, pb);
  // A has not changed, so its step must report no move in either form. Its products with the moved
  // B are still checked again below.
  for (FollowedUnits* x : {&ra, &fa}) {
    x->Step(x == &ra ? WeightRowsOf(a) : WeightRowsOf(pa));
    EXPECT_FALSE(x->AnyMoved());
  }
  rb.Step(WeightRowsOf(b));
  fb.Step(WeightRowsOf(pb));
  for (std::int32_t i = 0; i < c.K; ++i) {
    // Moved is judged unit by unit: with moves in units 0 and 2 of three, unit 1 must still read
    // as unmoved.
    const bool moved = std::any_of(c.Moves.begin(), c.Moves.end(), [i](const auto& m) { return m.first == i; });
    EXPECT_EQ(rb.Moved(i), moved) << "unit " << i;
    EXPECT_EQ(fb.Moved(i), moved) << "unit " << i;
  }
  EXPECT_EQ(fb.AnyMoved(), !c.Moves.empty());
  expect(ra, rb, a, b);
  expect(fa, fb, a, b);
}

// The moves sit mainly at the edges of a row, its first input or its last, where a comparison that
// stops early or leaves out a remainder would miss them. NoMove checks that a step without any
// change reports none.
INSTANTIATE_TEST_SUITE_P(Shapes, UnitSums,
                         ::testing::Values(UnitsCase{"TwoUnitsToABlock", 3, 5, 3, {{1, 0}}},
                                           UnitsCase{"SixteenWide", 2, 16, 63, {{0, 15}}},
                                           UnitsCase{"OneBlockAndOne", 3, 33, 3, {{2, 32}}},
                                           UnitsCase{"BlocksAtTheirBound", 3, 100, 63, {{0, 0}, {2, 99}}},
                                           UnitsCase{"WeightsBeyondTheKernels", 3, 100, 64, {{1, 50}}},
                                           UnitsCase{"TheLastWeightOfALongRow", 3, 1000, 127, {{1, 999}}},
                                           UnitsCase{"LongRowsAtTheirBound", 2, 1000, 63, {{0, 998}, {1, 0}}},
                                           UnitsCase{"RowsBeyondTheKernels", 1, 70000, 3, {{0, 69999}}},
                                           UnitsCase{"NoMove", 4, 64, 5, {}}),
                         [](const auto& test) { return std::string(test.param.Name); });

// --- The bins --------------------------------------------------------------

TEST(OverlapBins, GiveEachBinItsMeanChangeAndShares) {
  OverlapBins bins(0.5); // [-1,-0.5) [-0.5,0) [0,0.5) [0.5,1) and 1
  // A step belongs to the bin of its overlap before the step, not after it. The first three fall
  // in [0,0.5) and change by 0.2, -0.1 and 0; the step from 0.999 to 1 counts in [0.5,1), not in
  // the bin of exactly 1.
  bins.Add(0.1, 0.3, UnitStep::Attractive);
  bins.Add(0.2, 0.1, UnitStep::Repulsive);
  bins.Add(0.4, 0.4, UnitStep::Still);
  bins.Add(-1.0, -0.9, UnitStep::Attractive);
  bins.Add(1.0, 1.0, UnitStep::Attractive);
  bins.Add(0.999, 1.0, UnitStep::Attractive);
  const auto figures = bins.Figures();
  // Five bins exist but four are reported: nothing fell in [-0.5,0), and an empty bin is left out.
  // So figures[1] is the bin that starts at 0.
  ASSERT_EQ(figures.size(), 4U);
  EXPECT_DOUBLE_EQ(figures[0].Low, -1.0);
  EXPECT_DOUBLE_EQ(figures[0].High, -0.5);
  EXPECT_EQ(figures[1].Count, 3);
  EXPECT_DOUBLE_EQ(figures[1].Low, 0.0);
  EXPECT_NEAR(figures[1].Delta, (0.2 - 0.1 + 0.0) / 3, 1e-9);
  EXPECT_DOUBLE_EQ(figures[1].Attractive, 1.0 / 3);
  EXPECT_DOUBLE_EQ(figures[1].Repulsive, 1.0 / 3);
  // The standard error of a share p among n steps, the root of p(1 - p)/n. With p = 1/3 and n = 3
  // it is about 0.272.
  EXPECT_NEAR(figures[1].AttractiveError, std::sqrt((1.0 / 3) * (2.0 / 3) / 3), 1e-12);
  EXPECT_DOUBLE_EQ(figures[2].Low, 0.5);
  EXPECT_EQ(figures[2].Count, 1);
  EXPECT_DOUBLE_EQ(figures[3].Low, 1.0);
  EXPECT_DOUBLE_EQ(figures[3].High, 1.0);
  EXPECT_DOUBLE_EQ(figures[3].Delta, 0.0);
}

// One holds a third of the steps and other the rest. They are added in both orders, and the sums
// are compared as whole numbers with no tolerance, so adding must not leave a rounding that
// depends on the order.
TEST(OverlapBins, SumsAddTheSameWhateverTheOrder) {
  OverlapBins one(0.1), other(0.1), both(0.1);
  for (int i = 0; i < 1000; ++i) {
    // The overlap before stays within 0.99 of 0 and the change within 0.01, so the overlap after
    // never leaves the range -1 to 1.
    const double before = std::sin(i) * 0.99, after = before + std::cos(i * 3) * 0.01;
    (i % 3 == 0 ? one : other).Add(before, after, ClassifyStep(i % 2 == 0, i % 5 == 0));
  }
  both.Add(other);
  both.Add(one);
  one.Add(other);
  std::vector<std::int64_t> a, b;
  one.AppendSums(a);
  both.AppendSums(b);
  EXPECT_EQ(a, b);
}

// --- The per-step curve ------------------------------------------------------

// A run's overlaps step by step: (step, ab) changes, ending after Steps.
struct Trajectory {
  // In ascending order of step. MeanAt relies on it, because the last move that is not too late
  // wins.
  std::vector<std::pair<std::int64_t, double>> Moves;
  std::int64_t Steps;
};

// The mean over the runs of each one's overlap at the step, a run that ended holding its last.
double MeanAt(const std::vector<Trajectory>& runs, std::int64_t step) {
  double sum = 0;
  for (const auto& run : runs) {
    // The overlap before a run's first move. It has to be the value the curves are given in Start,
    // or the two would differ until that move.
    double value = 0.25;
    for (const auto& [at, ab] : run.Moves) {
      // The smaller of the two steps makes an ended run hold its last overlap. With moves to 0.5
      // at step 2 and 0.7 at step 5 in a run of 6 steps, step 3 gives 0.5 and step 9 gives 0.7.
      value = at <= std::min(step, run.Steps) ? ab : value;
    }
    sum += value;
  }
  return sum / static_cast<double>(runs.size());
}

class CurveGrids : public ::testing::TestWithParam<std::tuple<std::int32_t, std::int64_t>> {};

// Compares StepCurve, which is fed only the changes, with MeanAt, which goes through each run
// again for each grid step.
TEST_P(CurveGrids, HoldTheMeanOfEveryRunAtEachGridStep) {
  const auto [points, until] = GetParam();
  std::vector<Trajectory> runs;
  tRandomState random;
  SeedState(random, 7);
  for (int r = 0; r < 40; ++r) {
    // Run lengths are 1 to 300, and a step changes the overlap about one time in three, so many
    // runs go on for a while after their last change.
    Trajectory run{{}, 1 + static_cast<std::int64_t>(DrawBelow(random, 300))};
    for (std::int64_t step = 1; step <= run.Steps; ++step) {
      if (DrawBelow(random, 3) == 0) {
        run.Moves.emplace_back(step, static_cast<double>(DrawBelow(random, 1000)) / 1000.0);
      }
    }
    runs.push_back(run);
  }
  StepCurve whole(points, until), firstHalf(points, until), secondHalf(points, until);
  // The two parts are uneven, 10 runs and 30, so merging them as if they weighed the same would
  // give a wrong mean.
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (StepCurve* curve : {&whole, r < 10 ? &firstHalf : &secondHalf}) {
      // Each run is given as Start, its moves in order of step, then End with its length. End is
      // what tells the curve how long the last overlap counted as a running one.
      curve->Start(0.25, 0.0);
      for (const auto& [step, ab] : runs[r].Moves) {
        curve->Move(step, ab, 0.0);
      }
      curve->End(runs[r].Steps);
    }
  }
  std::int64_t longest = 0;
  for (const auto& run : runs) {
    longest = std::max(longest, run.Steps);
  }
  const std::int64_t last = until > 0 ? std::min(until, longest) : longest;
  std::int64_t stride = 1;
  // The stride doubles until steps 0, stride, 2 stride and so on up to last are at most points in
  // number. For 16 points and a last step of 300 it passes 16, where 300 / 16 = 18 is still too
  // many, and stops at 32, which leaves 10 grid steps, 0 to 288.
  while (last / stride >= points) {
    stride *= 2;
  }
  const auto figures = whole.Figures();
  EXPECT_EQ(whole.Stride(), stride);
  ASSERT_EQ(figures.size(), static_cast<std::size_t>(last / stride + 1));
  for (const StepFigures& f : figures) {
    EXPECT_NEAR(f.Ab, MeanAt(runs, f.Step), 1e-8) << "step " << f.Step;
    // A run still counts as running at its own last step. After that it stays in the mean but no
    // longer in this count.
    EXPECT_EQ(f.Running,
              std::count_if(runs.begin(), runs.end(), [&](const Trajectory& t) { return t.Steps >= f.Step; }));
  }
  // Merged halves give the same sums as one curve of all runs.
  firstHalf.Add(secondHalf);
  // The longest runs of the two parts can differ, and with them the strides they need, so the
  // merge has to bring both to one grid. The sums must then be equal to the last digit.
  std::vector<std::int64_t> merged, one;
  firstHalf.AppendSums(merged);
  whole.AppendSums(one);
  EXPECT_EQ(merged, one);
}

// Each pair is the number of points and the last step wanted, with 0 for no limit. A thousand
// points are more than the longest run can fill, so there the stride stays 1; the small numbers
// force it to double.
INSTANTIATE_TEST_SUITE_P(Grids, CurveGrids,
                         ::testing::Values(std::tuple{1000, 0}, std::tuple{16, 0}, std::tuple{7, 0},
                                           std::tuple{1000, 120}, std::tuple{10, 50}, std::tuple{2, 0}));

// --- A seeded run against its own machines --------------------------------

// Follows a run with a tracker and, from the records of the machines, the
// mean overlaps each agreeing step leaves.
class Witness final : public RunObserver {
public:
  explicit Witness(DynamicsTracker& tracker) : tracker_(tracker) {}
  void Started(const tRunMachines& run) override {
    // RunAlone is given the witness and not the tracker, so the tracker learns of the
    // eavesdroppers only from here, and before it is told that the run started.
    tracker_.SetEavesdroppers(Eavesdroppers());
    tracker_.Started(run);
    Note(0, run, Eavesdroppers());
  }
  bool Agreed(const AgreeingStep& step) override {
    EXPECT_TRUE(tracker_.Agreed(step));
    Note(step.Iteration, step.Run, Eavesdroppers());
    return true;
  }
  // Note reads weights from the records, so the run has to know that its observer needs them, also
  // when it steps in the fast form.
  bool ReadsRecords() const noexcept override { return true; }

  // The step, the overlap of A and B, and the largest overlap of A with an eavesdropper. The first
  // entry is step 0, before anything was learnt.
  std::vector<std::tuple<std::int64_t, double, double>> Seen;

private:
  void Note(std::int64_t step, const tRunMachines& run, const Attack* attack) {
    const double ab = MeanOverlap(run.A.K, run.A.N, run.A.Weights, run.B.Weights);
    // Stays 0 when the run has no eavesdroppers. With them it starts from -1, the lowest overlap
    // there is, and keeps the largest: networks at 0.2 and 0.6 give 0.6.
    double ae = 0.0;
    if (const auto* eves = dynamic_cast<const EavesdropperAttack*>(attack); eves != nullptr) {
      ae = -1.0;
      for (std::size_t m = 0; m < eves->Live(); ++m) {
        ae = std::max(ae, MeanOverlap(run.A.K, run.A.N, run.A.Weights, eves->Record(m).Weights));
      }
    }
    Seen.emplace_back(step, ab, ae);
  }
  DynamicsTracker& tracker_;
};

struct RunCase {
  const char* Name;
  std::vector<std::string> Args;
};

class SeededRuns : public ::testing::TestWithParam<RunCase> {};

// Runs each request twice, as run 0 and run 5, and compares the curve of that single run with what
// the witness saw. With one run in the curve, its mean is the run's own overlap.
TEST_P(SeededRuns, FollowTheOverlapsOfTheRunsOwnMachines) {
  const auto parsed = Parse(GetParam().Args);
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  const GridCell cell = CellGrid(parsed.Settings).front();
  for (const std::int64_t run : {0, 5}) {
    DynamicsChoices choices;
    // Far more points than these runs should need, so the stride stays 1 and the curve has one
    // figure for each step, step 0 included. The check of the size below would show it if it did
    // not.
    choices.Points = 100'000;
    DynamicsTracker tracker(choices, cell.Batch.Attack == nullptr || cell.Batch.Attack->KeepsNetworks);
    Witness witness(tracker);
    tTPM A, B;
    const auto record = RunAlone(cell.Shape, cell.Batch, run, A, B, &witness);
    ASSERT_TRUE(record) << record.error();
    // The witness passes on the start and the agreeing steps but not the end, so the tracker has
    // to be told the run's length before its curve is read.
    tracker.RunEnded(record->IterationCount);
    const auto figures = tracker.Curve().Figures();
    ASSERT_EQ(figures.size(), static_cast<std::size_t>(record->IterationCount + 1));
    std::size_t seen = 0;
    for (const StepFigures& f : figures) {
      // The curve has every step, the witness only the agreeing ones, so seen moves on to the last
      // entry that is not past the figure's step. With entries at steps 0, 2 and 5, figures 3 and
      // 4 are compared with the entry of step 2.
      while (seen + 1 < witness.Seen.size() && std::get<0>(witness.Seen[seen + 1]) <= f.Step) {
        ++seen;
      }
      ASSERT_NEAR(f.Ab, std::get<1>(witness.Seen[seen]), 1e-8) << "run " << run << " step " << f.Step;
      ASSERT_NEAR(f.Ae, std::get<2>(witness.Seen[seen]), 1e-8) << "run " << run << " step " << f.Step;
    }
    // Some requests limit the steps, and a run stopped by its limit need not have reached overlap
    // 1.
    if (record->Succeeded) {
      EXPECT_DOUBLE_EQ(figures.back().Ab, 1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SeededRuns,
    ::testing::Values(
        RunCase{"Geometric", {"-K", "3", "-N", "100", "-L", "3", "--attack", "geometric"}},
        RunCase{"AntiHebbianSimple",
                {"-K", "3", "-N", "20", "-L", "2", "--rule", "anti-hebbian", "--attack", "simple"}},
        RunCase{"RandomWalkMajority",
                {"-K", "3", "-N", "30", "-L", "2", "--rule", "random-walk", "--attack", "majority:5",
                 "--majority-start", "10"}},
        RunCase{"Genetic", {"-K", "3", "-N", "20", "-L", "2", "--attack", "genetic:8"}},
        RunCase{"Queries", {"-K", "3", "-N", "50", "-L", "3", "--queries", "0.5"}},
        // Rows of 16 bytes, two units to a block of the fast form.
        RunCase{"ShortRows", {"-K", "4", "-N", "8", "-L", "3", "--attack", "geometric"}},
        // Weights beyond 63, still in the fast form.
        RunCase{"WideWeights", {"-K", "2", "-N", "40", "-L", "80", "--attack", "geometric", "--max-steps", "400"}},
        // Beyond the fast form: the runs step on the records.
        RunCase{"Records", {"-K", "2", "-N", "3", "-L", "130", "--attack", "geometric", "--max-steps", "3000"}}),
    [](const auto& test) { return std::string(test.param.Name); });

// --- Which attacks keep their networks ---------------------------------------

// Watches the eavesdroppers of a run: whether, from each agreeing step to the
// next, their number stays and each network moves each weight by at most one,
// as a network that learns does.
class Keeping final : public RunObserver {
public:
  void Started(const tRunMachines&) override { Note(Eavesdroppers()); }
  bool Agreed(const AgreeingStep&) override {
    Note(Eavesdroppers());
    return true;
  }
  // Once false it stays false: a single break anywhere in the run is enough.
  bool Kept = true;

private:
  // The cast to a reference takes for granted that the run has an eavesdropper attack, so this
  // observer is only for runs with one.
  void Note(const Attack* attack) {
    const auto& eves = dynamic_cast<const EavesdropperAttack&>(*attack);
    std::vector<tVector> now;
    for (std::size_t m = 0; m < eves.Live(); ++m) {
      now.push_back(eves.Record(m).Weights);
    }
    // The first call, from Started, has nothing to compare with and only stores the weights.
    if (!last_.empty()) {
      // The numbers must be equal before the networks are compared one by one, because the loop
      // uses the same index in both lists.
      Kept = Kept && now.size() == last_.size();
      for (std::size_t m = 0; Kept && m < now.size(); ++m) {
        for (std::size_t j = 0; j < now[m].size(); ++j) {
          // A weight that goes from 2 to 1 fits a learning step. One that goes from 2 to 0 does
          // not, and shows that the network was replaced by another.
          Kept = Kept && std::abs(now[m][j] - last_[m][j]) <= 1;
        }
      }
    }
    last_ = std::move(now);
  }
  std::vector<tVector> last_;
};

class AttackNetworks : public ::testing::TestWithParam<const AttackType*> {};

// An attack says it keeps its networks exactly when a seeded run shows it,
// so that the dynamics follow the unit steps of the attacks that do.
TEST_P(AttackNetworks, KeptAsTheAttackSays) {
  const AttackType* type = GetParam();
  const auto parsed =
      Parse({"-K", "3", "-N", "20", "-L", "2", "--attack", std::string(type->Name) + ":8", "--max-steps", "300"});
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  const GridCell cell = CellGrid(parsed.Settings).front();
  Keeping watcher;
  tTPM A, B;
  ASSERT_TRUE(RunAlone(cell.Shape, cell.Batch, 0, A, B, &watcher));
  // Checked in both directions: an attack that says it does not keep its networks must also be
  // seen to break the rule within these 300 steps, not merely be allowed to.
  EXPECT_EQ(watcher.Kept, type->KeepsNetworks);
}

// The cases come from AttackTypes() itself, so an attack added there is tested here too. It then
// has to accept a number after its name, as in the request above.
INSTANTIATE_TEST_SUITE_P(EveryAttack, AttackNetworks, ::testing::ValuesIn(AttackTypes().begin(), AttackTypes().end()),
                         [](const auto& test) { return std::string(test.param->Name); });

// --- Whole requests ----------------------------------------------------------

void ExpectSameCells(const DynamicsResult& a, const DynamicsResult& b) {
  // Figures are compared with no tolerance, doubles included. The sizes are asserted before the
  // loops index both sides; a failed assertion leaves only this helper, and the calling test goes
  // on.
  ASSERT_EQ(a.Cells.size(), b.Cells.size());
  for (std::size_t i = 0; i < a.Cells.size(); ++i) {
    const auto &x = a.Cells[i], &y = b.Cells[i];
    EXPECT_EQ(x.Stride, y.Stride);
    ASSERT_EQ(x.Steps.size(), y.Steps.size());
    for (std::size_t s = 0; s < x.Steps.size(); ++s) {
      EXPECT_EQ(std::tie(x.Steps[s].Step, x.Steps[s].Running, x.Steps[s].Ab, x.Steps[s].AbError, x.Steps[s].Ae),
                std::tie(y.Steps[s].Step, y.Steps[s].Running, y.Steps[s].Ab, y.Steps[s].AbError, y.Steps[s].Ae));
    }
    for (const auto& [p, q] : {std::pair{&x.Ab, &y.Ab}, std::pair{&x.Ae, &y.Ae}}) {
      ASSERT_EQ(p->size(), q->size());
      for (std::size_t k = 0; k < p->size(); ++k) {
        EXPECT_EQ(std::tie((*p)[k].Low, (*p)[k].Count, (*p)[k].Delta, (*p)[k].Repulsive, (*p)[k].Attractive),
                  std::tie((*q)[k].Low, (*q)[k].Count, (*q)[k].Delta, (*q)[k].Repulsive, (*q)[k].Attractive));
      }
    }
  }
}

// Returns a value, so it can only use EXPECT here: the ASSERT macros need a function that returns
// nothing.
DynamicsResult Dynamics(const std::vector<std::string>& args) {
  const auto parsed = Parse(args);
  EXPECT_TRUE(parsed.Run) << parsed.Message;
  return RunDynamics(parsed.Settings, parsed.Dynamics->Choices, {});
}

// Seven threads finish the 60 runs in an order that varies, so equal figures need sums that do not
// depend on which thread had which run, or when.
TEST(RunDynamics, GivesTheSameFiguresOnOneThreadAsOnSeveral) {
  const std::vector<std::string> request{
      "-K", "3", "-N", "40", "-L", "3", "--attack", "geometric", "--runs", "60", "--step-points", "50"};
  auto one = request, several = request;
  one.insert(one.end(), {"--threads", "1"});
  several.insert(several.end(), {"--threads", "7"});
  ExpectSameCells(Dynamics(one), Dynamics(several));
}

// Each cell must give what it gives when asked for alone, so its runs may not depend on the cells
// before it. The separate parts are joined attack by attack, with L = 2 before L = 3 in each.
TEST(RunDynamics, ASweepIsTheSeparateRequestsOneAfterTheOther) {
  const auto sweep = Dynamics({"-K", "2", "-N", "20", "-L", "2,3", "--attack", "geometric,none", "--runs", "30"});
  DynamicsResult separate;
  // L is the innermost of the grid.
  for (const char* attack : {"geometric", "none"}) {
    for (const char* L : {"2", "3"}) {
      const auto part = Dynamics({"-K", "2", "-N", "20", "-L", L, "--attack", attack, "--runs", "30"});
      separate.Cells.insert(separate.Cells.end(), part.Cells.begin(), part.Cells.end());
    }
  }
  ExpectSameCells(sweep, separate);
}

TEST(RunDynamics, EndsWhereTheLongestRunEndsWithTheRunsRunning) {
  const auto result = Dynamics({"-K", "3", "-N", "30", "-L", "2", "--runs", "20"});
  ASSERT_EQ(result.Cells.size(), 1U);
  const auto& steps = result.Cells[0].Steps;
  EXPECT_EQ(steps.front().Step, 0);
  EXPECT_EQ(steps.front().Running, 20);
  // The grid does not go past the end of the longest run, so at least that one is still running at
  // the last grid step.
  EXPECT_GE(steps.back().Running, 1);
  EXPECT_DOUBLE_EQ(steps.back().Ab, 1.0); // every run synchronised, and holds overlap 1
  // Without an attack there are no steps of A with an eavesdropper to put in bins.
  EXPECT_TRUE(result.Cells[0].Ae.empty());
}

// --- The command line --------------------------------------------------------

struct Refusal {
  const char* Name;
  std::vector<std::string> Args;
  // Only a part of the message, usually the option at fault, so the rest of the wording can change
  // without touching these cases.
  const char* Says;
};

class DynamicsRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(DynamicsRefusals, AreSaidOnOneLine) {
  const auto parsed = Parse(GetParam().Args);
  EXPECT_FALSE(parsed.Run);
  EXPECT_EQ(parsed.ExitStatus, 2);
  EXPECT_NE(parsed.Message.find(GetParam().Says), std::string::npos) << parsed.Message;
}

// WideWidth asks for bins wider than the whole range from -1 to 1. TooMuchMemory asks for a
// million bins over that range, 2 / 0.000002, with 100000 points and 16 threads, which has to be
// refused against the 2 GB of Machine before anything runs.
INSTANTIATE_TEST_SUITE_P(
    Options, DynamicsRefusals,
    ::testing::Values(
        Refusal{"TooFewPoints", {"--step-points", "1"}, "--step-points"},
        Refusal{"PointsNotANumber", {"--step-points", "x"}, "--step-points"},
        Refusal{"ZeroWidth", {"--bin-width", "0"}, "--bin-width"},
        Refusal{"WideWidth", {"--bin-width", "2.5"}, "--bin-width"}, Refusal{"NoStep", {"--until", "0"}, "--until"},
        Refusal{"PlotName", {"--plot", "figure.txt"}, "--plot"},
        Refusal{"RunsOut", {"--runs-out", "runs.jsonl"}, "--runs-out"},
        Refusal{"FitsOut", {"-L", "2..3", "--fits-out", "fits.csv"}, "--fits-out"},
        Refusal{"Columns", {"--columns", "K"}, "--columns"}, Refusal{"SyncsOwnRefusal", {"--runs", "0"}, "--runs"},
        Refusal{"UnknownOption", {"--bogus"}, "--bogus"},
        Refusal{"PlotDpiWithoutPlot", {"--plot-dpi", "100"}, "--plot-dpi"},
        Refusal{
            "TooMuchMemory", {"--threads", "16", "--step-points", "100000", "--bin-width", "0.000002"}, "available"},
        Refusal{"StopIfLonger", {"--stop-if-longer", "10"}, "--stop-if-longer"},
        Refusal{"PlotAxis", {"--plot", "a.png", "--plot-axis", "log"}, "--plot-axis"},
        Refusal{"FitL", {"-L", "2..4", "--fit-l=2..3"}, "--fit-l"},
        Refusal{"Plateau", {"--attack", "geometric", "--plateau", "0.3"}, "--plateau"}),
    [](const auto& test) { return std::string(test.param.Name); });

// The same request is given to both commands, with --bin-width and --until added for dynamics
// alone. The batch must come out equal, and the two extra values belong in Dynamics, which stays
// empty for sync.
TEST(DynamicsCommand, TakesSyncsRequest) {
  const auto dynamics = Parse({"-K", "3", "-N", "50", "-L", "2..4", "--attack", "geometric", "--runs", "7", "--seed",
                               "9", "--bin-width", "0.1", "--until", "300"});
  ASSERT_TRUE(dynamics.Run) << dynamics.Message;
  auto syncArgs = std::vector<std::string>{"sync",     "-K",        "3",      "-N", "50",     "-L", "2..4",
                                           "--attack", "geometric", "--runs", "7",  "--seed", "9"};
  const auto sync = ParseCommandLine(syncArgs, Machine);
  ASSERT_TRUE(sync.Run);
  EXPECT_EQ(CellGrid(dynamics.Settings).size(), CellGrid(sync.Settings).size());
  EXPECT_TRUE(dynamics.Settings.Batch == sync.Settings.Batch);
  ASSERT_TRUE(dynamics.Dynamics);
  EXPECT_DOUBLE_EQ(dynamics.Dynamics->Choices.BinWidth, 0.1);
  EXPECT_EQ(dynamics.Dynamics->Choices.Until, 300);
  EXPECT_FALSE(sync.Dynamics);
}

} // namespace
} // namespace quorvan::lab

namespace quorvan::lab {
namespace {

// --- The outputs -------------------------------------------------------------

struct Written {
  std::vector<nlohmann::json> Steps, Rhos;
  // For Json, End is the whole document, since complete and cells_done stand at its top level; for
  // JsonLines it is the record of kind end.
  nlohmann::json Settings, End;
};

// The records of the text in the format, read back as a reader of that format reads them.
Written ReadBack(OutputFormat format, const std::string& text) {
  // Json is one document and is parsed whole. The other two are read line by line, each line
  // becoming a record that is sorted by its kind at the end of the loop.
  Written out;
  std::istringstream lines(text);
  std::string line;
  if (format == OutputFormat::Json) {
    const auto document = nlohmann::json::parse(text);
    out.Settings = document.at("settings");
    out.Steps = document.at("steps").get<std::vector<nlohmann::json>>();
    out.Rhos = document.at("rho").get<std::vector<nlohmann::json>>();
    out.End = document;
    return out;
  }
  // Empty until the first CSV line that is not a comment, which is the header and names the
  // columns of the lines after it.
  std::vector<std::string> keys;
  while (std::getline(lines, line)) {
    nlohmann::json record;
    if (format == OutputFormat::JsonLines) {
      record = nlohmann::json::parse(line);
    } else if (line.starts_with("#")) {
      continue;
    } else {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, ',');) {
        fields.push_back(field);
      }
      // Splitting with getline drops an empty last field, so a line that ends in empty columns
      // comes out short: "step,3,," gives three fields. Filling up to the number of keys keeps the
      // loop below inside the list. For the header, keys is still empty and nothing changes.
      fields.resize(std::max(fields.size(), keys.size()));
      if (keys.empty()) {
        keys = fields;
        continue;
      }
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // An empty column leaves its key out of the record, so reading such a key with at() fails
        // instead of giving an empty text.
        if (!fields[i].empty()) {
          record[keys[i]] = fields[i];
        }
      }
    }
    const std::string kind = record.value("record", "");
    if (kind == "step") {
      out.Steps.push_back(record);
    } else if (kind == "rho") {
      out.Rhos.push_back(record);
    } else if (kind == "settings") {
      out.Settings = record.at("settings");
    } else if (kind == "end") {
      out.End = record;
    }
  }
  return out;
}

class Formats : public ::testing::TestWithParam<OutputFormat> {};

TEST_P(Formats, HoldEveryStepAndBinOfEveryCellWithItsKeys) {
  auto parsed = Parse({"-K", "3", "-N", "20", "-L", "2,3", "--attack", "geometric", "--runs", "15"});
  ASSERT_TRUE(parsed.Run);
  // Set before the writer is made, since the writer takes its format from these settings.
  parsed.Settings.Format = GetParam();
  const auto result = RunDynamics(parsed.Settings, parsed.Dynamics->Choices, {});
  DynamicsWriter writer(parsed.Settings, *parsed.Dynamics);
  // The text is built in the writer's order: Start once, Cell for each cell in the order of the
  // grid, then Finish.
  std::string text = writer.Start();
  std::size_t steps = 0, rhos = 0;
  for (const auto& cell : result.Cells) {
    text += writer.Cell(cell);
    steps += cell.Steps.size();
    rhos += cell.Ab.size() + cell.Ae.size();
  }
  text += writer.Finish({true, {}, 2});
  const Written back = ReadBack(GetParam(), text);
  ASSERT_EQ(back.Steps.size(), steps);
  ASSERT_EQ(back.Rhos.size(), rhos);
  // CSV values come back as text and JSON ones as numbers. The comparisons below are exact, so the
  // written digits have to be enough to give back the same double.
  const auto number = [](const nlohmann::json& value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
  };
  // The first step of the second cell, and the last bin of A with the eavesdropper.
  const auto& step = back.Steps[result.Cells[0].Steps.size()];
  EXPECT_EQ(number(step.at("L")), 3);
  EXPECT_EQ(number(step.at("step")), 0);
  EXPECT_EQ(number(step.at("rho_ab")), result.Cells[1].Steps[0].Ab);
  EXPECT_EQ(number(step.at("rho_ae")), result.Cells[1].Steps[0].Ae);
  const auto& bin = back.Rhos.back();
  EXPECT_EQ(bin.at("pair"), "ae");
  EXPECT_EQ(number(bin.at("count")), static_cast<double>(result.Cells[1].Ae.back().Count));
  EXPECT_EQ(number(bin.at("p_repulsive")), result.Cells[1].Ae.back().Repulsive);
  // ReadBack skips the CSV lines that start with #, so the settings and the end are checked for
  // the two JSON forms only.
  if (GetParam() != OutputFormat::Csv) {
    EXPECT_EQ(back.Settings.at("L"), nlohmann::json::array({2, 3}));
    EXPECT_EQ(back.End.at("complete"), true);
    EXPECT_EQ(back.End.at("cells_done"), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Formats,
                         ::testing::Values(OutputFormat::JsonLines, OutputFormat::Json, OutputFormat::Csv));

} // namespace
} // namespace quorvan::lab
