#include "merge.h"

#include "batch.h"
#include "columns.h"
#include "lab_run.h"
#include "line_reader.h"
#include "options.h"
#include "report.h"
#include "run_columns.h"

#include "fresh_folder.h"
#include "text_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::lab {
namespace {

using Json = nlohmann::json;

const MachineResources Machine{4, 2'000'000'000};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

// A folder of its own for the test's files, removed at the end.
class MergeTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = FreshFolder("quorvan-merge");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static LabSettings Settings(const std::vector<std::string>& args) {
    const auto parsed = ParseCommandLine(With({"sync"}, args), Machine);
    EXPECT_TRUE(parsed.Run) << parsed.Message;
    auto settings = parsed.Settings;
    settings.Format = OutputFormat::JsonLines;
    return settings;
  }

  // The request's JSON Lines output, as sync writes it.
  static std::string RowsText(const std::vector<std::string>& args) {
    const auto settings = Settings(args);
    const auto result = RunLab(settings);
    return FormatReport(settings, result.Rows, {result.Fits, result.Complete, "", 0});
  }

  // The request's --runs-out records, as sync writes them; `runs` of each
  // cell at most, the end record saying it was stopped when fewer than all.
  static std::string RunsText(const std::vector<std::string>& args, std::int64_t runs = -1) {
    const auto settings = Settings(args);
    const RunsWriter writer(settings);
    std::string text = writer.Start();
    bool all = true;
    for (const auto& cell : CellGrid(settings)) {
      auto batch = RunBatch(cell.Shape, cell.Batch);
      if (runs >= 0 && runs < std::ssize(batch.Records)) {
        batch.Records.resize(static_cast<std::size_t>(runs));
        all = false;
      }
      const ShapeRow row{cell.Shape, cell.Batch, batch.Summary, 0.0, true};
      writer.Shape(row, batch.Records, [&text](const std::string& more) {
        text += more;
        return true;
      });
    }
    return text + writer.Finish({{}, all, all ? "" : "SIGINT", 0});
  }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = (folder_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path folder_;
};

const std::vector<std::string> Request{"-K",       "2",           "-N",     "5", "-L",        "1..3",
                                       "--attack", "none,simple", "--seed", "8", "--threads", "3"};

// Two parts of a batch, in either order, give the whole batch's rows: every
// count and mean exactly, the sd to rounding, no median or p90.
TEST_F(MergeTest, TwoPartsOfABatchGiveTheWholeBatchsRows) {
  const auto whole = RunLab(Settings(With(Request, {"--runs", "90"})));
  const auto head = Write("head.jsonl", RowsText(With(Request, {"--runs", "40"})));
  const auto tail = Write("tail.jsonl", RowsText(With(Request, {"--first", "40", "--runs", "50"})));
  for (const auto& files : {std::vector{head, tail}, std::vector{tail, head}}) {
    const auto merged = MergeOutputs(files);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_TRUE(merged->Complete);
    EXPECT_EQ(merged->Settings.Batch.First, 0);
    EXPECT_EQ(merged->Settings.Batch.Runs, 90);
    ASSERT_EQ(merged->Rows.size(), whole.Rows.size());
    for (std::size_t i = 0; i < whole.Rows.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& want = whole.Rows[i].Summary;
      const auto& got = merged->Rows[i].Summary;
      EXPECT_EQ(merged->Rows[i].Shape, whole.Rows[i].Shape);
      EXPECT_TRUE(SameSeries(merged->Rows[i].Batch, whole.Rows[i].Batch));
      EXPECT_EQ(got.Runs, want.Runs);
      EXPECT_EQ(got.Successes, want.Successes);
      EXPECT_EQ(got.AttackSuccesses, want.AttackSuccesses);
      EXPECT_EQ(got.SuccessInterval, want.SuccessInterval);
      EXPECT_EQ(got.AttackInterval, want.AttackInterval);
      EXPECT_EQ(got.StepsMean, want.StepsMean);
      EXPECT_EQ(got.AgreeingMean, want.AgreeingMean);
      EXPECT_EQ(got.DataKbMean, want.DataKbMean);
      EXPECT_EQ(got.StepsMax, want.StepsMax);
      EXPECT_NEAR(got.StepsSd, want.StepsSd, 1e-9 * want.StepsSd);
      EXPECT_FALSE(got.RanksExact);
    }
  }
}

// Runs give every figure as the whole batch does, median and p90 among them.
TEST_F(MergeTest, RunsGiveEveryFigureOfTheWholeBatch) {
  const auto whole = RunLab(Settings(With(Request, {"--runs", "30"})));
  const auto merged = MergeOutputs({Write("b.jsonl", RunsText(With(Request, {"--first", "12", "--runs", "18"}))),
                                    Write("a.jsonl", RunsText(With(Request, {"--runs", "12"})))});
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ(merged->Rows.size(), whole.Rows.size());
  for (std::size_t i = 0; i < whole.Rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(merged->Rows[i].Summary, whole.Rows[i].Summary);
    EXPECT_FALSE(merged->Rows[i].WallSeconds.has_value()) << "runs give no wall time";
  }
}

// The papers' open choices of a request survive the merge of its parts.
TEST_F(MergeTest, EveryChoiceOfTheRequestSurvives) {
  const std::vector<std::vector<std::string>> choices{
      {"--attack", "geometric", "--success", "overlap:0.5"},
      {"--attack", "majority:3", "--majority-start", "0", "--majority-period", "1"},
      {"--attack", "geometric", "--queries", "0.5", "--query-construction", "uniform"},
  };
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice[2]);
    const auto request = With({"-K", "3", "-N", "6", "-L", "1..2", "--seed", "4"}, choice);
    const auto want = Settings(With(request, {"--runs", "20"}));
    const auto merged = MergeOutputs({Write("a.jsonl", RowsText(With(request, {"--runs", "8"}))),
                                      Write("b.jsonl", RowsText(With(request, {"--first", "8", "--runs", "12"})))});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->Settings.Batch.Majority, want.Batch.Majority);
    EXPECT_EQ(merged->Settings.Batch.Success, want.Batch.Success);
    EXPECT_EQ(merged->Settings.Batch.UniformQueries, want.Batch.UniformQueries);
    for (const auto& row : merged->Rows) {
      EXPECT_EQ(row.Batch.Majority, want.Batch.Majority);
      EXPECT_EQ(row.Batch.Success, want.Batch.Success);
      EXPECT_EQ(row.Batch.UniformQueries, want.Batch.UniformQueries);
    }
  }
}

