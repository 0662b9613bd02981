#include "attack.h"

#include "batch.h"
#include "genetic.h"
#include "heap_bytes.h"
#include "machine_bytes.h"
#include "random_source.h"
#include "run_events.h"
#include "sync_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

// What a run shows its listeners on an agreeing step of a shape that fits
// the fast form: the machines and the input, as records and packed.
struct Shown {
  explicit Shown(const MachineShape& shape) {
    for (tTPM* machine : {&A, &B}) {
      machine->K = shape.K;
      machine->N = shape.N;
      machine->L = shape.L;
      TPMInit(*machine);
    }
    PackMachine(A, PackedA);
    PackMachine(B, PackedB);
    PackedInputInit(Input, shape.K, shape.N);
  }
  Shown(const Shown&) = delete;
  // A's weights become these.
  void SetA(const tVector& weights) {
    A.Weights = weights;
    PackMachine(A, PackedA);
  }
  // Agreeing step `iteration` with this input and output.
  AgreeingStep Step(std::int64_t iteration, const tVector& input, std::int32_t output) {
    Inputs.Values = input;
    PackInput(input, Input);
    return {iteration, output, 5, Run};
  }

  tTPM A, B;
  tInputVector Inputs;
  tPackedTPM PackedA, PackedB;
  tPackedInput Input;
  tRunMachines Run{A, B, Inputs, &PackedA, &PackedB, &Input};
};

// An attack of the given kind with count eavesdroppers of the shape, whose
// networks the test may set and read.
struct Attackers {
  Attackers(std::string_view kind, std::int32_t count, const MachineShape& shape, tLearningRule rule)
      : Attackers(FindAttack(kind)->Make(count, rule), shape) {}
  Attackers(std::unique_ptr<quorvan::lab::Attack> attack, const MachineShape& shape)
      : Attack(std::move(attack)), Run(shape) {
    SeedState(Random, 1);
    Attack->RunStarted(shape, Random);
  }
  EavesdropperAttack& Eve() const { return dynamic_cast<EavesdropperAttack&>(*Attack); }
  std::size_t Live() const { return Eve().Live(); }
  tVector Weights(std::size_t m) const { return Eve().Record(m).Weights; }
  void Set(std::size_t m, const tVector& weights) { Eve().SetWeights(m, weights); }
  // Every live eavesdropper's weights.
  std::vector<tVector> All() const {
    std::vector<tVector> weights;
    for (std::size_t m = 0; m < Live(); ++m) {
      weights.push_back(Weights(m));
    }
    return weights;
  }
  void Step(std::int64_t iteration, const tVector& input, std::int32_t output) {
    Attack->StepAgreed(Run.Step(iteration, input, output), Random);
  }

  std::unique_ptr<quorvan::lab::Attack> Attack;
  Shown Run;
  tRandomState Random;
};

// Two agreeing steps shown to one eavesdropper of shape K = 2, N = 2, L = 2
// that starts from the weights (1, -1, 2, 0).
//
// Step 1: input (1, 1, -1, 1), A's output -1. The eavesdropper's local fields
// are 0 and -2, so both its units output -1 and its own output is +1.
// Step 2: input (-1, 1, 1, 1), A's output +1.
struct TwoStepCase {
  std::string Name;
  std::string_view Attack;
  tLearningRule Rule;
  tVector AfterFirst;
  tVector AfterSecond;

  friend void PrintTo(const TwoStepCase& c, std::ostream* os) { *os << c.Name; }
};

class EavesdropperSteps : public testing::TestWithParam<TwoStepCase> {};

TEST_P(EavesdropperSteps, LearnWithAsOutputOnAgreeingSteps) {
  const auto& c = GetParam();
  Attackers eve(c.Attack, 1, {2, 2, 2}, c.Rule);
  ASSERT_EQ(eve.Live(), 1U);
  eve.Set(0, {1, -1, 2, 0});

  eve.Step(1, {1, 1, -1, 1}, -1);
  EXPECT_EQ(eve.Weights(0), c.AfterFirst);
  eve.Step(1, {-1, 1, 1, 1}, 1);
  EXPECT_EQ(eve.Weights(0), c.AfterSecond);
  EXPECT_EQ(eve.Eve().Record(0).Tau, 1);
}

