#include "batch.h"

#include "attack.h"
#include "random_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::lab {

void PrintTo(const RunRecord& r, std::ostream* os) {
  *os << "{" << r.Succeeded << ", " << r.AttackSucceeded << ", " << r.IterationCount << ", " << r.AgreeingSteps << "}";
}

namespace {

const MachineShape Small{3, 5, 2};

BatchSettings SmallBatch() {
  BatchSettings s;
  s.Seed = 42;
  s.First = 7;
  s.Runs = 40;
  s.Attack = FindAttack("geometric");
  s.Attackers = 2;
  return s;
}

TEST(RunBatch, SameRecordsOnOneAndEightThreads) {
  auto settings = SmallBatch();
  settings.Threads = 1;
  const auto single = RunBatch(Small, settings);
  settings.Threads = 8;
  const auto eight = RunBatch(Small, settings);
  EXPECT_TRUE(single.Complete);
  EXPECT_EQ(single.Records, eight.Records);
  // The batch is not trivial: the attack succeeds in some runs and fails in others.
  const auto broken =
      std::count_if(single.Records.begin(), single.Records.end(), [](const RunRecord& r) { return r.AttackSucceeded; });
  EXPECT_GT(broken, 0);
  EXPECT_LT(broken, settings.Runs);
}

TEST(RunBatch, ASingleRerunEqualsItsRow) {
  auto settings = SmallBatch();
  settings.Threads = 3;
  const auto batch = RunBatch(Small, settings);
  for (const std::int64_t i : {0, 1, 23, 39}) {
    SCOPED_TRACE(i);
    auto alone = settings;
    alone.First = settings.First + i;
    alone.Runs = 1;
    const auto rerun = RunBatch(Small, alone);
    ASSERT_EQ(rerun.Records.size(), 1U);
    EXPECT_EQ(rerun.Records[0], batch.Records[static_cast<std::size_t>(i)]);
  }
}

TEST(RunBatch, PollsWithTheRunsFinishedAndOnceMoreAtTheEnd) {
  BatchSettings settings;
  settings.Runs = 3000;
  settings.Threads = 2;
  std::vector<std::int64_t> seen;
  const auto result = RunBatch({8, 12, 4}, settings, [&](std::int64_t finished) {
    seen.push_back(finished);
    return true;
  });
  EXPECT_TRUE(result.Complete);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 3000);
}

// A stopped batch keeps the runs before the first unfinished one, in run
// order, and they are the records the whole batch would have given.
TEST(RunBatch, StoppedBatchKeepsTheFinishedPrefix) {
  BatchSettings settings;
  settings.Seed = 3;
  settings.Runs = 1'000'000;
  settings.Threads = 3;
  int polls = 0;
  const auto stopped = RunBatch({8, 12, 4}, settings, [&](std::int64_t) { return ++polls < 3; });
  EXPECT_FALSE(stopped.Complete);
  EXPECT_FALSE(stopped.Abandoned);
  ASSERT_GT(stopped.Records.size(), 0U);
  ASSERT_LT(stopped.Records.size(), 1'000'000U);

  auto prefix = settings;
  prefix.Runs = static_cast<std::int64_t>(stopped.Records.size());
  EXPECT_EQ(RunBatch({8, 12, 4}, prefix).Records, stopped.Records);
}

// Run 0 of seed 2 at K = N = 1, L = 143 starts with weights of opposite sign:
// A and B never agree, and the run would take its 143^4 steps (seconds). The
// stop leaves it behind instead of waiting.
TEST(RunBatch, StopDoesNotWaitForARunWhoseMachinesNeverAgree) {
  BatchSettings settings;
  settings.Seed = 2;
  settings.Runs = 1;
  const auto stopped = RunBatch({1, 1, 143}, settings, [](std::int64_t) { return false; });
  EXPECT_FALSE(stopped.Complete);
  EXPECT_TRUE(stopped.Abandoned);
  EXPECT_TRUE(stopped.Records.empty());
}

// Without its records a batch gives the summary of those records, on any
// number of threads: with its runs' steps counted by number of steps (the
// limit of 96 below 500 runs) or kept one by one (40 runs).
TEST(RunBatch, SummaryWithoutTheRecordsIsTheSummaryOfTheRecords) {
  for (const auto& [shape, runs] : std::vector<std::pair<MachineShape, std::int64_t>>{{{2, 3, 2}, 500}, {Small, 40}}) {
    auto settings = SmallBatch();
    settings.Runs = runs;
    settings.Threads = 1;
    const auto kept = RunBatch(shape, settings);
    ASSERT_EQ(kept.Records.size(), static_cast<std::size_t>(runs));
    EXPECT_EQ(kept.Summary, Summarise(kept.Records, shape));
    for (const std::int32_t threads : {1, 5}) {
      SCOPED_TRACE(threads);
      settings.Threads = threads;
      const auto summarised = RunBatch(shape, settings, {}, {}, {}, Keep::Summary);
      EXPECT_TRUE(summarised.Complete);
      EXPECT_TRUE(summarised.Records.empty());
      EXPECT_EQ(summarised.Summary, kept.Summary);
    }
  }
}