// A stopped study is finished by a part of the runs it lacks: the stopped
// part's finished runs and the new part's merge into the whole batch.
TEST_F(MergeTest, AStoppedPartAndTheRunsItLacksGiveTheWholeBatch) {
  const auto whole = RunLab(Settings(With(Request, {"--runs", "30"})));
  const auto stopped = Write("stopped.jsonl", RunsText(With(Request, {"--runs", "30"}), 17));
  const auto alone = MergeOutputs({stopped});
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_FALSE(alone->Complete);
  EXPECT_EQ(alone->StoppedBy, "SIGINT");
  EXPECT_NE(alone->Missing.find("has 17 of the 30 runs from 0"), std::string::npos) << alone->Missing;
  ASSERT_EQ(alone->Rows.size(), whole.Rows.size());
  EXPECT_FALSE(alone->Rows.front().Complete);
  EXPECT_EQ(alone->Rows.front().Summary.Runs, 17);

  const auto rest = Write("rest.jsonl", RunsText(With(Request, {"--first", "17", "--runs", "13"})));
  const auto merged = MergeOutputs({stopped, rest});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(merged->Complete);
  ASSERT_EQ(merged->Rows.size(), whole.Rows.size());
  for (std::size_t i = 0; i < whole.Rows.size(); ++i) {
    EXPECT_EQ(merged->Rows[i].Summary, whole.Rows[i].Summary);
  }
}

// A file of this layout made before keys were added to it (the vote's
// schedule, the success criterion, the query construction, the seed's text,
// the runs at their limit) merges as the file with them does.
TEST_F(MergeTest, AFileMadeBeforeKeysWereAddedToItsLayoutMerges) {
  const auto text = RowsText(With(Request, {"--runs", "10"}));
  auto lines = Lines(text);
  for (auto& line : lines) {
    auto record = Json::parse(line);
    for (const char* key : {"majority_start", "majority_period", "success", "success_overlap", "query_construction",
                            "seed_text", "limit_hits", "runs_out", "fits_out"}) {
      record.erase(key);
      if (record.contains("settings")) {
        record["settings"].erase(key);
      }
    }
    line = record.dump();
  }
  const auto now = MergeOutputs({Write("now.jsonl", text)});
  const auto before = MergeOutputs({Write("before.jsonl", Joined(lines))});
  ASSERT_TRUE(now) << now.error();
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->Rows.size(), now->Rows.size());
  for (std::size_t i = 0; i < now->Rows.size(); ++i) {
    EXPECT_EQ(before->Rows[i].Summary, now->Rows[i].Summary);
  }
}