// Simple: step 1 sets Tau to -1, so both units (sigma -1) learn; step 2 has
// fields -2 and +1 (Hebbian) or -2 and +2, so unit 1 alone (sigma +1) learns.
// Geometric: step 1 disagrees and flips unit 0 (|h| = 0), so unit 1 alone
// learns; in step 2 the Hebbian one (fields -2, +1) flips unit 1 and then no
// unit matches +1, the others (fields -2, +2) flip unit 0 and it alone learns.
INSTANTIATE_TEST_SUITE_P(
    RulesAndAttacks, EavesdropperSteps,
    testing::Values(
        TwoStepCase{"SimpleHebbian", "simple", tLearningRule::Hebbian, {0, -2, 2, -1}, {0, -2, 2, 0}},
        TwoStepCase{"SimpleAntiHebbian", "simple", tLearningRule::AntiHebbian, {2, 0, 1, 1}, {2, 0, 0, 0}},
        TwoStepCase{"SimpleRandomWalk", "simple", tLearningRule::RandomWalk, {2, 0, 1, 1}, {2, 0, 2, 2}},
        TwoStepCase{"GeometricHebbian", "geometric", tLearningRule::Hebbian, {1, -1, 2, -1}, {1, -1, 2, -1}},
        TwoStepCase{"GeometricAntiHebbian", "geometric", tLearningRule::AntiHebbian, {1, -1, 1, 1}, {2, -2, 0, 0}},
        TwoStepCase{"GeometricRandomWalk", "geometric", tLearningRule::RandomWalk, {1, -1, 1, 1}, {0, 0, 2, 2}}),
    [](const testing::TestParamInfo<TwoStepCase>& param) { return param.param.Name; });

TEST(EavesdropperAttack, HoldsTheKeyWhenOneMachineEqualsA) {
  Attackers eve("simple", 2, {2, 2, 2}, tLearningRule::Hebbian);
  eve.Set(0, {-2, -2, -2, -2});
  eve.Set(1, {2, 2, 2, 1});
  eve.Run.SetA({2, 2, 2, 2});
  EXPECT_FALSE(eve.Attack->HoldsKeyOf(eve.Run.Run));
  eve.Set(1, {2, 2, 2, 2});
  EXPECT_TRUE(eve.Attack->HoldsKeyOf(eve.Run.Run));
}

// The overlap of a unit from its sums a.e, a.a and e.e.
struct UnitOverlapCase {
  std::string Name;
  std::int64_t Product, NormA, NormE;
  double Rho;

  friend void PrintTo(const UnitOverlapCase& c, std::ostream* os) { *os << c.Name; }
};

class UnitOverlaps : public testing::TestWithParam<UnitOverlapCase> {};

TEST_P(UnitOverlaps, NormalisedProduct) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(UnitOverlap(c.Product, c.NormA, c.NormE), c.Rho);
}

// a = (1, 1) against e = (1, 0); (2, 2) against (1, 1), parallel but not equal.
INSTANTIATE_TEST_SUITE_P(HandCases, UnitOverlaps,
                         testing::Values(UnitOverlapCase{"Equal", 5, 5, 5, 1.0},
                                         UnitOverlapCase{"BothZero", 0, 0, 0, 1.0},
                                         UnitOverlapCase{"OnlyAZero", 0, 0, 3, 0.0},
                                         UnitOverlapCase{"OnlyTheEavesdropperZero", 0, 4, 0, 0.0},
                                         UnitOverlapCase{"Opposite", -4, 4, 4, -1.0},
                                         UnitOverlapCase{"Orthogonal", 0, 2, 2, 0.0},
                                         UnitOverlapCase{"HalfTheWeights", 1, 2, 1, 1 / std::sqrt(2.0)},
                                         UnitOverlapCase{"Parallel", 4, 8, 2, 1.0}),
                         [](const testing::TestParamInfo<UnitOverlapCase>& param) { return param.param.Name; });

// An eavesdropper of two at K = 2, N = 2, L = 2 meets the criterion or not,
// against A = (2, 1 | 1, 1): E0 = (-2, -1 | 1, 1) has overlaps (-1, 1), E1
// = (2, 1 | 1, 0) has (1, 1/sqrt 2 = 0.70711) with the mean 0.85355. Each
// q lies just below or just above one of them; with E1 equal to A every
// criterion is met. In the fast form and on the records.
struct CriterionCase {
  std::string Name;
  SuccessCriterion Success;
  bool Met;
  bool MetWithA = true;

  friend void PrintTo(const CriterionCase& c, std::ostream* os) { *os << c.Name; }
};

class SuccessCriteria : public testing::TestWithParam<CriterionCase> {};

TEST_P(SuccessCriteria, OnTheHandWeights) {
  const auto& c = GetParam();
  for (const bool onRecords : {false, true}) {
    SCOPED_TRACE(onRecords ? "records" : "fast form");
    auto attack = FindAttack("geometric")->Make(2, tLearningRule::Hebbian);
    if (onRecords) {
      dynamic_cast<EavesdropperAttack&>(*attack).KeepRecords();
    }
    Attackers eve(std::move(attack), {2, 2, 2});
    eve.Run.SetA({2, 1, 1, 1});
    eve.Set(0, {-2, -1, 1, 1});
    eve.Set(1, {2, 1, 1, 0});
    EXPECT_EQ(eve.Attack->HoldsKeyBy(eve.Run.Run, c.Success), c.Met);
    eve.Set(1, {2, 1, 1, 1});
    EXPECT_EQ(eve.Attack->HoldsKeyBy(eve.Run.Run, c.Success), c.MetWithA);
  }
}