// Eavesdroppers that cannot be made, as when memory runs out on a thread.
std::unique_ptr<Attack> MakeNone(std::int32_t, tLearningRule) { throw std::bad_alloc(); }
const AttackType Unmakeable{"unmakeable", "", "", MakeNone, nullptr};

// Memory running out on a worker thread ends the batch, and the caller hears
// of it rather than the process ending.
TEST(RunBatch, MemoryRunningOutOnAThreadReachesTheCaller) {
  auto settings = SmallBatch();
  settings.Attack = &Unmakeable;
  for (const std::int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    settings.Threads = threads;
    EXPECT_THROW(RunBatch(Small, settings), std::bad_alloc);
  }
}

// The first word of its generator in each run, as the spying attack saw it.
struct SpyLog {
  std::mutex Mutex;
  std::vector<std::uint64_t> FirstWords;
};

SpyLog& Spied() {
  static SpyLog log;
  return log;
}

// An attack that learns nothing and notes the first word its generator gives in each run.
class Spy final : public Attack {
public:
  void RunStarted(const MachineShape&, tRandomState& random) override {
    const std::uint64_t word = NextWord(random);
    const std::lock_guard lock(Spied().Mutex);
    Spied().FirstWords.push_back(word);
  }
  void StepAgreed(const AgreeingStep&, tRandomState&) override {}
  bool HoldsKeyOf(const tRunMachines&) const override { return false; }
};

std::unique_ptr<Attack> MakeSpy(std::int32_t, tLearningRule) { return std::make_unique<Spy>(); }

std::uint64_t NoBytes(const MachineShape&, std::int32_t) noexcept { return 0; }

const AttackType SpyAttack{"spy", "notes the first word of its generator", "", MakeSpy, NoBytes};

// Each run seeds its eavesdroppers from (seed, run, AttackStream): not from
// the run's own stream, from which A's weights come, nor from another run's.
TEST(RunBatch, EavesdroppersDrawFromAStreamOfTheirOwnRun) {
  auto settings = SmallBatch();
  settings.Attack = &SpyAttack;
  settings.Threads = 3;
  Spied().FirstWords.clear();
  ASSERT_TRUE(RunBatch(Small, settings).Complete);
  std::vector<std::uint64_t> expected, runStream;
  for (std::int64_t run = settings.First; run < settings.First + settings.Runs; ++run) {
    tRandomState random;
    SeedState(random, RunSeed(settings.Seed, run, AttackStream));
    expected.push_back(NextWord(random));
    SeedState(random, RunSeed(settings.Seed, run));
    runStream.push_back(NextWord(random));
  }
  auto seen = Spied().FirstWords;
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  for (const auto word : runStream) {
    EXPECT_FALSE(std::binary_search(seen.begin(), seen.end(), word));
  }
}