// A part whose file ends before its end record, as a killed process leaves
// it, gives its finished rows; the merge says it is not complete.
TEST_F(MergeTest, APartCutShortIsNotComplete) {
  auto lines = Lines(RowsText(With(Request, {"--runs", "10"})));
  ASSERT_GE(lines.size(), 4U);
  const auto kept = std::vector<std::string>(lines.begin(), lines.begin() + 3); // settings and two rows
  for (const bool cutInALine : {false, true}) {
    SCOPED_TRACE(cutInALine);
    std::string text = Joined(kept);
    if (cutInALine) {
      text += lines[3].substr(0, lines[3].size() / 2);
    }
    const auto merged = MergeOutputs({Write("cut.jsonl", text)});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_FALSE(merged->Complete);
    EXPECT_EQ(merged->StoppedBy, "a part cut short");
    EXPECT_EQ(merged->Rows.size(), 2U);
  }
}

TEST_F(MergeTest, RefusesPartsThatAreNotOneRequest) {
  const auto head = Write("head.jsonl", RowsText(With(Request, {"--runs", "10"})));
  struct Case {
    const char* Name;
    std::vector<std::string> Other; // the second part's request
    const char* Says;
  };
  const std::vector<Case> cases{
      {"SameRuns", With(Request, {"--runs", "10"}), "runs from 0 of K=2 N=5 L=1 are in two parts"},
      {"Overlap", With(Request, {"--first", "5", "--runs", "10"}), "runs from 5 of K=2 N=5 L=1 are in two parts"},
      {"Gap", With(Request, {"--first", "12", "--runs", "10"}), "runs 10..11 are in no part"},
      {"OtherSeed",
       With({"-K", "2", "-N", "5", "-L", "1..3", "--attack", "none,simple", "--seed", "9"},
            {"--first", "10", "--runs", "10"}),
       "head.jsonl' in seed"},
      {"OtherPilot", With(Request, {"--queries", "auto", "--pilot-runs", "20", "--first", "10", "--runs", "10"}),
       "in pilot_runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto merged = MergeOutputs({head, Write(std::string(c.Name) + ".jsonl", RowsText(c.Other))});
    ASSERT_FALSE(merged);
    EXPECT_NE(merged.error().find(c.Says), std::string::npos) << merged.error();
  }
}

// A file of another shape than sync's output is refused with one line.
TEST_F(MergeTest, RefusesFilesThatAreNotSyncsOutput) {
  const std::vector<std::pair<std::string, std::string>> files{
      {"NotJson", "shape,8,12\n"},
      {"NoSettings", "{\"record\":\"shape\",\"K\":2}\n"},
      {"Empty", ""},
      {"RecordNamedByANumber", "{\"record\":5}\n"},
      {"SettingsNotAnObject", "{\"record\":\"settings\",\"schema_version\":3,\"settings\":7}\n"},
      {"AttackersThatAreNoNumber", "{\"record\":\"settings\",\"schema_version\":3,\"settings\":{\"K\":[2],\"N\":[5],"
                                   "\"L\":[1],\"attack\":[\"simple:x\"],\"seed\":1,\"first\":0,\"runs\":1}}\n"},
      {"ARepeatedKey", "{\"record\":\"settings\",\"record\":\"settings\"}\n"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    const auto merged = MergeOutputs({Write(name, text)});
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().find('\n'), std::string::npos);
    EXPECT_EQ(merged.refusal().Status, 2);
  }
}

// One field of a saved record changed to a value its record cannot hold.
struct Mutation {
  const char* Name;
  bool Runs;         // in the first run record, else in the first shape or settings record
  const char* Key;   // the key changed; "settings.X" for a key of the settings
  const char* Value; // its new value, as JSON text
  const char* Says;  // what the refusal names
};

const Mutation Mutations[] = {
    {"NegativeRuns", false, "runs", "-1", "line 2: runs -1 is not a whole number in 20..20"},
    {"RunsOfAnotherBatch", false, "runs", "19", "line 2: runs 19"},
    {"SuccessesAboveRuns", false, "successes", "21", "line 2: successes 21"},
    {"NegativeSuccesses", false, "successes", "-3", "line 2: successes -3"},
    {"LimitHitsThatDisagree", false, "limit_hits", "5", "line 2: limit_hits 5"},
    {"RateOfOtherCounts", false, "success_rate", "0.5", "line 2: success_rate"},
    {"IntervalOfOtherCounts", false, "success_rate_low", "0.0", "line 2: success_rate_low"},
    {"StepsMeanAboveTheLimit", false, "steps_mean", "1e300", "line 2: steps_mean"},
    {"StepsMaxAboveTheLimit", false, "steps_max", "9223372036854775807", "line 2: steps_max"},
    {"StepsMaxNoCount", false, "steps_max", "\"x\"", "line 2: steps_max \"x\""},
    {"StepsMaxOfTwoTo64", false, "steps_max", "18446744073709551615", "line 2: steps_max"},
    {"AgreeingNegative", false, "agreeing_mean", "-1.0", "line 2: agreeing_mean"},
    {"DataNull", false, "data_kbit_mean", "null", "line 2: data_kbit_mean is null"},
    {"AttackSuccessesAboveSuccesses", false, "attack_successes", "21", "line 2: attack_successes 21"},
    {"RowOfAnotherSeed", false, "seed", "2", "line 2: seed 2 is not the settings record's 8"},
    {"LOutsideTheGrid", false, "L", "7", "line 2: L 7 is not in the settings record's grid"},
    {"AnotherSuccessCriterion", false, "success", "\"overlap\"", "line 2: success \"overlap\""},
    {"AnotherFirst", false, "first", "3", "line 2: first 3"},
    {"MissingFigure", false, "steps_sd", "", "line 2: steps_sd is missing"},
    {"SchemaTwo", false, "schema_version", "2", "line 1: schema_version 2"},
    {"SchemaNinetyNine", false, "schema_version", "99", "line 1: schema_version 99"},
    {"SchemaAsText", false, "schema_version", "\"3\"", "line 1: schema_version \"3\""},
    {"SchemaMissing", false, "schema_version", "", "line 1: schema_version is missing"},
    {"RunsAboveTheirLimit", false, "settings.runs", "100000001", "line 1: the settings record: runs"},
    {"ShapeTooLarge", false, "settings.N", "[2000000000]", "line 1: the settings record: N"},
    {"UnknownRule", false, "settings.rule", "[\"hebb\"]", "line 1: the settings record: rule"},
    {"RunStepsNoCount", true, "steps", "\"x\"", "line 2: steps \"x\""},
    {"RunStepsOfTwoTo63", true, "steps", "9223372036854775808", "line 2: steps"},
    {"RunStepsZero", true, "steps", "0", "line 2: steps 0"},
    {"RunFailedBeforeItsLimit", true, "success", "false", "line 2: steps"},
    {"RunAgreeingAboveSteps", true, "agreeing_steps", "1000000", "line 2: agreeing_steps"},
    {"RunIndexOutsideThePart", true, "run", "20", "line 2: run 20"},
    {"RunOfAnotherSeed", true, "seed", "2", "line 2: seed 2"},
    {"RunSeedOfAnotherRun", true, "run_seed", "5", "line 2: run_seed 5 is not the seed of run 0"},
    {"RunAttackSuccessAsNumber", true, "attack_success", "1", "line 2: attack_success 1"},
    {"RunOverlapBeyondOne", true, "best_overlap", "3.5", "line 2: best_overlap 3.5"},
};

// Named by its case, so that a failure says which.
void PrintTo(const Mutation& mutation, std::ostream* os) { *os << mutation.Name; }

class MutatedRecord : public MergeTest, public ::testing::WithParamInterface<Mutation> {};

// Each mutation of a good part is refused with one line, status 2, naming
// the file, its line and the field.
TEST_P(MutatedRecord, IsRefusedNamingTheField) {
  const Mutation& m = GetParam();
  const auto request = With({"-K", "3", "-N", "8", "-L", "2..3", "--attack", "geometric", "--seed", "8"},
                            {"--runs", "20", "--threads", "2"});
  auto lines = Lines(m.Runs ? RunsText(request) : RowsText(request));
  const std::string key = m.Key;
  const bool inSettings = key.rfind("settings.", 0) == 0 || key == "schema_version";
  auto record = Json::parse(lines[inSettings ? 0 : 1]);
  Json& object = key.rfind("settings.", 0) == 0 ? record["settings"] : record;
  const std::string field = key.rfind("settings.", 0) == 0 ? key.substr(9) : key;
  if (std::string_view(m.Value).empty()) {
    object.erase(field);
  } else {
    object[field] = Json::parse(m.Value);
  }
  lines[inSettings ? 0 : 1] = record.dump();
  const auto file = Write("part.jsonl", Joined(lines));
  const auto merged = MergeOutputs({file});
  ASSERT_FALSE(merged) << "merged: " << lines[1];
  EXPECT_EQ(merged.refusal().Status, 2);
  EXPECT_EQ(merged.error().rfind("merge: '" + file + "': ", 0), 0U) << merged.error();
  EXPECT_NE(merged.error().find(m.Says), std::string::npos) << merged.error();
  EXPECT_EQ(merged.error().find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fields, MutatedRecord, ::testing::ValuesIn(Mutations),
                         [](const auto& named) { return std::string(named.param.Name); });

// The keys of every column a shape record holds.
std::vector<std::string> ShapeKeys() {
  std::vector<std::string> keys;
  for (const auto& column : Columns()) {
    if (column.OfShape != nullptr) {
      keys.emplace_back(column.Key);
    }
  }
  return keys;
}

// A key of a shape record, or of a run record.
struct RecordKey {
  bool Runs = false;
  std::string Key;
};

// Every key of a shape record, and every key of a run record: those naming
// its cell, its index and seed, and each figure.
std::vector<RecordKey> RecordKeys() {
  std::vector<RecordKey> keys;
  for (const auto& key : ShapeKeys()) {
    keys.push_back({false, key});
  }
  std::vector<std::string> run(CellKeys().begin(), CellKeys().end());
  run.insert(run.end(), {"run", "run_seed"});
  for (const auto& column : RunColumns()) {
    run.emplace_back(column.Key);
  }
  for (const auto& key : run) {
    keys.push_back({true, key});
  }
  return keys;
}

class KeyOfARecord : public MergeTest, public ::testing::WithParamInterface<RecordKey> {};

// Every key of a shape or run record is read back and checked: a word where
// each holds a figure, a name or a flag is refused naming the key.
TEST_P(KeyOfARecord, HoldingWhatNoRecordCanIsRefused) {
  const auto& [runs, key] = GetParam();
  // Every column is written: the construction's only where it is swept.
  const auto request =
      With({"-K", "3", "-N", "8", "-L", "2..3", "--attack", "geometric", "--seed", "8"},
           {"--runs", "20", "--threads", "2", "--queries", "0.5", "--query-construction", "greedy,uniform"});
  auto lines = Lines(runs ? RunsText(request) : RowsText(request));
  auto record = Json::parse(lines[1]);
  ASSERT_TRUE(record.contains(key));
  record[key] = "x";
  lines[1] = record.dump();
  const auto merged = MergeOutputs({Write("part.jsonl", Joined(lines))});
  ASSERT_FALSE(merged) << lines[1];
  EXPECT_EQ(merged.refusal().Status, 2);
  EXPECT_NE(merged.error().find("line 2: "), std::string::npos) << merged.error();
  EXPECT_NE(merged.error().find(key), std::string::npos) << merged.error();
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyOfARecord, ::testing::ValuesIn(RecordKeys()), [](const auto& named) {
  return std::string(named.param.Runs ? "Run_" : "Shape_") + named.param.Key;
});

// Parts of a request that sweeps a choice of the papers merge into the
// whole request's rows, each value of the choice its own row, from rows
// and from runs alike; a request that does not sweep the construction has
// no column of it.
TEST_F(MergeTest, PartsOfASweptChoiceMergeIntoTheWholeRequest) {
  const std::vector<std::string> shape{"-K", "3", "-N", "8", "-L", "1..2", "--seed", "3"};
  const std::vector<std::vector<std::string>> sweeps{
      {"--queries", "0.5", "--query-construction", "greedy,uniform"},
      {"--attack", "geometric", "--success", "exact,overlap:0.5"},
      {"--attack", "majority:3", "--majority-start", "0,10"},
  };
  for (const auto& sweep : sweeps) {
    SCOPED_TRACE(sweep.back());
    const auto request = With(shape, sweep);
    const auto whole = RunLab(Settings(With(request, {"--runs", "30"})));
    for (const bool runs : {false, true}) {
      SCOPED_TRACE(runs);
      const auto text = [&](const std::vector<std::string>& part) {
        return runs ? RunsText(With(request, part)) : RowsText(With(request, part));
      };
      const auto merged = MergeOutputs(
          {Write("b.jsonl", text({"--first", "12", "--runs", "18"})), Write("a.jsonl", text({"--runs", "12"}))});
      ASSERT_TRUE(merged) << merged.error();
      EXPECT_TRUE(merged->Complete);
      ASSERT_EQ(merged->Rows.size(), whole.Rows.size());
      for (std::size_t i = 0; i < whole.Rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameSeries(merged->Rows[i].Batch, whole.Rows[i].Batch));
        EXPECT_EQ(merged->Rows[i].Summary.Successes, whole.Rows[i].Summary.Successes);
        EXPECT_EQ(merged->Rows[i].Summary.AttackSuccesses, whole.Rows[i].Summary.AttackSuccesses);
        EXPECT_EQ(merged->Rows[i].Summary.StepsMean, whole.Rows[i].Summary.StepsMean);
        if (runs) {
          EXPECT_EQ(merged->Rows[i].Summary, whole.Rows[i].Summary);
        }
      }
    }
  }
  const auto plain = Json::parse(Lines(RowsText(With(shape, {"--queries", "0.5", "--runs", "4"})))[1]);
  EXPECT_FALSE(plain.contains("query_construction")) << plain.dump();
}

// Parts that differ in their shapes or in choices a request sweeps join
// into one study, each difference a series of its own: the rows of the
// request that sweeps both, from rows or from runs, in either order; a part
// whose records claim a cell of another part's grid is refused, and cells
// that only some parts' runs reach are incomplete.
TEST_F(MergeTest, PartsThatDifferInASweptChoiceJoinIntoOneStudy) {
  const std::vector<std::string> shape{"-K", "2", "-N", "5", "--seed", "8", "--runs", "20"};
  struct Case {
    const char* Name;
    std::vector<std::string> A, B, Both;
  };
  const std::vector<Case> cases{
      {"Rule",
       {"-L", "1..3", "--rule", "hebbian"},
       {"-L", "1..3", "--rule", "random-walk"},
       {"-L", "1..3", "--rule", "hebbian,random-walk"}},
      {"L",
       {"-L", "1..2", "--attack", "simple"},
       {"-L", "3,4", "--attack", "simple"},
       {"-L", "1..4", "--attack", "simple"}},
      {"Success",
       {"-L", "1..3", "--attack", "geometric", "--success", "exact"},
       {"-L", "1..3", "--attack", "geometric", "--success", "overlap:0.5"},
       {"-L", "1..3", "--attack", "geometric", "--success", "exact,overlap:0.5"}},
  };
  for (const auto& c : cases) {
    for (const bool runs : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (runs ? " runs" : " rows"));
      const auto text = [&](const std::vector<std::string>& args) {
        return runs ? RunsText(With(shape, args)) : RowsText(With(shape, args));
      };
      const auto whole = RunLab(Settings(With(shape, c.Both)));
      const auto merged = MergeOutputs({Write("a.jsonl", text(c.A)), Write("b.jsonl", text(c.B))});
      ASSERT_TRUE(merged) << merged.error();
      EXPECT_TRUE(merged->Complete);
      ASSERT_EQ(merged->Rows.size(), whole.Rows.size());
      for (std::size_t i = 0; i < whole.Rows.size(); ++i) {
        EXPECT_EQ(merged->Rows[i].Shape, whole.Rows[i].Shape);
        EXPECT_TRUE(SameSeries(merged->Rows[i].Batch, whole.Rows[i].Batch));
        EXPECT_EQ(merged->Rows[i].Summary.StepsMean, whole.Rows[i].Summary.StepsMean);
        EXPECT_EQ(merged->Rows[i].Summary.AttackSuccesses, whole.Rows[i].Summary.AttackSuccesses);
      }
    }
  }
  // A run record of the second part that names a cell only the first part has.
  const auto hebbian = Write("h.runs", RunsText(With(shape, {"-L", "1", "--rule", "hebbian"})));
  auto lines = Lines(RunsText(With(shape, {"-L", "1", "--rule", "random-walk"})));
  const auto at = lines[2].find("random-walk");
  ASSERT_NE(at, std::string::npos);
  lines[2].replace(at, std::string("random-walk").size(), "hebbian");
  const auto claimed = MergeOutputs({hebbian, Write("claimed.runs", Joined(lines))});
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("line 3: its cell is not in the settings record's grid"), std::string::npos)
      << claimed.error();
  // Parts of other attacks and other runs: each attack's cells hold only its part's runs.
  const auto none = Write("none.jsonl", RowsText(With(shape, {"-L", "1..2", "--attack", "none,simple"})));
  const auto other =
      Write("other.jsonl", RowsText(With(shape, {"-L", "1..2", "--attack", "none,geometric", "--first", "20"})));
  const auto gappy = MergeOutputs({none, other});
  ASSERT_TRUE(gappy) << gappy.error();
  EXPECT_FALSE(gappy->Complete);
}

