#include "sync_loop.h"

#include "batch.h"
#include "packed_tpm.h"
#include "queries.h"
#include "random_source.h"
#include "statistics.h"
#include "sync_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::lab {
namespace {

// What a run hands on at each agreeing step.
struct Steps {
  std::vector<std::int64_t> Iterations;
  std::vector<tVector> Inputs;
  std::vector<std::int32_t> Outputs, Distances;

  friend bool operator==(const Steps&, const Steps&) = default;
};

// Watches the engine's run, reading the input through the run's own input vector.
struct EngineWatcher final : StepObserver {
  explicit EngineWatcher(const tInputVector& inputs) : Inputs(inputs) {}
  void SizeWeightGrids(std::int32_t, std::int32_t) override {}
  void PlotStep(std::int32_t Iteration, std::int32_t, std::int32_t, std::int32_t, std::int32_t Distance) override {
    Seen.Iterations.push_back(Iteration);
    Seen.Distances.push_back(Distance);
    Seen.Inputs.push_back(Inputs.Values);
  }
  void ShowWeights(const tTPM& MachineA, const tTPM&) override { Seen.Outputs.push_back(MachineA.Tau); }
  void RefreshView() override {}
  const tInputVector& Inputs;
  Steps Seen;
};

// Watches the lab's run.
struct LabWatcher final : tRunListener {
  void Started(const tRunMachines& run) override { Shapes.push_back(ShapeOf(run)); }
  bool Agreed(const AgreeingStep& step) override {
    Seen.Iterations.push_back(step.Iteration);
    Seen.Inputs.push_back(step.Run.Inputs.Values);
    Seen.Outputs.push_back(step.Output);
    Seen.Distances.push_back(step.Distance);
    EXPECT_EQ(step.Run.A.Tau, step.Output);
    EXPECT_EQ(step.Run.B.Tau, step.Output);
    EXPECT_EQ(step.Distance, TPMDistance(step.Run.A, step.Run.B));
    return true;
  }
  std::vector<MachineShape> Shapes;
  Steps Seen;
};

struct EngineCase {
  std::string Name;
  MachineShape Shape;
  tLearningRule Rule;
  std::uint64_t Seed;
  bool Succeeds;

  friend void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.Name; }
};

class SameRunsAsTheEngine : public testing::TestWithParam<EngineCase> {};

// The same draws in the same order: the same weights, the same agreeing steps
// with the same inputs, the same outcome, and the random source left in the same state.
TEST_P(SameRunsAsTheEngine, StepForStep) {
  const auto& c = GetParam();
  SeedRandom(c.Seed);
  tTPM a1, b1;
  tInputVector inputs;
  EngineWatcher engine(inputs);
  const SyncResult expected = RunSync(c.Shape.K, c.Shape.N, c.Shape.L, a1, b1, inputs, engine, c.Rule);
  const std::uint64_t engineNext = NextWord(RandomSource());

  SeedRandom(c.Seed);
  tTPM a2, b2;
  LabWatcher lab;
  SyncLoop loop;
  const tRunOutcome outcome = loop.Run(c.Shape, {c.Rule}, a2, b2, lab);
  EXPECT_EQ(NextWord(RandomSource()), engineNext);

  EXPECT_EQ(expected.Succeeded, c.Succeeds);
  EXPECT_EQ(outcome.Succeeded, expected.Succeeded);
  EXPECT_EQ(outcome.IterationCount, expected.IterationCount);
  EXPECT_EQ(lab.Shapes, std::vector<MachineShape>{c.Shape});
  EXPECT_TRUE(lab.Seen == engine.Seen);
  EXPECT_EQ(a2.Weights, a1.Weights);
  EXPECT_EQ(b2.Weights, b1.Weights);
}

