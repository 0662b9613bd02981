// The choices the papers leave open: the majority vote's schedule and the
// success criterion, from the command line to the batch's figures.

#include "attack.h"
#include "batch.h"
#include "calibrate.h"
#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

const MachineResources Machine{4, 2'000'000'000};

// The command line sync with these arguments after it, read on Machine.
ParsedCommandLine Sync(const std::vector<std::string>& args) {
  std::vector<std::string> line{"sync"};
  line.insert(line.end(), args.begin(), args.end());
  return ParseCommandLine(line, Machine);
}

// The help names the options, their forms and the paper of the vote.
TEST(ChoiceOptions, InTheHelp) {
  const auto help = Sync({"--help"}).Message;
  for (const char* text : {"--majority-start S", "--majority-period P", "--success CRITERION", "overlap:q",
                           "mean-overlap:q", "cond-mat/0312068", "per-unit overlap"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

struct ChoiceCase {
  std::string Name;
  std::vector<std::string> Args; // after "sync"
  VoteSchedule Majority;
  SuccessCriterion Success;

  friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.Name; }
};

class ChoiceOptions : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceOptions, SetTheBatch) {
  const auto& c = GetParam();
  const auto parsed = Sync(c.Args);
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  EXPECT_EQ(parsed.Settings.Batch.Majority, c.Majority);
  EXPECT_EQ(parsed.Settings.Batch.Success, c.Success);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ChoiceOptions,
    testing::Values(
        ChoiceCase{"DefaultsWithoutAnAttack", {}, {100, 2}, {SuccessKind::Exact, 1.0}},
        ChoiceCase{"DefaultsWithTheMajority", {"--attack", "majority"}, {100, 2}, {}},
        ChoiceCase{"EveryStepFromTheFirst",
                   {"--attack", "majority", "--majority-start", "0", "--majority-period", "1"},
                   {0, 1},
                   {}},
        ChoiceCase{"Hexadecimal",
                   {"--attack", "majority", "--majority-start", "0x10", "--majority-period", "0x3"},
                   {16, 3},
                   {}},
        ChoiceCase{"LargestStart",
                   {"--attack", "majority", "--majority-start", "9223372036854775807"},
                   {9'223'372'036'854'775'807, 2},
                   {}},
        ChoiceCase{"ExactNamed", {"--attack", "genetic", "--success", "exact"}, {}, {}},
        ChoiceCase{"Overlap", {"--attack", "geometric", "--success", "overlap:0.99"}, {}, {SuccessKind::Overlap, 0.99}},
        ChoiceCase{
            "MeanOverlap", {"--attack", "simple", "--success=mean-overlap:1"}, {}, {SuccessKind::MeanOverlap, 1.0}}),
    [](const testing::TestParamInfo<ChoiceCase>& param) { return param.param.Name; });

struct RefusalCase {
  std::string Name;
  std::vector<std::string> Args; // after "sync"
  std::string Says;

  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }
};

class ChoiceRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ChoiceRefusals, OneLineAndStatusTwo) {
  const auto parsed = Sync(GetParam().Args);
  EXPECT_FALSE(parsed.Run);
  EXPECT_EQ(parsed.ExitStatus, 2);
  EXPECT_EQ(parsed.Message, GetParam().Says);
}

const std::string SuccessExpected =
    "--success: expected exact, overlap:q or mean-overlap:q with q above 0 and at most 1, such as overlap:0.99, got ";