// The rows merged from two parts write every column as the whole batch's
// rows do: each figure pooled exactly, the sd to rounding, the ranks null,
// which only the runs' steps give, the pace aside.
TEST_F(MergeTest, MergedRowsWriteEveryColumnAsTheWholeBatch) {
  const std::vector<std::string> request{"-K",     "2", "-N",          "5", "-L", "1..3", "--attack", "none,geometric",
                                         "--seed", "8", "--max-steps", "40"};
  const auto settings = Settings(With(request, {"--runs", "90"}));
  const auto whole = RunLab(settings);
  const auto merged = MergeOutputs({Write("head.jsonl", RowsText(With(request, {"--runs", "40"}))),
                                    Write("tail.jsonl", RowsText(With(request, {"--first", "40", "--runs", "50"})))});
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ(merged->Rows.size(), whole.Rows.size());
  for (std::size_t i = 0; i < whole.Rows.size(); ++i) {
    const auto want = Json::parse(ShapeRecordText(settings, whole.Rows[i]));
    const auto got = Json::parse(ShapeRecordText(merged->Settings, merged->Rows[i]));
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [key, wanted] : want.items()) {
      SCOPED_TRACE(std::to_string(i) + " " + key);
      ASSERT_TRUE(got.contains(key));
      if (key == "wall_s" || key == "runs_per_s") {
        EXPECT_TRUE(got[key].is_number());
      } else if (key == "steps_median" || key == "steps_p90") {
        EXPECT_TRUE(got[key].is_null() || whole.Rows[i].Summary.Successes == 0);
      } else if (key == "steps_sd" && wanted.is_number()) {
        EXPECT_NEAR(got[key].get<double>(), wanted.get<double>(), 1e-9 * wanted.get<double>());
      } else {
        EXPECT_EQ(got[key], wanted);
      }
    }
  }
}