INSTANTIATE_TEST_SUITE_P(HandCases, SuccessCriteria,
                         testing::Values(CriterionCase{"Exact", {}, false},
                                         CriterionCase{"EveryUnitJustBelow", {SuccessKind::Overlap, 0.7071}, true},
                                         CriterionCase{"EveryUnitJustAbove", {SuccessKind::Overlap, 0.7072}, false},
                                         CriterionCase{"EveryUnitOne", {SuccessKind::Overlap, 1.0}, false},
                                         CriterionCase{"MeanJustBelow", {SuccessKind::MeanOverlap, 0.8535}, true},
                                         CriterionCase{"MeanJustAbove", {SuccessKind::MeanOverlap, 0.8536}, false},
                                         CriterionCase{"MeanOne", {SuccessKind::MeanOverlap, 1.0}, false}),
                         [](const testing::TestParamInfo<CriterionCase>& param) { return param.param.Name; });

// Each eavesdropper is judged alone: E0's overlap -1 in unit 0 is not made
// up by E1's, and a mean is of one eavesdropper's units.
TEST(SuccessCriterion, IsMetByOneEavesdropperAlone) {
  Attackers eve("geometric", 2, {2, 2, 2}, tLearningRule::Hebbian);
  eve.Run.SetA({2, 1, 1, 1});
  eve.Set(0, {2, 1, -1, -1}); // (1, -1)
  eve.Set(1, {-2, -1, 1, 1}); // (-1, 1)
  EXPECT_FALSE(eve.Attack->HoldsKeyBy(eve.Run.Run, {SuccessKind::Overlap, 0.5}));
  EXPECT_FALSE(eve.Attack->HoldsKeyBy(eve.Run.Run, {SuccessKind::MeanOverlap, 0.5}));
}

struct OverlapsCase {
  std::string Name;
  SuccessCriterion Success;
  std::vector<double> Overlaps;
  bool Met;

  friend void PrintTo(const OverlapsCase& c, std::ostream* os) { *os << c.Name; }
};

class OverlapCriteria : public testing::TestWithParam<OverlapsCase> {};

TEST_P(OverlapCriteria, TheLeastOrTheMean) {
  const auto& c = GetParam();
  EXPECT_EQ(MeetsOverlap(c.Success, c.Overlaps), c.Met);
}

INSTANTIATE_TEST_SUITE_P(
    HandCases, OverlapCriteria,
    testing::Values(OverlapsCase{"LeastAtQ", {SuccessKind::Overlap, 0.5}, {0.9, 0.5, 1.0}, true},
                    OverlapsCase{"LeastBelowQ", {SuccessKind::Overlap, 0.5}, {0.9, 0.49, 1.0}, false},
                    OverlapsCase{"MeanAtQ", {SuccessKind::MeanOverlap, 0.75}, {0.5, 1.0}, true},
                    OverlapsCase{"MeanBelowQ", {SuccessKind::MeanOverlap, 0.75}, {0.5, 0.99}, false},
                    OverlapsCase{"NoUnits", {SuccessKind::Overlap, 0.5}, {}, false}),
    [](const testing::TestParamInfo<OverlapsCase>& param) { return param.param.Name; });

struct SuccessTextCase {
  std::string Name;
  std::string Text;
  std::optional<SuccessCriterion> Read;

  friend void PrintTo(const SuccessTextCase& c, std::ostream* os) { *os << c.Name; }
};

class SuccessTexts : public testing::TestWithParam<SuccessTextCase> {};