INSTANTIATE_TEST_SUITE_P(
    Requests, ChoiceRefusals,
    testing::Values(
        RefusalCase{"StartWithoutAnAttack", {"--majority-start", "0"}, "--majority-start requires --attack"},
        RefusalCase{"PeriodWithoutAnAttack", {"--majority-period", "1"}, "--majority-period requires --attack"},
        RefusalCase{"SuccessWithoutAnAttack", {"--success", "exact"}, "--success requires --attack"},
        RefusalCase{"SuccessOfNoAttack",
                    {"--attack", "none", "--success", "overlap:0.9"},
                    "--success judges an attack's eavesdroppers; --attack none has none"},
        RefusalCase{"StartOfNoAttackThatVotes",
                    {"--attack", "geometric,none", "--majority-start", "0"},
                    "--majority-start sets the majority attack's vote; --attack geometric,none does not vote"},
        RefusalCase{"StartOfAnAttackThatDoesNotVote",
                    {"--attack", "geometric", "--majority-start", "0"},
                    "--majority-start sets the majority attack's vote; --attack geometric does not vote"},
        RefusalCase{"PeriodOfAnAttackThatDoesNotVote",
                    {"--attack", "genetic", "--majority-period", "1"},
                    "--majority-period sets the majority attack's vote; --attack genetic does not vote"},
        RefusalCase{"NegativeStart",
                    {"--attack", "majority", "--majority-start", "-1"},
                    "--majority-start: expected a number from 0 to 9223372036854775807, got '-1'"},
        RefusalCase{"StartPast2To63",
                    {"--attack", "majority", "--majority-start", "9223372036854775808"},
                    "--majority-start: expected a number from 0 to 9223372036854775807, got '9223372036854775808'"},
        RefusalCase{"PeriodZero",
                    {"--attack", "majority", "--majority-period", "0"},
                    "--majority-period: expected a number from 1 to 9223372036854775807, got '0'"},
        RefusalCase{
            "OverlapAboveOne", {"--attack", "majority", "--success", "overlap:1.5"}, SuccessExpected + "'overlap:1.5'"},
        RefusalCase{"OverlapZero", {"--attack", "simple", "--success", "overlap:0"}, SuccessExpected + "'overlap:0'"},
        RefusalCase{"OverlapWithoutQ", {"--attack", "simple", "--success", "overlap"}, SuccessExpected + "'overlap'"},
        RefusalCase{
            "UnknownCriterion", {"--attack", "simple", "--success", "close:0.9"}, SuccessExpected + "'close:0.9'"},
        RefusalCase{"StartTwice",
                    {"--attack", "majority", "--majority-start", "1", "--majority-start", "2"},
                    "--majority-start: given 2 times, at most once"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.Name; });

// The records of the batch of the settings at one thread and at three.
std::vector<RunRecord> Records(const MachineShape& shape, BatchSettings settings) {
  settings.Threads = 1;
  const auto one = RunBatch(shape, settings).Records;
  settings.Threads = 3;
  EXPECT_EQ(RunBatch(shape, settings).Records, one);
  return one;
}

// The batch of today's defaults is the batch of the same settings written
// out, and a schedule that votes from the first step gives other figures at
// L = 1, where runs end long before step 100: the schedule reaches the
// attack. Any thread count gives the same records.
TEST(AttackChoices, TheScheduleReachesTheMajorityAttack) {
  BatchSettings settings;
  settings.Seed = 3;
  settings.Runs = 200;
  settings.Attack = FindAttack("majority");
  settings.Attackers = 20;
  const MachineShape shape{3, 10, 1};
  const auto defaults = Records(shape, settings);
  settings.Majority = {100, 2};
  settings.Success = {SuccessKind::Exact, 1.0};
  EXPECT_EQ(Records(shape, settings), defaults);
  settings.Majority = {0, 1};
  const auto everyStep = Records(shape, settings);
  ASSERT_EQ(everyStep.size(), defaults.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    EXPECT_EQ(everyStep[i].IterationCount, defaults[i].IterationCount) << i;
    differ += everyStep[i].AttackSucceeded != defaults[i].AttackSucceeded ? 1 : 0;
  }
  EXPECT_GT(differ, 0U);
}

// Run by run: a key held exactly has overlap 1 in every unit, every overlap
// of at least 1 is one of at least 0.9, and every unit's overlap at least q
// makes the mean at least q. Some run meets the loose criterion that no
// eavesdropper met exactly. The run of A and B is the same whatever the
// criterion, and any thread count gives the same records.
TEST(AttackChoices, OverlapCriteriaCountEveryExactKeyAndMore) {
  BatchSettings settings;
  settings.Seed = 4;
  settings.Runs = 200;
  settings.Attack = FindAttack("geometric");
  settings.Attackers = 4;
  const MachineShape shape{3, 10, 3};
  const auto exact = Records(shape, settings);
  settings.Success = {SuccessKind::Overlap, 1.0};
  const auto one = Records(shape, settings);
  settings.Success = {SuccessKind::Overlap, 0.9};
  const auto loose = Records(shape, settings);
  settings.Success = {SuccessKind::MeanOverlap, 0.9};
  const auto mean = Records(shape, settings);
  bool looser = false;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loose[i].IterationCount, exact[i].IterationCount);
    EXPECT_LE(exact[i].AttackSucceeded, one[i].AttackSucceeded);
    EXPECT_LE(one[i].AttackSucceeded, loose[i].AttackSucceeded);
    EXPECT_LE(loose[i].AttackSucceeded, mean[i].AttackSucceeded);
    looser = looser || (loose[i].AttackSucceeded && !exact[i].AttackSucceeded);
  }
  EXPECT_TRUE(looser);
}