// A merge runs on one thread: its output says so and that it merged its
// parts, each part's own record keeping the threads and processes it ran
// on, in the order the parts were given, and a merged part's within it.
TEST_F(MergeTest, EachPartKeepsTheThreadsItRanOn) {
  const std::vector<std::string> request{"-K", "2", "-N", "5", "-L", "1..3", "--seed", "8"};
  const auto eight = Write("eight.jsonl", RowsText(With(request, {"--runs", "10", "--threads", "8"})));
  const auto seven = Write("seven.jsonl", RowsText(With(request, {"--first", "10", "--runs", "10", "--threads", "7"})));
  const auto threadsOf = [](const Provenance& origin) {
    std::vector<std::pair<std::int32_t, std::int32_t>> counts;
    for (const auto& part : origin.Parts) {
      counts.emplace_back(part.Threads, part.Processes);
    }
    return counts;
  };
  using Counts = std::vector<std::pair<std::int32_t, std::int32_t>>;
  for (const auto& [files, want] : {std::pair{std::vector{seven, eight}, Counts{{7, 1}, {8, 1}}},
                                    std::pair{std::vector{eight, seven}, Counts{{8, 1}, {7, 1}}}}) {
    const auto merged = MergeOutputs(files);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->Settings.Batch.Threads, 1);
    EXPECT_EQ(merged->Settings.Batch.Processes, 1);
    EXPECT_EQ(threadsOf(merged->Settings.Origin), want);
    auto settings = merged->Settings;
    settings.Format = OutputFormat::Table;
    const auto table = Lines(FormatReport(settings, merged->Rows, {}));
    ASSERT_GE(table.size(), 2U);
    EXPECT_NE(table[1].find(", merged from 2 parts"), std::string::npos) << table[1];
    EXPECT_EQ(table[1].find("thread"), std::string::npos) << table[1];
    EXPECT_NE(table[0].find(" threads=1 "), std::string::npos) << table[0];
  }
  // Merged again, the merged file is one part whose parts keep their threads.
  const auto once = MergeOutputs({seven, eight});
  ASSERT_TRUE(once) << once.error();
  auto settings = once->Settings;
  settings.Format = OutputFormat::JsonLines;
  const auto again = MergeOutputs({Write("merged.jsonl", FormatReport(settings, once->Rows, {{}, true, "", 3}))});
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->Settings.Origin.Parts.size(), 1U);
  EXPECT_EQ(again->Settings.Origin.Parts[0].Threads, 1);
  EXPECT_EQ(threadsOf(again->Settings.Origin.Parts[0]), (Counts{{7, 1}, {8, 1}}));
}