// The failing seeds were found by trying seeds from 1 up against RunSync.
INSTANTIATE_TEST_SUITE_P(
    SeededShapes, SameRunsAsTheEngine,
    testing::Values(EngineCase{"Smallest", {1, 1, 1}, tLearningRule::Hebbian, 3, true},
                    EngineCase{"SmallestLimitOfOneStep", {1, 1, 1}, tLearningRule::Hebbian, 1, false},
                    EngineCase{"OneUnitManyInputs", {1, 40, 3}, tLearningRule::Hebbian, 2, true},
                    EngineCase{"Default", {8, 12, 4}, tLearningRule::Hebbian, 3, true},
                    EngineCase{"ResearchShapeSmall", {3, 100, 3}, tLearningRule::Hebbian, 4, true},
                    EngineCase{"WindowCorner", {30, 30, 3}, tLearningRule::Hebbian, 5, true},
                    EngineCase{"AntiHebbian", {5, 5, 3}, tLearningRule::AntiHebbian, 14, true},
                    EngineCase{"RandomWalk", {4, 6, 3}, tLearningRule::RandomWalk, 7, true},
                    EngineCase{"LimitUsedUpHebbian", {4, 4, 3}, tLearningRule::Hebbian, 40, false},
                    EngineCase{"LimitUsedUpRandomWalk", {2, 3, 2}, tLearningRule::RandomWalk, 1, false},
                    EngineCase{"LimitUsedUpAntiHebbian", {2, 2, 3}, tLearningRule::AntiHebbian, 2, false}),
    [](const testing::TestParamInfo<EngineCase>& param) { return param.param.Name; });

TEST(SyncLoop, MaxStepsReplacesTheLimit) {
  // Seed 40 at 4/4/3 fails after its 1296 steps; a limit of 10 fails after
  // 10, and with a limit past 2^31 the run goes on to synchronise on step 1554.
  struct Case {
    std::int64_t MaxSteps;
    bool Succeeded;
    std::int64_t Steps;
  };
  for (const auto& c : {Case{10, false, 10}, Case{0, false, 1296}, Case{std::int64_t{1} << 40, true, 1554}}) {
    SCOPED_TRACE(c.MaxSteps);
    SeedRandom(40);
    tTPM a, b;
    LabWatcher lab;
    SyncLoop loop;
    const auto outcome = loop.Run({4, 4, 3}, {tLearningRule::Hebbian, c.MaxSteps}, a, b, lab);
    EXPECT_EQ(outcome.Succeeded, c.Succeeded);
    EXPECT_EQ(outcome.IterationCount, c.Steps);
  }
}