// Records of runs that synchronised in these steps, 0 for a run that failed
// (counting its step limit, `limit`).
std::vector<RunRecord> Pilot(const std::vector<std::int64_t>& steps, std::int64_t limit = 1000) {
  std::vector<RunRecord> records;
  for (const auto s : steps) {
    RunRecord record;
    record.Succeeded = s > 0;
    record.IterationCount = s > 0 ? s : limit;
    records.push_back(record);
  }
  return records;
}

// The automatic H's target: the nearest-rank median, the lower middle of an
// even pilot, a failed run the slowest, ties as they come; none when the
// median run failed.
TEST(AutoField, TheRandomInputsMedian) {
  struct Case {
    const char* Name;
    std::vector<std::int64_t> Steps;
    std::optional<std::int64_t> Median;
  };
  const std::vector<Case> cases{
      {"Odd", {30, 10, 20}, 20},
      {"EvenTakesTheLowerMiddle", {40, 10, 30, 20}, 20},
      {"TwoRuns", {7, 9}, 7},
      {"OneRun", {5}, 5},
      {"Ties", {5, 5, 9, 5}, 5},
      {"TiesAtTheMiddle", {3, 8, 8, 9}, 8},
      {"FailedRunsAreSlowest", {10, 0, 0, 20}, 20},
      {"TheMedianRunFailed", {10, 0, 0, 0}, std::nullopt},
      {"HalfFailedOfAnOddPilot", {10, 20, 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PilotMedian(Pilot(c.Steps)), c.Median);
  }
  EXPECT_DOUBLE_EQ(PilotMean(Pilot({10, 20, 0})), (10 + 20 + 1000) / 3.0);
}

// A queries' pilot keeps up when at least half its runs synchronised within
// the median (exactly half counts), or by the mean when its mean is at most
// the random inputs'.
TEST(AutoField, KeepsUpAtExactlyHalfOrAtTheSameMean) {
  struct Case {
    const char* Name;
    std::vector<std::int64_t> Steps; // 0: stopped at the median, its limit
    PilotMeasure Measure;
    double RandomMean;
    bool KeepsUp;
  };
  const std::vector<Case> cases{
      {"ExactlyHalf", {5, 6, 0, 0}, PilotMeasure::Median, 0, true},
      {"JustUnderHalf", {5, 0, 0, 0}, PilotMeasure::Median, 0, false},
      {"OddJustOverHalf", {5, 6, 7, 0, 0}, PilotMeasure::Median, 0, true},
      {"OddJustUnderHalf", {5, 6, 0, 0, 0}, PilotMeasure::Median, 0, false},
      {"AllWithin", {5, 6}, PilotMeasure::Median, 0, true},
      {"TheSameMean", {10, 20}, PilotMeasure::Mean, 15, true},
      {"AStepOverTheMean", {10, 21}, PilotMeasure::Mean, 15, false},
      {"AFailedRunCountsItsLimit", {10, 0}, PilotMeasure::Mean, 505, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(KeepsUp(Pilot(c.Steps, 1000), c.Measure, c.RandomMean), c.KeepsUp);
  }
}

// The bisection's upper end goes up to a multiple of the step, and a
// multiple stays itself.
TEST(AutoField, RoundedUpToAStep) {
  struct Case {
    double Field, Rounded;
  };
  for (const auto& c : std::vector<Case>{
           {1.5234375, 1.53}, {1.515625, 1.52}, {1.52, 1.52}, {0.4453125, 0.45}, {2.0, 2.0}, {0.0078125, 0.01}}) {
    SCOPED_TRACE(c.Field);
    EXPECT_DOUBLE_EQ(RoundUpToFieldStep(c.Field), c.Rounded);
  }
}

} // namespace
} // namespace quorvan::lab