// A part that says it is complete must hold every row or run of its grid.
TEST_F(MergeTest, RefusesACompletePartWithoutEveryRecordOfItsGrid) {
  for (const bool runs : {false, true}) {
    SCOPED_TRACE(runs);
    auto lines = Lines(runs ? RunsText(With(Request, {"--runs", "5"})) : RowsText(With(Request, {"--runs", "5"})));
    lines.erase(lines.begin() + 2);
    const auto merged = MergeOutputs({Write("short.jsonl", Joined(lines))});
    ASSERT_FALSE(merged);
    EXPECT_NE(merged.error().find("its end record says it is complete, but it holds"), std::string::npos)
        << merged.error();
  }
}

// Two parts that give one run must give the same run; one part may not give it twice.
TEST_F(MergeTest, ARunGivenTwiceMustBeTheSameRun) {
  const auto text = RunsText(With(Request, {"--runs", "6"}));
  const auto part = Write("a.jsonl", text);
  const auto again = MergeOutputs({part, Write("b.jsonl", text)});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->Complete);

  auto lines = Lines(text);
  auto record = Json::parse(lines[1]);
  record["agreeing_steps"] = record["agreeing_steps"].get<std::int64_t>() - 1;
  lines[1] = record.dump();
  const auto other = MergeOutputs({part, Write("c.jsonl", Joined(lines))});
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("run 0 of K=2 N=5 L=1 differs from that of"), std::string::npos) << other.error();

  lines = Lines(text);
  lines.insert(lines.begin() + 2, lines[1]);
  const auto twice = MergeOutputs({Write("d.jsonl", Joined(lines))});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("run 0 of K=2 N=5 L=1 is given twice"), std::string::npos) << twice.error();
}