// The figures of seed 1 at K = 3, N = 20, L = 3 (100 runs), as the lab has
// always printed them (mean steps 232.97, 23% broken by one geometric
// eavesdropper): with each attack and with queries. Every draw of the runs
// and of the eavesdroppers, in its order, goes into them; an eavesdropper
// that started from A's weights would break every run.
TEST(RunBatch, FiguresOfSeedOneStayAsTheyWere) {
  struct Case {
    const char* Name;
    std::string_view Attack;
    std::int32_t Attackers;
    double Queries;                     // H; 0: random inputs
    std::int64_t Synced, Broken, Steps; // Steps: of all runs together
  };
  const std::vector<Case> cases{
      {"NoAttack", "", 1, 0, 100, 0, 23297},
      {"Simple", "simple", 2, 0, 100, 4, 23297},
      {"Geometric", "geometric", 1, 0, 100, 23, 23297},
      {"Majority", "majority", 4, 0, 100, 48, 23297},
      {"Genetic", "genetic", 16, 0, 100, 75, 23297},
      {"GeometricWithQueries", "geometric", 2, 0.8, 53, 9, 370420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    BatchSettings settings;
    settings.Seed = 1;
    settings.Runs = 100;
    settings.Threads = 4;
    settings.Attack = c.Attack.empty() ? nullptr : FindAttack(c.Attack);
    settings.Attackers = c.Attackers;
    settings.Queries = c.Queries > 0;
    settings.QueryField = c.Queries;
    const auto batch = RunBatch({3, 20, 3}, settings);
    std::int64_t synced = 0, broken = 0, steps = 0;
    for (const auto& r : batch.Records) {
      synced += r.Succeeded ? 1 : 0;
      broken += r.AttackSucceeded ? 1 : 0;
      steps += r.IterationCount;
    }
    EXPECT_EQ(synced, c.Synced);
    EXPECT_EQ(broken, c.Broken);
    EXPECT_EQ(steps, c.Steps);
  }
}

struct HookCase {
  const char* Name;
  std::int32_t Threads;
  Keep Kept;
  bool Stopped; // by the third poll, long before the batch's end

  friend void PrintTo(const HookCase& c, std::ostream* os) { *os << c.Name; }
};

class RecordHookOf : public testing::TestWithParam<HookCase> {};

// The hook hears every record the batch gathers, once, in run order and
// numbered from 0, whether the batch keeps them or not: those of the whole
// batch, or of a stopped batch's finished prefix, which its summary counts.
TEST_P(RecordHookOf, ABatchHearsEachGatheredRecordInRunOrder) {
  const HookCase& c = GetParam();
  BatchSettings settings = SmallBatch();
  settings.Runs = c.Stopped ? 1'000'000 : 300;
  settings.Threads = c.Threads;
  std::vector<std::pair<std::int64_t, RunRecord>> heard;
  int polls = 0;
  const BatchPoll poll = [&](std::int64_t) { return !c.Stopped || ++polls < 3; };
  const auto result = RunBatch(Small, settings, poll, {}, {}, c.Kept,
                               [&](std::int64_t i, const RunRecord& record) { heard.emplace_back(i, record); });
  EXPECT_EQ(result.Complete, !c.Stopped);
  ASSERT_GT(heard.size(), 0U);
  EXPECT_EQ(static_cast<std::int64_t>(heard.size()), result.Summary.Runs);
  auto prefix = settings;
  prefix.Runs = static_cast<std::int64_t>(heard.size());
  prefix.Threads = 2;
  const auto expected = RunBatch(Small, prefix).Records;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    ASSERT_EQ(heard[i].first, static_cast<std::int64_t>(i));
    ASSERT_EQ(heard[i].second, expected[i]) << i;
  }
  EXPECT_EQ(result.Records.size(), c.Kept == Keep::Records ? heard.size() : 0U);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordHookOf,
                         testing::Values(HookCase{"OneThreadKept", 1, Keep::Records, false},
                                         HookCase{"ThreeThreadsSummary", 3, Keep::Summary, false},
                                         HookCase{"ThreeThreadsStopped", 3, Keep::Summary, true},
                                         HookCase{"OneThreadKeptStopped", 1, Keep::Records, true}),
                         [](const testing::TestParamInfo<HookCase>& row) { return std::string(row.param.Name); });

// Hears a lone run, with its eavesdroppers at hand, and leaves it after the
// given agreeing step (0: never).
class Leaving final : public RunObserver {
public:
  explicit Leaving(std::int64_t at) : at_(at) {}
  void Started(const tRunMachines&) override { startedWith = Eavesdroppers(); }
  bool Agreed(const AgreeingStep& step) override {
    EXPECT_EQ(Eavesdroppers(), startedWith);
    last = step.Iteration;
    return ++heard != at_;
  }
  const Attack* startedWith = nullptr;
  std::int64_t heard = 0;
  std::int64_t last = 0;

private:
  std::int64_t at_;
};

// A lone run shows its observer the run's eavesdroppers and gives the
// batch's record of the run; an observer that leaves it gets a refusal
// naming the step it left at, and no record.
TEST(RunAlone, GivesTheBatchsRecordOrARefusalWhenTheObserverLeaves) {
  for (const char* attack : {"", "geometric"}) {
    SCOPED_TRACE(attack);
    BatchSettings settings = SmallBatch();
    settings.Attack = *attack == 0 ? nullptr : FindAttack(attack);
    const auto batch = RunBatch(Small, settings);
    tTPM A, B;
    Leaving stays(0);
    const auto record = RunAlone(Small, settings, settings.First + 4, A, B, &stays);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(*record, batch.Records[4]);
    EXPECT_EQ(stays.heard, record->AgreeingSteps);
    EXPECT_EQ(stays.startedWith != nullptr, settings.Attack != nullptr);

    Leaving leaves(2);
    const auto refused = RunAlone(Small, settings, settings.First + 4, A, B, &leaves);
    ASSERT_FALSE(refused);
    EXPECT_EQ(leaves.heard, 2);
    EXPECT_NE(refused.error().find("at step " + std::to_string(leaves.last)), std::string::npos) << refused.error();
  }
}

TEST(RunSeed, DependsOnSeedRunAndStreamAlone) {
  EXPECT_EQ(RunSeed(1, 5), RunSeed(1, 5, 0));
  EXPECT_NE(RunSeed(1, 5), RunSeed(1, 6));
  EXPECT_NE(RunSeed(1, 5), RunSeed(2, 5));
  EXPECT_NE(RunSeed(1, 5), RunSeed(1, 5, AttackStream));
}

} // namespace
} // namespace quorvan::lab