// Step limits and data figures past 2^31, computed without running them.
TEST(ResearchShapes, CountsPastTwoToTheThirtyOne) {
  EXPECT_EQ(StepLimit({3, 1000, 20}), 480'000'000);
  EXPECT_EQ(StepLimit({3, 10000, 20}), 4'800'000'000);
  EXPECT_EQ(StepLimit({3, 1000, 20}, 7), 7);
  EXPECT_EQ(StepLimit({1, 1, 1'000'000'000}), std::numeric_limits<std::int64_t>::max());
  // (3000 + 4) * 480,000,000 = 1,441,920,000,000 bytes' worth, div 1024.
  EXPECT_EQ(DataKbOf({3, 1000, 20}, 480'000'000), 1'408'125'000);
  EXPECT_EQ(DataKbOf({3, 10000, 20}, 4'800'000'000), 140'643'750'000);
  EXPECT_EQ(DataKbOf({8, 12, 4}, 350), 34);

  // A long run and a failed one of 5,000,000,000 steps each at K = 3, N = 1000.
  const MachineShape shape{3, 1000, 20};
  const std::vector<RunRecord> records{{true, false, 3'000'000'000, 1'500'000'000},
                                       {false, false, 5'000'000'000, 2'600'000'000}};
  const auto summary = Summarise(records, shape);
  EXPECT_EQ(summary.Successes, 1);
  EXPECT_DOUBLE_EQ(summary.StepsMean, 3e9);
  EXPECT_EQ(summary.StepsMax, 3'000'000'000);
  EXPECT_DOUBLE_EQ(summary.AgreeingMean, 2.05e9);
  // 3004 * 3e9 div 1024 = 8,800,781,250 and 3004 * 5e9 div 1024 = 14,667,968,750.
  EXPECT_DOUBLE_EQ(summary.DataKbMean, (8'800'781'250.0 + 14'667'968'750.0) / 2);
}

TEST(ResearchShapes, TheEnginesLimitsRefuseOneShapeInOneLine) {
  struct Case {
    const char* Name;
    MachineShape Shape;
    std::int64_t MaxSteps;
    const char* Says; // empty: fits
  };
  const std::vector<Case> cases{
      {"Default", {8, 12, 4}, 0, ""},
      {"PublishedAttackShape", {3, 1000, 10}, 0, ""},
      {"DeepAndWide", {3, 10000, 20}, 0, ""},
      {"HundredThousandWeights", {10, 10000, 20}, 0, ""},
      {"WidestAtLOne", {1, (1 << 30) - 1, 1}, 0, ""},
      {"DistanceAtTwoToTheThirtyOne", {1, 1 << 30, 1}, 0, "2*L*K*N must stay below 2^31"},
      {"DistanceOfAWideDeepShape", {100, 100'000, 200}, 0, "engine's 32-bit integers"},
      {"DeepLimitOverflows", {1, 1, 1'000'000}, 0, "data figure (K*N+4)*steps must stay below 2^63"},
      {"DeepWithMaxSteps", {1, 1, 1'000'000}, 1'000'000, ""},
      {"MaxStepsTooLarge", {3, 1000, 3}, std::int64_t{1} << 62, "with --max-steps 4611686018427387904"},
      {"MaxStepsAtTheLargestNumber",
       {1, 1, 1},
       std::numeric_limits<std::int64_t>::max(),
       "with --max-steps 9223372036854775807 is too large: the data figure (K*N+4)*steps must stay below 2^63; give a "
       "--max-steps of at most 1844674407370955161"},
      {"DeepLimitNamesTheMostMaxSteps", {1, 1, 1'000'000}, 0, "2^63 or more is too large"},
      {"ZeroK", {0, 12, 4}, 0, "at least 1"},
      {"ZeroN", {8, 0, 4}, 0, "at least 1"},
      {"ZeroL", {8, 12, 0}, 0, "at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string problem = ShapeProblem(c.Shape, c.MaxSteps);
    EXPECT_EQ(ShapeFits(c.Shape, c.MaxSteps), *c.Says == '\0');
    EXPECT_NE(problem.find(c.Says), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
  }
}

// The field sum of unit 0 of the machine for the input.
std::int32_t Field(const tTPM& machine, const tVector& input, std::int32_t unit) {
  std::int32_t sum = 0;
  for (std::int32_t j = 0; j < machine.N; ++j) {
    const auto idx = static_cast<std::size_t>(unit * machine.N + j);
    sum += machine.Weights[idx] * input[idx];
  }
  return sum;
}

tTPM Machine(std::int32_t K, std::int32_t N, std::int32_t L, tVector weights) {
  tTPM machine;
  machine.K = K;
  machine.N = N;
  machine.L = L;
  TPMInit(machine);
  machine.Weights = std::move(weights);
  return machine;
}

TEST(Queries, AgreeingCountOfOneGroup) {
  struct Case {
    const char* Name;
    std::int32_t L, N;
    double Wanted;
    std::int32_t Count;
  };
  const std::vector<Case> cases{
      // Sums l*(2c - n) for c = 0..n; the nearest to the wanted sum.
      {"NearestAbove", 3, 2, 5.0, 2},        // 0 or 6: 6
      {"NearestBelow", 2, 3, -1.0, 1},       // -2 or 2: -2
      {"TieGoesNearerZero", 1, 4, 1.0, 2},   // 0 or 2, both 1 away: 0
      {"TieAtZeroGoesFewer", 1, 3, 0.0, 1},  // -1 or 1: -1
      {"AllAgreeAtMost", 1, 2, 10.0, 2},     // 2 is the most
      {"NoneAgreeAtLeast", 1, 2, -10.0, 0},  // -2 is the least
      {"OneLargeWeightUp", 2, 1, 3.0, 1},    // -2 or 2: 2
      {"OneLargeWeightDown", 2, 1, -3.0, 0}, // -2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(detail::AgreeingCount(c.L, c.N, c.Wanted), c.Count);
  }
}

// K = 1, N = 4, L = 2, weights (2, -1, 0, 1), H = 1.5 (sum +-3): the group of
// size 2 agrees (sum +2) when s = +1 and disagrees (-2) when s = -1; the
// group of size 1 (two weights) then wants +1 or -1 more, and of the sums 0
// and +-2, equally near, takes 0: one of its inputs agrees, the other not.
// The field sum is 2s, so s is the output the query gives the machine.
TEST(Queries, WorkedCaseOfOneUnit) {
  const tTPM machine = Machine(1, 4, 2, {2, -1, 0, 1});
  tRandomState random;
  tInputVector input;
  QueryScratch scratch;
  int positive = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SeedState(random, seed);
    MakeQuery(machine, 1.5, input, random, scratch);
    ASSERT_EQ(input.Values.size(), 4U);
    const std::int32_t s = input.Values[0];
    EXPECT_EQ(Field(machine, input.Values, 0), 2 * s) << seed;
    EXPECT_EQ(input.Values[1], input.Values[3]) << seed; // -x1 + x3 = 0
    positive += s > 0 ? 1 : 0;
  }
  EXPECT_GT(positive, 5);
  EXPECT_LT(positive, 35);
}

// A query at L = 1, where the weights of a unit that are not 0 make one
// group, drawn step by step as MakeQuery promises: the K*N signs of a random
// input; then for each unit its sign s from one two-valued draw (0 for -1,
// as the input's signs), and for each input flipped to bring the unit's sum
// nearest s*H*sqrt(N), one bounded draw of a partial Fisher-Yates shuffle of
// the surplus inputs in position order. Inputs of weight 0 keep their sign.
tVector QueryByHand(const tTPM& machine, double field, tRandomState& random) {
  const std::int32_t K = machine.K, N = machine.N;
  tVector x(static_cast<std::size_t>(K * N));
  DrawSigns(random, x.data(), K * N);
  for (std::int32_t i = 0; i < K; ++i) {
    const double target = (DrawBelow(random, 2) == 0 ? -1 : 1) * field * std::sqrt(static_cast<double>(N));
    std::vector<std::size_t> agreeing, disagreeing;
    for (std::int32_t j = 0; j < N; ++j) {
      const auto at = static_cast<std::size_t>(i * N + j);
      if (machine.Weights[at] != 0) {
        (machine.Weights[at] * x[at] > 0 ? agreeing : disagreeing).push_back(at);
      }
    }
    const auto agree = static_cast<std::int32_t>(agreeing.size());
    const std::int32_t wanted = detail::AgreeingCount(1, agree + static_cast<std::int32_t>(disagreeing.size()), target);
    auto& surplus = agree > wanted ? agreeing : disagreeing;
    for (std::int32_t k = 0; k < std::abs(agree - wanted); ++k) {
      const auto pick = static_cast<std::size_t>(k + DrawBelow(random, static_cast<std::int32_t>(surplus.size()) - k));
      std::swap(surplus[static_cast<std::size_t>(k)], surplus[pick]);
      x[surplus[static_cast<std::size_t>(k)]] *= -1;
    }
  }
  return x;
}

// The same query and the generator left in the same state, for machines of
// random weights at L = 1 (a third of them 0) and fields small and large.
TEST(Queries, DrawTheRandomInputThenEachUnitsSignThenOneDrawPerFlip) {
  QueryScratch scratch;
  tInputVector input;
  int flipped = 0;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    tRandomState random;
    SeedState(random, seed);
    tTPM machine = Machine(4, 9, 1, {});
    TPMInit(machine);
    TPMRandomWeights(machine, random);
    for (const double field : {0.3, 1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", H " << field);
      tRandomState byHand = random;
      const tVector expected = QueryByHand(machine, field, byHand);
      const tRandomState before = random;
      MakeQuery(machine, field, input, random, scratch);
      EXPECT_EQ(input.Values, expected);
      EXPECT_EQ(NextWord(random), NextWord(byHand));
      tRandomState plain = before;
      tVector signs(36);
      DrawSigns(plain, signs.data(), 36);
      flipped += signs != input.Values ? 1 : 0;
    }
  }
  // Most queries are not the random input they start from.
  EXPECT_GT(flipped, 60);
}

// Weights (1, 1, 1) and H = sqrt(3) (sum +-3): every input takes the sign of
// the unit's output, whatever the draws.
TEST(Queries, AllInputsAgreeWhenTheFieldAsksForAll) {
  const tTPM machine = Machine(2, 3, 1, {1, 1, 1, -1, -1, -1});
  tRandomState random;
  SeedState(random, 3);
  tInputVector input;
  QueryScratch scratch;
  for (int query = 0; query < 20; ++query) {
    MakeQuery(machine, std::sqrt(3.0), input, random, scratch);
    EXPECT_EQ(input.Values[0], input.Values[1]);
    EXPECT_EQ(input.Values[1], input.Values[2]);
    EXPECT_EQ(input.Values[3], input.Values[4]);
    EXPECT_EQ(input.Values[4], input.Values[5]);
    EXPECT_EQ(std::abs(Field(machine, input.Values, 0)), 3);
    EXPECT_EQ(std::abs(Field(machine, input.Values, 1)), 3);
  }
}

// Large weights beyond the count of inputs are sorted rather than counted:
// the same rule. Weights (40, -30, 30, 1) at L = 50, H = 15 (sum +-30): the
// group of 40 gives +-40, the two of 30 then want -+10 and give 0, and the
// weight 1 wants -+10 and gives -+1: sum +-39.
TEST(Queries, LargeWeightsTakeTheSameRule) {
  const tTPM machine = Machine(1, 4, 50, {40, -30, 30, 1});
  tRandomState random;
  SeedState(random, 5);
  tInputVector input;
  QueryScratch scratch;
  for (int query = 0; query < 20; ++query) {
    MakeQuery(machine, 15.0, input, random, scratch);
    EXPECT_EQ(std::abs(Field(machine, input.Values, 0)), 39);
  }
}

// A run's queries, made from the fast form's rows and the input's sign bits
// or from the records' rows, are those MakeQuery makes from the record: the
// same inputs from the same draws, on shapes whose units start inside a
// word of bits, with weights above N (the sorting path) and up to the
// largest bound of the fast form.
TEST(Queries, FromEitherFormOfTheRunAsFromTheRecord) {
  for (const MachineShape shape : {MachineShape{3, 100, 3}, MachineShape{2, 33, 5}, MachineShape{3, 1000, 5},
                                   MachineShape{1, 4, 50}, MachineShape{5, 7, 127}, MachineShape{4, 70, 2}}) {
    tRandomState random;
    SeedState(random, static_cast<std::uint64_t>(shape.N));
    tTPM record = Machine(shape.K, shape.N, shape.L, {});
    record.Weights.resize(static_cast<std::size_t>(shape.K * shape.N));
    TPMRandomWeights(record, random);
    tPackedTPM packed;
    PackMachine(record, packed);
    for (const double field : {0.5, 2.0, 15.0}) {
      SCOPED_TRACE(std::to_string(shape.K) + "x" + std::to_string(shape.N) + " L=" + std::to_string(shape.L) +
                   " H=" + std::to_string(field));
      for (const tWeightRows& rows : {WeightRowsOf(packed), WeightRowsOf(record)}) {
        tRandomState expected = random;
        tInputVector input;
        QueryScratch scratch;
        MakeQuery(record, field, input, expected, scratch);

        tRandomState made = random;
        QuerySource source;
        source.Field = field;
        std::vector<std::uint64_t> bits(static_cast<std::size_t>(shape.K * shape.N + 63) / 64 + 1);
        source.MakeInput(1, rows, rows, bits.data(), made);
        tVector values(static_cast<std::size_t>(shape.K * shape.N));
        SpreadSignBits(bits.data(), shape.K * shape.N, values.data());
        EXPECT_EQ(values, input.Values);
        EXPECT_EQ(NextWord(made), NextWord(expected));
      }
      NextWord(random);
    }
  }
}

// Keeps copies of A's and B's weights before each step and checks that the
// input of step t holds every unit of A (t odd) or B (t even) within 1 of
// +-H*sqrt(N), which the input seldom does for the other machine while the
// two are still far apart.
struct QueryWatcher final : tRunListener {
  QueryWatcher(const tTPM& a, const tTPM& b, double target) : A(a), B(b), Target(target) {}
  void Started(const tRunMachines&) override {
    BeforeA = A;
    BeforeB = B;
  }
  bool Agreed(const AgreeingStep& step) override {
    const tTPM& maker = step.Iteration % 2 == 1 ? BeforeA : BeforeB;
    const tTPM& other = step.Iteration % 2 == 1 ? BeforeB : BeforeA;
    bool otherNear = true;
    for (std::int32_t i = 0; i < maker.K; ++i) {
      EXPECT_LE(std::abs(std::abs(Field(maker, step.Run.Inputs.Values, i)) - Target), 1.0) << step.Iteration;
      otherNear = otherNear && std::abs(std::abs(Field(other, step.Run.Inputs.Values, i)) - Target) <= 1.0;
    }
    if (TPMDistance(maker, other) > FarApart) {
      OtherNear += otherNear ? 1 : 0;
      ++Far;
    }
    ++Agreeing;
    BeforeA = A;
    BeforeB = B;
    return true;
  }
  const tTPM& A;
  const tTPM& B;
  static constexpr std::int32_t FarApart = 300;
  double Target;
  tTPM BeforeA, BeforeB;
  int OtherNear = 0, Far = 0, Agreeing = 0;
};

TEST(Queries, AAndBTakeTurnsAndStayReproducible) {
  const MachineShape shape{3, 100, 3};
  const RunRules rules{tLearningRule::Hebbian, 0, true, 1.5};
  tTPM a, b;
  QueryWatcher watcher(a, b, 1.5 * 10);
  SyncLoop loop;
  SeedRandom(11);
  const auto first = loop.Run(shape, rules, a, b, watcher);
  EXPECT_TRUE(first.Succeeded);
  ASSERT_GT(watcher.Far, 50);
  EXPECT_LT(watcher.OtherNear, watcher.Far / 10);

  const tVector endA = a.Weights;
  SeedRandom(11);
  LabWatcher lab;
  const auto again = loop.Run(shape, rules, a, b, lab);
  EXPECT_EQ(again.IterationCount, first.IterationCount);
  EXPECT_EQ(a.Weights, endA);

  // Queries make other runs than random inputs.
  SeedRandom(11);
  const auto random = loop.Run(shape, {tLearningRule::Hebbian}, a, b, lab);
  EXPECT_NE(random.IterationCount, first.IterationCount);
}

TEST(Queries, BatchRecordsDoNotDependOnThreads) {
  BatchSettings settings;
  settings.Seed = 8;
  settings.Runs = 24;
  settings.Queries = true;
  settings.QueryField = 1.2;
  settings.Threads = 1;
  const auto single = RunBatch({3, 20, 3}, settings);
  settings.Threads = 5;
  const auto five = RunBatch({3, 20, 3}, settings);
  EXPECT_EQ(single.Records, five.Records);
  settings.Queries = false;
  EXPECT_NE(RunBatch({3, 20, 3}, settings).Records, single.Records);
}

} // namespace
} // namespace quorvan::lab