// A line longer than any record ends the merge with status 1, whatever follows it.
TEST_F(MergeTest, ALineLongerThanAnyRecordIsRefused) {
  std::ofstream(folder_ / "long.jsonl") << std::string(MostRecordBytes + 10, ' ') << "\n";
  const auto merged = MergeOutputs({(folder_ / "long.jsonl").string()});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.refusal().Status, 1);
  EXPECT_NE(merged.error().find("line 1: longer than 16 MiB"), std::string::npos) << merged.error();
}

// Reading a FIFO that no writer opens ends at once when a stop comes.
TEST_F(MergeTest, AStopEndsTheWaitForAWriter) {
  const auto fifo = (folder_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  const auto merged = MergeOutputs({fifo}, [&stop] { return stop.load(); });
  stopper.join();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(merged->Stopped);
  EXPECT_FALSE(merged->RequestRead);
}

// The reader's lines: whole ones, a last one without its newline, and the limit.
TEST(LineReaderTest, ReadsLinesWithinTheLimit) {
  const auto folder = FreshFolder("quorvan-lines");
  ASSERT_FALSE(folder.empty());
  const auto path = (folder / "lines").string();
  std::ofstream(path) << "one\n\ntwo\nthree";
  LineReader reader({}, 5);
  ASSERT_TRUE(reader.Open(path));
  std::string line;
  std::vector<std::string> got;
  while (reader.Next(line) == LineReader::Got::Line) {
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", "two", "three"}));
  EXPECT_FALSE(reader.LastLineEnded());

  std::ofstream(path) << "four\nsixsix\n";
  LineReader limited({}, 5);
  ASSERT_TRUE(limited.Open(path));
  EXPECT_EQ(limited.Next(line), LineReader::Got::Line);
  EXPECT_EQ(limited.Next(line), LineReader::Got::TooLong);

  LineReader missing({});
  EXPECT_FALSE(missing.Open((folder / "none").string()));
  EXPECT_EQ(missing.Error(), ENOENT);
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace quorvan::lab
