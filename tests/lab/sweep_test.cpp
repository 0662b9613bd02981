#include "attack.h"
#include "calibrate.h"
#include "lab_run.h"
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

const MachineResources Machine{4, 2'000'000'000};

LabSettings Parsed(const std::vector<std::string>& args) {
  const auto parsed = ParseCommandLine(args, Machine);
  EXPECT_TRUE(parsed.Run) << parsed.Message;
  return parsed.Settings;
}

// What tells one cell of the grid from another.
struct CellText {
  int L;
  const char* Rule;
  const char* Attack;
  int Attackers;
  double Field; // -1: random inputs
  std::int64_t MaxSteps;
};

CellText TextOf(const GridCell& cell) {
  const auto& b = cell.Batch;
  return {cell.Shape.L,
          std::string(RuleName(b.Rule)) == "hebbian" ? "hebbian" : "random-walk",
          b.Attack == nullptr ? "none" : b.Attack->Name.data(),
          b.Attack == nullptr ? 0 : b.Attackers,
          b.Queries ? b.QueryField : -1,
          b.MaxSteps};
}

// The grid runs the choices in the order K, N, rule, attack, attackers,
// queries, step limit, with L innermost, and sweeps attackers only for an
// attack; H given per L goes to its L.
TEST(CellGrid, EveryCombinationOnceWithLInnermost) {
  const auto settings =
      Parsed({"sync", "-K", "3", "-N", "5", "-L", "1,2", "--rule", "random-walk,hebbian", "--attack", "none,geometric",
              "--attackers", "2,7", "--queries", "0.5,1:0.25,2:0.75", "--max-steps", "40,90"});
  const auto grid = CellGrid(settings);
  // 2 rules x (none + geometric x 2 attackers) x 2 queries x 2 step limits x 2 L.
  ASSERT_EQ(grid.size(), 48U);
  EXPECT_EQ(ShapeCount(settings), 48);
  const std::vector<CellText> start{{1, "random-walk", "none", 0, 0.5, 40},     {2, "random-walk", "none", 0, 0.5, 40},
                                    {1, "random-walk", "none", 0, 0.5, 90},     {2, "random-walk", "none", 0, 0.5, 90},
                                    {1, "random-walk", "none", 0, 0.25, 40},    {2, "random-walk", "none", 0, 0.75, 40},
                                    {1, "random-walk", "none", 0, 0.25, 90},    {2, "random-walk", "none", 0, 0.75, 90},
                                    {1, "random-walk", "geometric", 2, 0.5, 40}};
  for (std::size_t i = 0; i < start.size(); ++i) {
    SCOPED_TRACE(i);
    const auto got = TextOf(grid[i]);
    EXPECT_EQ(got.L, start[i].L);
    EXPECT_STREQ(got.Rule, start[i].Rule);
    EXPECT_STREQ(got.Attack, start[i].Attack);
    EXPECT_EQ(got.Attackers, start[i].Attackers);
    EXPECT_EQ(got.Field, start[i].Field);
    EXPECT_EQ(got.MaxSteps, start[i].MaxSteps);
  }
  const auto last = TextOf(grid.back());
  EXPECT_STREQ(last.Rule, "hebbian");
  EXPECT_EQ(last.Attackers, 7);
  EXPECT_EQ(last.Field, 0.75);
  EXPECT_EQ(last.MaxSteps, 90);
  // An H per L makes one series over L.
  EXPECT_TRUE(SameSeries(grid[4].Batch, grid[5].Batch));
  EXPECT_FALSE(SameSeries(grid[0].Batch, grid[4].Batch));
}

// A choice given once is the batch's, as before the lists; the grid is that of K, N and L.
TEST(CellGrid, OneValueOfEachChoiceIsTheBatchs) {
  const auto settings = Parsed({"sync", "-L", "2..4", "--attack", "majority", "--attackers", "5", "--rule",
                                "anti-hebbian", "--queries", "1.5", "--max-steps", "77"});
  EXPECT_TRUE(settings.Attacks.empty() && settings.Rules.empty() && settings.AttackerCounts.empty() &&
              settings.Queries.empty() && settings.StepLimits.empty());
  EXPECT_EQ(settings.Batch.Attack, FindAttack("majority"));
  EXPECT_EQ(settings.Batch.Attackers, 5);
  EXPECT_EQ(settings.Batch.QueryField, 1.5);
  EXPECT_EQ(settings.Batch.MaxSteps, 77);
  for (const auto& cell : CellGrid(settings)) {
    EXPECT_EQ(cell.Batch, settings.Batch);
  }
}

TEST(SameSeries, OnlyTheRunsTakenAndHowTheyAreSpreadMayDiffer) {
  BatchSettings base;
  base.Attack = FindAttack("geometric");
  base.Queries = true;
  base.QueryField = 1.0;
  struct Case {
    const char* Name;
    void (*Change)(BatchSettings&);
    bool Same;
  };
  const std::vector<Case> cases{
      {"Seed", [](BatchSettings& b) { b.Seed = 5; }, true},
      {"FirstAndRuns", [](BatchSettings& b) { b.First = 9, b.Runs = 3; }, true},
      {"ThreadsProcessesCpus", [](BatchSettings& b) { b.Threads = 7, b.Processes = 3, b.Cpus = 2; }, true},
      {"Rule", [](BatchSettings& b) { b.Rule = tLearningRule::AntiHebbian; }, false},
      {"Attack", [](BatchSettings& b) { b.Attack = nullptr; }, false},
      {"Attackers", [](BatchSettings& b) { b.Attackers = 2; }, false},
      {"FixedField", [](BatchSettings& b) { b.QueryField = 2.0; }, false},
      {"RandomInputs", [](BatchSettings& b) { b.Queries = false; }, false},
      {"StepLimit", [](BatchSettings& b) { b.MaxSteps = 10; }, false},
      {"AutoAgainstFixed", [](BatchSettings& b) { b.QueryFrom = QueryPick::Auto; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    BatchSettings other = base;
    c.Change(other);
    EXPECT_EQ(SameSeries(base, other), c.Same);
    EXPECT_EQ(SameSeries(other, base), c.Same);
  }
  BatchSettings a = base, b = base;
  a.QueryFrom = b.QueryFrom = QueryPick::Auto;
  b.QueryField = 3.0;
  EXPECT_TRUE(SameSeries(a, b)); // an H found per shape differs along its series
}

// Each row of a sweep has the figures of the request of its choices alone,
// and its series' fits are those of that request's.
TEST(RunLab, ASweepsRowsAreThoseOfEachChoiceAlone) {
  const std::vector<std::string> common{"sync",   "-K", "2",      "-N", "4",         "-L", "1..3",
                                        "--runs", "60", "--seed", "21", "--threads", "3"};
  auto sweep = common;
  sweep.insert(sweep.end(), {"--attack", "none,simple", "--queries", "none,0.6", "--rule", "hebbian,random-walk"});
  const auto swept = RunLab(Parsed(sweep));
  ASSERT_TRUE(swept.Complete);
  ASSERT_EQ(swept.Rows.size(), 24U);
  ASSERT_EQ(swept.Fits.size(), 8U);
  std::size_t row = 0;
  std::size_t fit = 0;
  for (const char* rule : {"hebbian", "random-walk"}) {
    for (const char* attack : {"none", "simple"}) {
      for (const char* queries : {"none", "0.6"}) {
        SCOPED_TRACE(std::string(rule) + " " + attack + " " + queries);
        auto alone = common;
        alone.insert(alone.end(), {"--attack", attack, "--queries", queries, "--rule", rule});
        const auto single = RunLab(Parsed(alone));
        ASSERT_EQ(single.Rows.size(), 3U);
        for (const auto& want : single.Rows) {
          EXPECT_EQ(swept.Rows[row].Shape, want.Shape);
          EXPECT_EQ(swept.Rows[row].Batch, want.Batch);
          EXPECT_EQ(swept.Rows[row].Summary, want.Summary);
          ++row;
        }
        ASSERT_EQ(single.Fits.size(), 1U);
        EXPECT_EQ(swept.Fits[fit].Batch, single.Fits[0].Batch);
        EXPECT_EQ(swept.Fits[fit].Steps.B.Value, single.Fits[0].Steps.B.Value);
        EXPECT_EQ(swept.Fits[fit].Broken.Valid, single.Fits[0].Broken.Valid);
        EXPECT_EQ(swept.Fits[fit].Broken.Y.Value, single.Fits[0].Broken.Y.Value);
        ++fit;
      }
    }
  }
}

// Each choice the papers leave open sweeps as the older ones do: the rows of
// a list are those of each value alone, in the order given.
class SweptChoice : public ::testing::TestWithParam<std::pair<const char*, std::vector<const char*>>> {};

TEST_P(SweptChoice, GivesTheRowsOfEachValueAlone) {
  const auto& [flag, values] = GetParam();
  const std::vector<std::string> common{"sync",       "-K",        "3",   "-N",        "8", "-L",
                                        "1..2",       "--runs",    "40",  "--seed",    "5", "--attack",
                                        "majority:3", "--queries", "0.8", "--threads", "2"};
  std::string list;
  for (const auto* value : values) {
    list += (list.empty() ? "" : ",") + std::string(value);
  }
  auto sweep = common;
  sweep.insert(sweep.end(), {flag, list});
  const auto swept = RunLab(Parsed(sweep));
  ASSERT_EQ(swept.Rows.size(), 2 * values.size());
  std::size_t row = 0;
  for (const auto* value : values) {
    SCOPED_TRACE(value);
    auto alone = common;
    alone.insert(alone.end(), {flag, value});
    for (const auto& want : RunLab(Parsed(alone)).Rows) {
      EXPECT_EQ(swept.Rows[row].Batch, want.Batch);
      EXPECT_EQ(swept.Rows[row].Summary, want.Summary);
      ++row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    OpenChoices, SweptChoice,
    ::testing::Values(std::pair{"--success", std::vector<const char*>{"overlap:0.9", "exact", "mean-overlap:0.5"}},
                      std::pair{"--majority-start", std::vector<const char*>{"0", "20"}},
                      std::pair{"--majority-period", std::vector<const char*>{"1", "3"}},
                      std::pair{"--query-construction", std::vector<const char*>{"uniform", "greedy"}}),
    [](const auto& param) {
      std::string name;
      for (const char* c = param.param.first + 2; *c != '\0'; ++c) {
        name += *c == '-' ? '_' : *c;
      }
      return name;
    });

// Requests that differ in their shapes and swept choices join into one
// study holding each value; any other difference is refused.
TEST(JoinRequests, EachDifferenceASeriesOfItsOwn) {
  struct Case {
    const char* Name;
    std::vector<std::string> A, B, Joined; // the arguments after sync -K 3 -N 8; Joined empty: refused
  };
  const std::vector<Case> cases{
      {"Rule", {"--rule", "hebbian"}, {"--rule", "random-walk"}, {"--rule", "hebbian,random-walk"}},
      {"L", {"-L", "1..3"}, {"-L", "4,5"}, {"-L", "1..5"}},
      {"SameAttackOtherAttackers",
       {"--attack", "geometric", "--attackers", "1"},
       {"--attack", "geometric", "--attackers", "4"},
       {"--attack", "geometric", "--attackers", "1,4"}},
      {"Attack", {"--attack", "geometric"}, {"--attack", "none"}, {"--attack", "geometric,none"}},
      {"Success",
       {"--attack", "geometric", "--success", "exact"},
       {"--attack", "geometric", "--success", "overlap:0.9"},
       {"--attack", "geometric", "--success", "exact,overlap:0.9"}},
      {"Queries", {"--queries", "none"}, {"--queries", "auto"}, {"--queries", "none,auto"}},
      {"AlreadyBoth", {"--rule", "hebbian,random-walk"}, {"--rule", "random-walk"}, {"--rule", "hebbian,random-walk"}},
      {"Seed", {"--seed", "1"}, {"--seed", "2"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto request = [](const std::vector<std::string>& args) {
      std::vector<std::string> line{"sync", "-K", "3", "-N", "8"};
      line.insert(line.end(), args.begin(), args.end());
      return Parsed(line);
    };
    const std::vector<LabSettings> parts{request(c.A), request(c.B)};
    const auto joined = JoinRequests(parts);
    if (c.Joined.empty()) {
      EXPECT_FALSE(joined);
      continue;
    }
    ASSERT_TRUE(joined) << joined.error();
    const auto want = request(c.Joined);
    const auto cells = CellGrid(*joined);
    const auto wanted = CellGrid(want);
    ASSERT_EQ(cells.size(), wanted.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i].Shape, wanted[i].Shape);
      EXPECT_EQ(cells[i].Batch, wanted[i].Batch);
    }
  }
}

// An automatic H is the same whatever the threads, is the smallest on its
// grid at which the pilot keeps up with random inputs, and the batch with it
// is the batch of that H given as a number.
TEST(CalibrateQueryField, SmallestFieldThatKeepsUpFoundAlikeOnAnyThreads) {
  const MachineShape shape{3, 20, 3};
  BatchSettings batch;
  batch.Seed = 4;
  batch.Queries = true;
  batch.QueryFrom = QueryPick::Auto;
  batch.Threads = 1;
  const auto one = CalibrateQueryField(shape, batch, 120);
  batch.Threads = 4;
  const auto four = CalibrateQueryField(shape, batch, 120);
  ASSERT_TRUE(one && four);
  EXPECT_EQ(*one, *four);
  EXPECT_GT(*one, 0.0);

  // The criterion, evaluated apart: half the pilot's runs within the random inputs' median.
  BatchSettings pilot = batch;
  pilot.Queries = false;
  pilot.QueryFrom = QueryPick::Fixed;
  pilot.Seed = RunSeed(batch.Seed, 0, PilotStream);
  pilot.Runs = 120;
  auto records = RunBatch(shape, pilot).Records;
  std::vector<std::int64_t> steps;
  for (const auto& r : records) {
    steps.push_back(r.Succeeded ? r.IterationCount : INT64_MAX);
  }
  std::sort(steps.begin(), steps.end());
  pilot.MaxSteps = steps[(steps.size() - 1) / 2];
  pilot.Queries = true;
  const auto keepsUp = [&](double field) {
    pilot.QueryField = field;
    const auto runs = RunBatch(shape, pilot).Records;
    return 2 * std::count_if(runs.begin(), runs.end(), [](const RunRecord& r) { return r.Succeeded; }) >= 120;
  };
  EXPECT_TRUE(keepsUp(*one));
  EXPECT_FALSE(keepsUp(*one - 2 * AutoFieldStep));

  LabSettings automatic = Parsed({"sync", "-K", "3", "-N", "20", "-L", "3", "--runs", "50", "--seed", "4", "--queries",
                                  "auto", "--pilot-runs", "120", "--threads", "2"});
  const auto byAuto = RunLab(automatic);
  ASSERT_EQ(byAuto.Rows.size(), 1U);
  EXPECT_EQ(byAuto.Rows[0].Batch.QueryField, *one);
  EXPECT_EQ(byAuto.Rows[0].Batch.QueryFrom, QueryPick::Auto);
  char field[32];
  std::snprintf(field, sizeof field, "%.17g", *one);
  const auto byNumber = RunLab(Parsed(
      {"sync", "-K", "3", "-N", "20", "-L", "3", "--runs", "50", "--seed", "4", "--queries", field, "--threads", "2"}));
  EXPECT_EQ(byAuto.Rows[0].Summary, byNumber.Rows[0].Summary);
}

// A stop during a pilot stops the request before the batch.
TEST(CalibrateQueryField, AStopInThePilotStopsTheRequest) {
  LabSettings settings = Parsed({"sync", "-K", "3", "-N", "20", "-L", "2,3", "--runs", "50", "--queries", "auto",
                                 "--pilot-runs", "2000", "--threads", "2"});
  LabHooks hooks;
  hooks.Poll = [](std::int64_t, std::int64_t) { return false; };
  const auto result = RunLab(settings, hooks);
  EXPECT_FALSE(result.Complete);
  EXPECT_TRUE(result.Rows.empty());
}

} // namespace
} // namespace quorvan::lab