TEST_P(SuccessTexts, AsTheCommandLineWritesThem) {
  const auto& c = GetParam();
  EXPECT_EQ(ReadSuccess(c.Text), c.Read);
  if (c.Read) {
    EXPECT_EQ(c.Text.substr(0, c.Text.find(':')), SuccessName(c.Read->Kind));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SuccessTexts,
    testing::Values(SuccessTextCase{"Exact", "exact", SuccessCriterion{}},
                    SuccessTextCase{"Overlap", "overlap:0.99", SuccessCriterion{SuccessKind::Overlap, 0.99}},
                    SuccessTextCase{"OverlapOne", "overlap:1", SuccessCriterion{SuccessKind::Overlap, 1.0}},
                    SuccessTextCase{"MeanOverlap", "mean-overlap:5e-1",
                                    SuccessCriterion{SuccessKind::MeanOverlap, 0.5}},
                    SuccessTextCase{"ExactWithAValue", "exact:1", std::nullopt},
                    SuccessTextCase{"OverlapWithoutAValue", "overlap", std::nullopt},
                    SuccessTextCase{"OverlapEmptyValue", "overlap:", std::nullopt},
                    SuccessTextCase{"OverlapZero", "overlap:0", std::nullopt},
                    SuccessTextCase{"OverlapAboveOne", "overlap:1.0001", std::nullopt},
                    SuccessTextCase{"OverlapNegative", "overlap:-0.5", std::nullopt},
                    SuccessTextCase{"OverlapNotANumber", "overlap:nan", std::nullopt},
                    SuccessTextCase{"OverlapTrailing", "overlap:0.9x", std::nullopt},
                    SuccessTextCase{"UnknownKind", "close:0.9", std::nullopt},
                    SuccessTextCase{"Capitals", "Exact", std::nullopt}, SuccessTextCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<SuccessTextCase>& param) { return param.param.Name; });

TEST(EavesdropperAttack, DrawsEveryMachineOfTheShapeFromItsGenerator) {
  const auto attack = FindAttack("geometric")->Make(3, tLearningRule::Hebbian);
  tRandomState random, expected;
  SeedState(random, 99);
  SeedState(expected, 99);
  attack->RunStarted({3, 4, 2}, random);
  const auto& eves = dynamic_cast<EavesdropperAttack&>(*attack);
  ASSERT_EQ(eves.Live(), 3U);
  for (std::size_t m = 0; m < eves.Live(); ++m) {
    tTPM drawn;
    drawn.K = 3;
    drawn.N = 4;
    drawn.L = 2;
    TPMInit(drawn);
    TPMRandomWeights(drawn, expected);
    const tTPM eve = eves.Record(m);
    EXPECT_EQ(eve.Weights, drawn.Weights);
    EXPECT_EQ(eve.Sigma.size(), 3U);
  }
  EXPECT_EQ(DrawBelow(random, 1 << 30), DrawBelow(expected, 1 << 30));
}

// A packed network takes a byte a weight in rows of 16 bytes (N up to 16)
// or of whole 32-byte blocks, for a multiple of 8 units when a row is one
// block at most, and the fields and outputs of 8 units; beyond the fast
// form a network takes 32-bit weights. Each block is counted as the
// allocator takes it, and the pool holds the networks themselves.
TEST(EavesdropperAttack, MemoryOfOneNetworkInEachForm) {
  const std::uint64_t packed = sizeof(tPackedTPM) + 2 * 8 * sizeof(std::int32_t);
  EXPECT_GE(EavesdropperAttack::BytesOf({3, 4, 2}, 3), 3 * (packed + 8 * 16));
  EXPECT_GE(EavesdropperAttack::BytesOf({3, 1000, 5}, 2), 2 * (packed + 3 * 1024));
  EXPECT_GE(EavesdropperAttack::BytesOf({3, 4, 128}, 3),
            3 * (sizeof(RecordNetwork) + (12 + 2 * 3) * sizeof(std::int32_t)));
  const std::uint64_t outputs = 2 * HeapBytes(8 * sizeof(std::int32_t));
  EXPECT_EQ(EavesdropperAttack::BytesOf({3, 4, 2}, 3),
            HeapBytes(3 * sizeof(tPackedTPM)) + 3 * (BlockHeapBytes(8 * 16) + outputs));
  EXPECT_EQ(EavesdropperAttack::BytesOf({3, 1000, 5}, 2),
            HeapBytes(2 * sizeof(tPackedTPM)) + 2 * (BlockHeapBytes(3 * 1024) + outputs));
  EXPECT_EQ(EavesdropperAttack::BytesOf({3, 4, 128}, 3),
            HeapBytes(3 * sizeof(RecordNetwork)) +
                3 * (HeapBytes(12 * sizeof(std::int32_t)) + 2 * HeapBytes(3 * sizeof(std::int32_t))));
}

// One agreeing step of the majority attack at K = 3, N = 2, L = 2, with A's
// output +1 and the input (1, 1 | 1, -1 | -1, 1), from the eavesdroppers
//   E0 (1, 0 | 2, 1 | 1, 1):    fields (1, 1, 0), outputs (+, +, -): flips unit 2 to (+, +, +);
//   E1 (-1, -1 | 0, 2 | 2, 0):  fields (-2, -2, -2), all -: flips unit 0 (first of equals) to (+, -, -);
//   E2 (2, 1 | -1, 0 | 0, 1):   fields (3, -1, 1), (+, -, +): flips unit 1 to (+, +, +).
// On a voting step all learn with (+, +, +), held by two: every unit moves by
// the input. Otherwise E1 learns with its own (+, -, -): unit 0 alone moves.
struct MajorityCase {
  std::string Name;
  std::int64_t Iteration;
  std::vector<tVector> Start;
  std::vector<tVector> After;
  VoteSchedule Schedule = {}; // the default: even steps after step 100

  friend void PrintTo(const MajorityCase& c, std::ostream* os) { *os << c.Name; }
};

const tVector E0{1, 0, 2, 1, 1, 1};
const tVector E1{-1, -1, 0, 2, 2, 0};
const tVector E2{2, 1, -1, 0, 0, 1};
const tVector E0Voted{2, 1, 2, 0, 0, 2};
const tVector E1Voted{0, 0, 1, 1, 1, 1};
const tVector E1Alone{0, 0, 0, 2, 2, 0};
const tVector E2Voted{2, 2, 0, -1, -1, 2};

class MajoritySteps : public testing::TestWithParam<MajorityCase> {};

TEST_P(MajoritySteps, VoteOnTheStepsOfTheSchedule) {
  const auto& c = GetParam();
  Attackers eve(
      FindAttack("majority")->MakeWith(static_cast<std::int32_t>(c.Start.size()), tLearningRule::Hebbian, c.Schedule),
      {3, 2, 2});
  for (std::size_t m = 0; m < c.Start.size(); ++m) {
    eve.Set(m, c.Start[m]);
  }
  eve.Step(c.Iteration, {1, 1, 1, -1, -1, 1}, 1);
  EXPECT_EQ(eve.All(), c.After);
}

// With E1 and E2 alone the vote is a tie, and E1's (+, -, -) wins: unit 0
// alone moves. A schedule of start S and period P votes on S+P, S+2P, ...
// only: not on S itself, nor a step either side of a voting step.
const std::vector<tVector> Voted{E0Voted, E1Voted, E2Voted};
const std::vector<tVector> Alone{E0Voted, E1Alone, E2Voted};
INSTANTIATE_TEST_SUITE_P(
    WorkedCase, MajoritySteps,
    testing::Values(MajorityCase{"VotingStep", 102, {E0, E1, E2}, Voted},
                    MajorityCase{"OddStep", 103, {E0, E1, E2}, Alone},
                    MajorityCase{"HundredthStep", 100, {E0, E1, E2}, Alone},
                    MajorityCase{"TieGoesToTheLowestNumbered", 102, {E1, E2}, {E1Alone, {2, 2, -1, 0, 0, 1}}},
                    MajorityCase{"EveryStepFromTheFirst", 1, {E0, E1, E2}, Voted, {0, 1}},
                    MajorityCase{"EveryStepNotAtTheStart", 5, {E0, E1, E2}, Alone, {5, 1}},
                    MajorityCase{"EveryStepJustAfterTheStart", 6, {E0, E1, E2}, Voted, {5, 1}},
                    MajorityCase{"EveryThirdStepAtTheStart", 7, {E0, E1, E2}, Alone, {7, 3}},
                    MajorityCase{"EveryThirdStepBeforeTheFirstVote", 9, {E0, E1, E2}, Alone, {7, 3}},
                    MajorityCase{"EveryThirdStepFirstVote", 10, {E0, E1, E2}, Voted, {7, 3}},
                    MajorityCase{"EveryThirdStepAfterTheFirstVote", 11, {E0, E1, E2}, Alone, {7, 3}},
                    MajorityCase{"EveryThirdStepSecondVote", 13, {E0, E1, E2}, Voted, {7, 3}},
                    MajorityCase{"OddStepsAfterAnOddStart", 103, {E0, E1, E2}, Voted, {101, 2}},
                    MajorityCase{"NoEvenStepAfterAnOddStart", 102, {E0, E1, E2}, Alone, {101, 2}},
                    MajorityCase{"NeverBeforeALateStart", 102, {E0, E1, E2}, Alone, {1000, 2}}),
    [](const testing::TestParamInfo<MajorityCase>& param) { return param.param.Name; });

// Representations that differ only past unit 64 are told apart. K = 70,
// N = 1, L = 2, input all +1, A's output +1: E0 has every weight +1, E1 and
// E2 the same but -1 at units 68 and 69 (two -1 outputs, so all three agree
// with A). The vote goes to E1's representation: E0's units 68 and 69 then
// do not learn and stay at 1 while its others move to 2.
TEST(MajorityAttack, TellsApartRepresentationsPastUnit64) {
  tVector plus(70, 1);
  tVector minus = plus;
  minus[68] = minus[69] = -1;
  for (const std::int64_t step : {102, 103}) {
    SCOPED_TRACE(step);
    Attackers eve("majority", 3, {70, 1, 2}, tLearningRule::Hebbian);
    eve.Set(0, plus);
    eve.Set(1, minus);
    eve.Set(2, minus);
    eve.Step(step, tVector(70, 1), 1);
    tVector expected(70, 2);
    expected[68] = expected[69] = step == 102 ? 1 : 2;
    EXPECT_EQ(eve.Weights(0), expected);
  }
}

// Shows the same random agreeing steps `first` to `last` to an attack of the
// kind with `count` eavesdroppers and to one geometric eavesdropper at K = 3,
// N = 7, L = 3, and expects the attack's one live eavesdropper to stay equal
// to the geometric one.
void ExpectGeometric(std::string_view kind, std::int32_t count, tLearningRule rule, std::int64_t first,
                     std::int64_t last) {
  Attackers attack(kind, count, {3, 7, 3}, rule);
  Attackers geometric("geometric", 1, {3, 7, 3}, rule);
  ASSERT_EQ(attack.Live(), 1U);
  ASSERT_EQ(attack.Weights(0), geometric.Weights(0));
  tRandomState draws;
  SeedState(draws, 8);
  tVector input(21);
  for (std::int64_t step = first; step <= last; ++step) {
    DrawSigns(draws, input.data(), 21);
    const std::int32_t output = DrawBelow(draws, 2) == 0 ? -1 : 1;
    attack.Step(step, input, output);
    geometric.Step(step, input, output);
    ASSERT_EQ(attack.Live(), 1U);
    ASSERT_EQ(attack.Weights(0), geometric.Weights(0)) << step;
  }
}

// One majority eavesdropper always holds the majority: it is a geometric one.
TEST(MajorityAttack, OneEavesdropperIsTheGeometricAttack) {
  ExpectGeometric("majority", 1, tLearningRule::Hebbian, 90, 400);
}

// A genetic attack at K = 2, N = 2, L = 1 from the one eavesdropper
// (1, 0 | 0, -1), shown agreeing steps with A's output +1.
struct GeneticPopulation : Attackers {
  GeneticPopulation(std::int32_t most, const GeneticSelection& selection)
      : Attackers(MakeGeneticAttack(most, tLearningRule::Hebbian, selection), {2, 2, 1}) {
    EXPECT_EQ(Live(), 1U);
    Set(0, {1, 0, 0, -1});
  }
  std::vector<tVector> Step(std::int64_t iteration, const tVector& input) {
    Attackers::Step(iteration, input, 1);
    return All();
  }
};

// The genetic attack at K = 2, N = 2, L = 1 with at most 4 eavesdroppers and
// a test that discards more than one miss in the last three steps, from the
// one eavesdropper (1, 0 | 0, -1), A's output +1 on every step:
//  1. input (1, 1 | -1, -1): it predicts + (fields 1, 1). One eavesdropper is
//     at most 4/2: it becomes (1, 1 | -1, -1) learning with (+, +) and stays
//     (1, 0 | 0, -1) with (-, -), which moves no unit.
//  2. input (1, -1 | -1, 1): the first predicts + (fields 0, 0: -, -), the
//     second - (1, -1). Two are at most 4/2: four variants,
//     (1, 0 | -1, 0), (1, 1 | -1, -1) with no miss, (1, -1 | -1, 0), (1, 0 | 0, -1) with one.
//  3. input (-1, -1 | -1, 1): predictions -, +, -, +, so the third has two
//     misses in three steps and goes. Of the rest, the first flips unit 0
//     (fields -1, 1, the first of equals) and learns with (+, +) to
//     (0, -1 | -1, 1); the others hold (-, -) and do not move.
TEST(GeneticAttack, MultipliesWhileFewAndThenKeepsTheFittest) {
  GeneticPopulation population(4, {3, 2});
  EXPECT_EQ(population.Step(1, {1, 1, -1, -1}), (std::vector<tVector>{{1, 1, -1, -1}, {1, 0, 0, -1}}));
  EXPECT_EQ(population.Step(2, {1, -1, -1, 1}),
            (std::vector<tVector>{{1, 0, -1, 0}, {1, 1, -1, -1}, {1, -1, -1, 0}, {1, 0, 0, -1}}));
  EXPECT_EQ(population.Step(3, {-1, -1, -1, 1}), (std::vector<tVector>{{0, -1, -1, 1}, {1, 1, -1, -1}, {1, 0, 0, -1}}));

  population.Run.SetA({1, 1, -1, -1});
  EXPECT_TRUE(population.Attack->HoldsKeyOf(population.Run.Run));
  population.Run.SetA({1, -1, -1, 0}); // the discarded one
  EXPECT_FALSE(population.Attack->HoldsKeyOf(population.Run.Run));
}

// A test that allows no miss, at most two eavesdroppers: after the first
// step's two variants (1, 1 | -1, -1) and (1, 0 | 0, -1), the input
// (1, 1 | 1, 1) makes both predict - against A's +. Since none would stay,
// both stay (the fewest misses); each flips unit 0 (fields 2, -2 and 1, -1),
// then holds (-, -) against A's + and does not move.
TEST(GeneticAttack, WhenNoneWouldStayTheFewestMissesStay) {
  GeneticPopulation population(2, {1, 1});
  EXPECT_EQ(population.Step(1, {1, 1, -1, -1}), (std::vector<tVector>{{1, 1, -1, -1}, {1, 0, 0, -1}}));
  EXPECT_EQ(population.Step(2, {1, 1, 1, 1}), (std::vector<tVector>{{1, 1, -1, -1}, {1, 0, 0, -1}}));
}

// The misses among the last `length` entries of a list of steps, oldest first.
int RecentMisses(const std::vector<bool>& misses, std::size_t length) {
  const auto from = misses.size() > length ? misses.end() - static_cast<std::ptrdiff_t>(length) : misses.begin();
  return static_cast<int>(std::count(from, misses.end(), true));
}

struct FitnessCase {
  std::string Name;
  bool AsTheCommandLineMakesIt; // made by FindAttack("genetic"), whose test is U = 10 of V = 20
  GeneticSelection Selection;

  friend void PrintTo(const FitnessCase& c, std::ostream* os) { *os << c.Name; }
};

class GeneticFitness : public testing::TestWithParam<FitnessCase> {};

// A genetic attack of at most 4 at K = 2 (so it multiplies while it holds at
// most 2) is shown random inputs and random outputs of A, over runs one after
// the other: each eavesdropper mispredicts about half of the steps and hovers
// about the limit. The test keeps each one's own list of misses, from the
// start of its run and handed on to its variants, and works out from them who
// is kept at each step: at most V - U misses among the last V steps, or the
// fewest when none has so few. The population must be as large after every
// step; the edges of the test must have come up.
TEST_P(GeneticFitness, KeepsWhoMissedAtMostVMinusUOfTheLastV) {
  const auto& c = GetParam();
  const auto attack = c.AsTheCommandLineMakesIt ? FindAttack("genetic")->Make(4, tLearningRule::Hebbian)
                                                : MakeGeneticAttack(4, tLearningRule::Hebbian, c.Selection);
  auto& eaves = dynamic_cast<EavesdropperAttack&>(*attack);
  const auto window = static_cast<std::size_t>(c.Selection.History);
  const int limit = c.Selection.History - c.Selection.MinHits;
  const MachineShape shape{2, 8, 3};
  tRandomState random;
  SeedState(random, 12);
  Shown shown(shape);
  tInputVector input;
  bool keptAtLimit = false, discardedPastLimit = false, forgotten = false, fewestKept = false;
  for (int run = 0; run < 40; ++run) {
    attack->RunStarted(shape, random);
    std::vector<std::vector<bool>> misses(1); // of each live eavesdropper, in their order
    for (std::int64_t step = 1; step <= 150; ++step) {
      input.Values.resize(16);
      DrawSigns(random, input.Values.data(), 16);
      const std::int32_t output = DrawBelow(random, 2) == 0 ? -1 : 1;
      ASSERT_EQ(eaves.Live(), misses.size()) << "run " << run << " step " << step;
      for (std::size_t n = 0; n < misses.size(); ++n) {
        tTPM eve = eaves.Record(n);
        TPMOutput(eve, input.Values);
        misses[n].push_back(eve.Tau != output);
      }
      std::vector<std::vector<bool>> after;
      if (misses.size() <= 2) {
        for (const auto& parent : misses) {
          after.insert(after.end(), 2, parent);
        }
      } else {
        int fewest = std::numeric_limits<int>::max();
        for (const auto& m : misses) {
          fewest = std::min(fewest, RecentMisses(m, window));
        }
        const int allowed = std::max(limit, fewest);
        fewestKept = fewestKept || fewest > limit;
        for (const auto& m : misses) {
          const int recent = RecentMisses(m, window);
          if (recent <= allowed) {
            after.push_back(m);
          }
          keptAtLimit = keptAtLimit || (allowed == limit && recent == limit);
          discardedPastLimit = discardedPastLimit || (allowed == limit && recent == limit + 1);
          forgotten = forgotten || (allowed == limit && recent == limit && RecentMisses(m, window + 1) > limit);
        }
      }
      misses = std::move(after);
      attack->StepAgreed(shown.Step(step, input.Values, output), random);
    }
  }
  EXPECT_TRUE(keptAtLimit);
  EXPECT_TRUE(discardedPastLimit);
  EXPECT_TRUE(forgotten);
  EXPECT_TRUE(fewestKept);
}

INSTANTIATE_TEST_SUITE_P(Tests, GeneticFitness,
                         testing::Values(FitnessCase{"TenOfTwentyOnTheCommandLine", true, {20, 10}},
                                         FitnessCase{"ThreeOfSix", false, {6, 3}},
                                         FitnessCase{"ThirtyTwoOfAWholeWord", false, {64, 32}}),
                         [](const testing::TestParamInfo<FitnessCase>& param) { return param.param.Name; });

// With 2^(K-1) variants more than M, the population never multiplies and the
// genetic attack is one geometric eavesdropper.
TEST(GeneticAttack, TooFewForTheVariantsIsTheGeometricAttack) {
  ExpectGeometric("genetic", 3, tLearningRule::AntiHebbian, 1, 300);
}

// Watches a run with an attack as the batch does.
struct AttackWatcher final : tRunListener {
  explicit AttackWatcher(const AttackType& type) : Attack(type.Make(4, tLearningRule::Hebbian)) {
    SeedState(Random, 100);
  }
  void Started(const tRunMachines& run) override { Attack->RunStarted(ShapeOf(run), Random); }
  bool Agreed(const AgreeingStep& step) override {
    Attack->StepAgreed(step, Random);
    return true;
  }
  bool ReadsRecords() const noexcept override { return false; }
  std::unique_ptr<quorvan::lab::Attack> Attack;
  tRandomState Random;
};

// Watches a run with an attack on records or in the fast form, and keeps
// every live eavesdropper's weights after each agreeing step and whether it
// held A's key.
struct FormWatcher final : tRunListener {
  FormWatcher(const AttackType& type, tLearningRule rule, bool onRecords) : Attack(type.Make(8, rule)) {
    if (onRecords) {
      dynamic_cast<EavesdropperAttack&>(*Attack).KeepRecords();
    }
  }
  void Started(const tRunMachines& run) override {
    SeedState(Random, 100);
    Attack->RunStarted(ShapeOf(run), Random);
  }
  bool Agreed(const AgreeingStep& step) override {
    Attack->StepAgreed(step, Random);
    const auto& eves = dynamic_cast<const EavesdropperAttack&>(*Attack);
    std::vector<tVector> weights;
    for (std::size_t m = 0; m < eves.Live(); ++m) {
      weights.push_back(eves.Record(m).Weights);
    }
    Seen.push_back(weights);
    Held.push_back(Attack->HoldsKeyOf(step.Run));
    return true;
  }
  std::unique_ptr<quorvan::lab::Attack> Attack;
  tRandomState Random;
  std::vector<std::vector<tVector>> Seen;
  std::vector<bool> Held;
};

// Every attack steps its packed listening networks as it steps networks on
// the 32-bit records: the same population with the same weights after every
// agreeing step, for every rule, with random inputs and with queries, on
// rows of pairs, of one block and of several.
TEST(EveryAttack, InTheFastFormAsOnTheRecords) {
  for (const auto* type : AttackTypes()) {
    for (const tLearningRule rule : {tLearningRule::Hebbian, tLearningRule::AntiHebbian, tLearningRule::RandomWalk}) {
      for (const MachineShape shape : {MachineShape{3, 12, 3}, MachineShape{4, 20, 2}, MachineShape{3, 40, 3}}) {
        for (const bool queries : {false, true}) {
          SCOPED_TRACE(std::string(type->Name) + " rule " + std::to_string(static_cast<int>(rule)) + " N " +
                       std::to_string(shape.N) + (queries ? " queries" : ""));
          const RunRules rules{rule, 3000, queries, 1.0};
          SyncLoop loop;
          tTPM a, b;
          FormWatcher packed(*type, rule, false);
          SeedRandom(7);
          loop.Run(shape, rules, a, b, packed);
          FormWatcher records(*type, rule, true);
          SeedRandom(7);
          loop.Run(shape, rules, a, b, records);
          ASSERT_GT(packed.Seen.size(), 20U);
          EXPECT_TRUE(packed.Seen == records.Seen);
          EXPECT_EQ(packed.Held, records.Held);
        }
      }
    }
  }
}

// Listens to nothing.
using Deaf = tDeafListener;

// Whatever an attack does, A and B see the same inputs and end with the same
// weights after the same number of steps as with nobody listening, with
// random inputs and with queries.
TEST(EveryAttack, LeavesTheRunOfAAndBUnchanged) {
  ASSERT_FALSE(AttackTypes().empty());
  for (const auto* type : AttackTypes()) {
    SCOPED_TRACE(std::string(type->Name));
    EXPECT_EQ(FindAttack(type->Name), type);
    EXPECT_FALSE(type->Help.empty());
    EXPECT_GT(type->Bytes({8, 12, 4}, 2), type->Bytes({8, 12, 4}, 1));
    for (const bool queries : {false, true}) {
      const RunRules rules{tLearningRule::Hebbian, 0, queries, 1.0};
      for (const std::uint64_t seed : {1U, 2U, 3U}) {
        tTPM a1, b1, a2, b2;
        SyncLoop loop;
        Deaf none;
        SeedRandom(seed);
        const auto plain = loop.Run({4, 6, 3}, rules, a1, b1, none);
        SeedRandom(seed);
        AttackWatcher watcher(*type);
        const auto watched = loop.Run({4, 6, 3}, rules, a2, b2, watcher);
        EXPECT_EQ(plain.Succeeded, watched.Succeeded);
        EXPECT_EQ(plain.IterationCount, watched.IterationCount);
        EXPECT_EQ(a1.Weights, a2.Weights);
        EXPECT_EQ(b1.Weights, b2.Weights);
      }
      BatchSettings settings;
      settings.Seed = 5;
      settings.Runs = 30;
      settings.Threads = 2;
      settings.Queries = queries;
      settings.QueryField = 0.8;
      const auto plain = RunBatch({3, 5, 2}, settings);
      settings.Attack = type;
      settings.Attackers = 4;
      const auto attacked = RunBatch({3, 5, 2}, settings);
      ASSERT_EQ(attacked.Records.size(), plain.Records.size());
      for (std::size_t i = 0; i < plain.Records.size(); ++i) {
        EXPECT_EQ(attacked.Records[i].IterationCount, plain.Records[i].IterationCount) << i;
        EXPECT_EQ(attacked.Records[i].AgreeingSteps, plain.Records[i].AgreeingSteps) << i;
      }
    }
  }
  EXPECT_EQ(FindAttack("brute"), nullptr);
  EXPECT_EQ(AttackName(nullptr), "none");
}

} // namespace
} // namespace quorvan::lab
