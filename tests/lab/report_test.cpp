#include "report.h"

#include "attack.h"
#include "batch.h"
#include "columns.h"
#include "progress.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

using Json = nlohmann::ordered_json;

// A grid over L at K = 8, N = 12 whose second shape was stopped after 412 of
// its 1000 runs, none of them successful.
LabSettings OverL() {
  LabSettings settings;
  settings.Ls = {3, 4};
  settings.Batch.Seed = 1;
  settings.Batch.Runs = 1000;
  settings.Batch.Threads = 4;
  return settings;
}

ShapeRow Finished(const BatchSettings& batch = {}) {
  ShapeRow row;
  row.Shape = {8, 12, 3};
  row.Batch = batch;
  auto& s = row.Summary;
  s.Runs = 1000;
  s.Successes = 999;
  s.SuccessRate = 0.999;
  s.SuccessInterval = {0.994375, 0.999823};
  s.StepsMean = 784.036;
  s.StepsSd = 286.743;
  s.StepsMedian = 737.5;
  s.StepsP90 = 1178;
  s.StepsMax = 2024;
  s.AgreeingMean = 417.211;
  s.DataKbMean = 76.068;
  s.AttackSuccesses = 25;
  s.AttackSuccessRate = 0.025;
  s.AttackInterval = {0.017, 0.0367};
  row.WallSeconds = 0.125;
  return row;
}

ShapeRow Stopped() {
  ShapeRow row;
  row.Shape = {8, 12, 4};
  row.Summary.Runs = 412;
  row.Summary.SuccessInterval = {0.0, 0.0092};
  row.Summary.AgreeingMean = 1000.5;
  row.Summary.DataKbMean = 2400;
  row.WallSeconds = 0.5;
  row.Complete = false;
  return row;
}

ReportEnding StoppedEnding() {
  SeriesFit fit;
  fit.K = 8;
  fit.N = 12;
  fit.Steps.Missing = "fewer than two values of L with two or more successful runs";
  fit.Broken.Missing = "fewer than two values of L with broken runs in at most half of their runs";
  return {{fit}, false, "SIGINT", 1};
}

ReportEnding FittedEnding(const BatchSettings& batch = {}) {
  SeriesFit fit;
  fit.K = 8;
  fit.N = 12;
  fit.Batch = batch;
  fit.Steps.Valid = true;
  fit.Steps.A = {22.606271, 0.4137};
  fit.Steps.B = {3.227915, 0.0153};
  fit.Steps.Quality = {3, 2, 4, 0.5, 1, 1};
  fit.Broken.Valid = true;
  fit.Broken.Y = {0.2541, 0.00862};
  fit.Broken.L0 = {-1.23, 0.215};
  fit.Broken.Quality = {5, 2, 6, 7.5, 3, 1.58114};
  return {{fit}, true, "", 2};
}

// The first line of the table and the CSV, which the tests of provenance read.
constexpr std::string_view ProvenanceStart = "# program=quorvan-lab version=";

// The fits given the request's one batch, as a request that sweeps no choice makes them.
std::vector<SeriesFit> WithBatch(std::vector<SeriesFit> fits, const LabSettings& settings) {
  for (auto& fit : fits) {
    fit.Batch = settings.Batch;
  }
  return fits;
}

// The report of rows and fits run with the request's one batch, as a request
// that sweeps no choice makes them; for the table and the CSV, after their
// provenance line, which must be there.
std::string Report(OutputFormat format, const LabSettings& base, std::vector<ShapeRow> rows, ReportEnding ending) {
  auto settings = base;
  settings.Format = format;
  for (auto& row : rows) {
    row.Batch = settings.Batch;
  }
  ending.Fits = WithBatch(ending.Fits, settings);
  std::string text = FormatReport(settings, rows, ending);
  if (format == OutputFormat::Table || format == OutputFormat::Csv) {
    EXPECT_TRUE(text.starts_with(ProvenanceStart)) << text;
    text.erase(0, text.find('\n') + 1);
  }
  return text;
}

// The settings with the table columns of those names, as --columns gives them.
LabSettings WithColumns(LabSettings settings, const std::vector<std::string_view>& names) {
  for (const auto name : names) {
    settings.TableColumns.push_back(TableColumnIndex(name));
  }
  return settings;
}

// Every column but those that tell apart the choices a request sweeps.
LabSettings AllColumns(const LabSettings& settings) {
  std::vector<std::string_view> names;
  for (const auto name : TableColumnNames()) {
    if (Columns()[TableColumnIndex(name)].Sweep == Sweeps::None) {
      names.push_back(name);
    }
  }
  return WithColumns(settings, names);
}

// The table's heading line.
std::string Heading(const LabSettings& settings) {
  std::istringstream table(Report(OutputFormat::Table, settings, {}, {}));
  std::string heading;
  std::getline(table, heading);
  std::getline(table, heading);
  return heading;
}

TEST(TableReport, FixedLayoutWithPartialRowAndStopNote) {
  EXPECT_EQ(Report(OutputFormat::Table, AllColumns(OverL()), {Finished(), Stopped()}, StoppedEnding()),
            "seed 1, runs 0..999, rule hebbian, no attack, 4 threads\n"
            "  K   N  L  runs  synced  at limit  rate %      95% interval  steps mean       sd   median    p90    max"
            "  agreeing  data kbit  broken  attack %      95% interval     wall s    runs/s\n"
            "  8  12  3  1000     999         1   99.90    [99.44, 99.98]       784.0    286.7    737.5   1178   2024"
            "     417.2       76.1       -         -                 -      0.125      8000\n"
            "  8  12  4   412       0       412    0.00      [0.00, 0.92]           -        -        -      -      -"
            "    1000.5     2400.0       -         -                 -      0.500       824  partial\n"
            "fit K=8 N=12: mean steps ~ a * L^b: no fit, fewer than two values of L with two or more successful runs\n"
            "stopped by SIGINT: 1 of 2 shapes complete\n");
}

TEST(TableReport, AttackColumnsAndFitLine) {
  auto settings = OverL();
  settings.Batch.Attack = FindAttack("geometric");
  settings.Batch.Attackers = 2;
  settings.Batch.Threads = 1;
  EXPECT_EQ(
      Report(OutputFormat::Table, settings, {Finished()}, FittedEnding()),
      "seed 1, runs 0..999, rule hebbian, attack geometric x2, 1 thread\n"
      "  K   N  L  runs  rate %  steps mean       sd    p90  attack %      95% interval\n"
      "  8  12  3  1000   99.90       784.0    286.7   1178      2.50      [1.70, 3.67]\n"
      "fit K=8 N=12: mean steps ~ a * L^b, a = 22.61 +- 0.41, b = 3.228 +- 0.015; 3 values of L from 2 to 4, chi2 "
      "0.50 on 1 dof\n"
      "fit K=8 N=12: attack success ~ exp(-y * (L - L0)), y = 0.2541 +- 0.0086, L0 = -1.23 +- 0.21; 5 values "
      "of L from 2 to 6, chi2 7.50 on 3 dof, errors x1.58\n");
}

// By default the table shows the columns that apply to the request, the
// most telling first, as many as fit 80 characters; --columns chooses them
// and their order.
TEST(TableReport, DefaultColumnsFitEightyCharacters) {
  struct Case {
    const char* Name;
    LabSettings Settings;
    const char* Heading;
  };
  const auto attacked = [](LabSettings settings) {
    settings.Batch.Attack = FindAttack("majority");
    settings.Batch.Attackers = 100;
    return settings;
  };
  LabSettings queried;
  queried.Batch.Queries = true;
  queried.Batch.QueryField = 1.5;
  LabSettings manyRuns;
  manyRuns.Batch.Runs = 100'000'000;
  LabSettings largeL;
  largeL.Ks = {1};
  largeL.Ns = {1};
  largeL.Ls = {1, 143};
  const std::vector<Case> cases{
      {"Plain", LabSettings{}, "  K   N  L  runs  rate %  steps mean       sd   median    p90    max     wall s"},
      {"QueriesAsPlain", queried, "  K   N  L  runs  rate %  steps mean       sd   median    p90    max     wall s"},
      {"Attack", attacked({}), "  K   N  L  runs  rate %  steps mean       sd    p90  attack %      95% interval"},
      {"ManyRuns", manyRuns, "  K   N  L       runs  rate %  steps mean       sd   median    p90    max"},
      {"StepsOfNineDigits", largeL, "  K  N    L  runs  rate %   steps mean           sd       median        p90"},
      {"ChosenInTheOrderGiven", WithColumns({}, {"steps_mean", "L", "success_interval"}),
       "  steps mean  L      95% interval"},
      {"AttackColumnsWithoutAttack", WithColumns({}, {"L", "attack_success_rate"}), "  L  attack %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string heading = Heading(c.Settings);
    EXPECT_EQ(heading, c.Heading);
    EXPECT_LE(heading.size(), TableWidth);
  }
  // A figure that does not apply is '-' wherever --columns puts it.
  const std::string table =
      Report(OutputFormat::Table, WithColumns(OverL(), {"L", "attack_success_rate"}), {Finished()}, {});
  EXPECT_NE(table.find("\n  3         -\n"), std::string::npos) << table;
}

TEST(TableReport, FirstLineNamesQueriesAndMaxSteps) {
  auto settings = OverL();
  settings.Batch.Attack = FindAttack("majority");
  settings.Batch.Attackers = 100;
  settings.Batch.Queries = true;
  settings.Batch.QueryField = 0.35;
  settings.Batch.MaxSteps = 5'000'000'000;
  const std::string text = Report(OutputFormat::Table, settings, {}, {});
  EXPECT_EQ(text.substr(0, text.find('\n')), "seed 1, runs 0..999, rule hebbian, attack majority x100, queries H=0.35, "
                                             "at most 5000000000 steps, 4 threads");
  const std::string csv = Report(OutputFormat::Csv, settings, {Finished()}, {});
  EXPECT_NE(csv.find("\n8,12,3,hebbian,majority,100,0.35,5000000000,1,0,"), std::string::npos) << csv;
}

// The vote's schedule and the success criterion are in the first line when
// they are not the defaults, and in every record of the other formats: the
// schedule with an attack that votes, the criterion with any attack, its
// least overlap with an overlap criterion.
TEST(Report, TheVoteScheduleAndTheSuccessCriterion) {
  auto settings = OverL();
  settings.Batch.Attack = FindAttack("majority");
  settings.Batch.Attackers = 100;
  const auto firstLine = [&] {
    const std::string text = Report(OutputFormat::Table, settings, {}, {});
    return text.substr(0, text.find('\n'));
  };
  EXPECT_EQ(firstLine(), "seed 1, runs 0..999, rule hebbian, attack majority x100, 4 threads");
  std::string csv = Report(OutputFormat::Csv, settings, {Finished()}, {});
  EXPECT_NE(csv.find(",100,2,exact,\n"), std::string::npos) << csv;

  settings.Batch.Majority = {0, 1};
  settings.Batch.Success = {SuccessKind::Overlap, 0.995};
  EXPECT_EQ(firstLine(),
            "seed 1, runs 0..999, rule hebbian, attack majority x100, majority voting every 1 steps after step 0, "
            "success overlap >= 0.995, 4 threads");
  csv = Report(OutputFormat::Csv, settings, {Finished()}, {});
  EXPECT_NE(csv.find(",0,1,overlap,0.995\n"), std::string::npos) << csv;
  const auto json = Json::parse(Report(OutputFormat::Json, settings, {Finished()}, {}));
  for (const auto* record : {&json["settings"], &json["shapes"][0]}) {
    EXPECT_EQ((*record)["majority_start"], 0);
    EXPECT_EQ((*record)["majority_period"], 1);
    EXPECT_EQ((*record)["success"], "overlap");
    EXPECT_EQ((*record)["success_overlap"], 0.995);
  }

  settings.Batch.Attack = FindAttack("geometric");
  const auto geometric = Json::parse(Report(OutputFormat::Json, settings, {Finished()}, {}));
  EXPECT_TRUE(geometric["shapes"][0]["majority_start"].is_null());
  EXPECT_EQ(geometric["shapes"][0]["success"], "overlap");
  settings.Batch.Attack = nullptr;
  const auto none = Json::parse(Report(OutputFormat::Json, settings, {Finished()}, {}));
  EXPECT_TRUE(none["shapes"][0]["success"].is_null());
  EXPECT_TRUE(none["shapes"][0]["success_overlap"].is_null());
}

// The fields of a CSV line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    fields.push_back(field);
  }
  return fields;
}

// H as the command line gave it is written exactly in every format, the
// shortest text that reads back as it, and zero without a sign.
TEST(Report, EveryFormatWritesHExactly) {
  struct Case {
    const char* Name;
    double Field;
    const char* Text;
  };
  const std::vector<Case> cases{{"Tenth", 0.1, "0.1"},
                                {"BelowTheSixthDecimal", 1e-7, "1e-07"},
                                {"ManyDigits", 0.1 + 0.2, "0.30000000000000004"},
                                {"SmallestDouble", 5e-324, "5e-324"},
                                {"NegativeZero", -0.0, "0"},
                                {"Largest", 1e6, "1e+06"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto settings = OverL();
    settings.Batch.Queries = true;
    settings.Batch.QueryField = c.Field;
    const std::string fits = FitsCsv(settings, WithBatch(FittedEnding().Fits, settings));
    for (const auto& text : {Report(OutputFormat::Csv, settings, {Finished()}, {}), fits.substr(fits.find('\n') + 1)}) {
      std::istringstream csv(text);
      std::string line;
      std::getline(csv, line);
      const auto header = Fields(line);
      const auto column = std::find(header.begin(), header.end(), "queries") - header.begin();
      while (std::getline(csv, line)) {
        EXPECT_EQ(Fields(line).at(static_cast<std::size_t>(column)), c.Text) << line;
      }
    }
    const std::string table = Report(OutputFormat::Table, settings, {}, {});
    EXPECT_NE(table.find(std::string(", queries H=") + c.Text + ", "), std::string::npos) << table;
    const auto json = Json::parse(Report(OutputFormat::Json, settings, {Finished()}, FittedEnding()));
    for (const auto& value :
         {json["settings"]["queries"][0], json["shapes"][0]["queries"], json["fits"][0]["queries"]}) {
      EXPECT_EQ(value.get<double>(), c.Field);
      EXPECT_FALSE(std::signbit(value.get<double>()));
    }
  }
}

// A figure that rounds to zero, or a negative zero, is written without a sign.
TEST(Report, ZeroHasNoSign) {
  auto settings = OverL();
  auto ending = FittedEnding();
  ending.Fits[0].Steps.B = {-0.0000001, -0.0};
  const std::string csv = FitsCsv(settings, WithBatch(ending.Fits, settings));
  EXPECT_NE(csv.find(",0.413700,0.000000,0.000000,"), std::string::npos) << csv;
  EXPECT_EQ(Report(OutputFormat::Json, settings, {}, ending).find("-0.0,"), std::string::npos);
}

// With the CPUs it may run on known, the first line says how many threads ran on how many.
TEST(TableReport, FirstLineNamesThreadsAndCpus) {
  struct Case {
    std::int32_t Threads, Cpus, Processes;
    const char* Ends;
  };
  for (const Case& c : {Case{4, 15, 1, ", 4 threads on 15 CPUs"}, Case{1, 1, 1, ", 1 thread on 1 CPU"},
                        Case{8, 2, 3, ", 3 processes x 8 threads on 2 CPUs"}}) {
    auto settings = OverL();
    settings.Batch.Threads = c.Threads;
    settings.Batch.Cpus = c.Cpus;
    settings.Batch.Processes = c.Processes;
    const std::string text = Report(OutputFormat::Table, settings, {}, {});
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.substr(first.size() - std::string(c.Ends).size()), c.Ends) << first;
  }
}

// Where the columns of a table line end: columns stand two spaces or more
// apart, while a heading or a figure holds single spaces at most.
std::vector<std::size_t> ColumnEnds(const std::string& line) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool last = i + 1 == line.size() || (line[i + 1] == ' ' && (i + 2 == line.size() || line[i + 2] == ' '));
    if (line[i] != ' ' && last) {
      ends.push_back(i);
    }
  }
  return ends;
}

// Column widths follow the largest figure the request can produce, so rows
// of nine-digit counts and the largest shapes stay under their headings.
TEST(TableReport, ColumnsHoldTheLargestFiguresOfTheRequest) {
  LabSettings settings;
  settings.Ks = {1};
  settings.Ns = {1};
  settings.Ls = {143};
  settings.Batch.Runs = 100'000'000;
  ShapeRow row;
  row.Shape = {1, 1, 143};
  row.Summary.Runs = 100'000'000;
  row.Summary.Successes = 99'999'999;
  row.Summary.StepsMean = 418'161'601;
  row.Summary.StepsSd = 418'161'601;
  row.Summary.StepsMedian = 418'161'601;
  row.Summary.StepsP90 = 418'161'601;
  row.Summary.StepsMax = 418'161'601;
  row.Summary.AgreeingMean = 418'161'601;
  row.Summary.DataKbMean = 2'041'804;
  row.WallSeconds = 86'399.5;
  std::istringstream lines(Report(OutputFormat::Table, settings, {row}, {}));
  std::string line;
  std::getline(lines, line);
  std::string header, figures;
  std::getline(lines, header);
  std::getline(lines, figures);
  EXPECT_EQ(figures.size(), header.size()) << header << "\n" << figures;
  EXPECT_EQ(ColumnEnds(figures), ColumnEnds(header)) << header << "\n" << figures;
}

TEST(CsvReport, OneHeaderAndShapeLinesAsTheyComeWithoutFits) {
  EXPECT_EQ(Report(OutputFormat::Csv, OverL(), {Finished(), Stopped()}, FittedEnding()),
            "K,N,L,rule,attack,attackers,queries,max_steps,seed,first,runs,complete,successes,limit_hits,"
            "success_rate,success_rate_low,"
            "success_rate_high,steps_mean,steps_sd,steps_median,steps_p90,steps_max,agreeing_mean,data_kbit_mean,"
            "attack_successes,attack_success_rate,attack_success_rate_low,attack_success_rate_high,wall_s,runs_per_s,"
            "queries_from,majority_start,majority_period,success,success_overlap\n"
            "8,12,3,hebbian,,,,,1,0,1000,true,999,1,0.999000,0.994375,0.999823,784.036,286.743,737.5,1178,2024,"
            "417.211,76.068,,,,,0.125,8000.0,,,,,\n"
            "8,12,4,hebbian,,,,,1,0,412,false,0,412,0.000000,0.000000,0.009200,,,,,,1000.500,2400.000,,,,,0.500,"
            "824.0,,,,,\n");
}

// The fits file of --fits-out: the provenance line, a header of the fit
// records' columns and a line per fit record.
TEST(CsvReport, FitsFileHoldsTheFitRecords) {
  auto settings = OverL();
  settings.Batch.Attack = FindAttack("geometric");
  const std::string text = FitsCsv(settings, WithBatch(FittedEnding().Fits, settings));
  ASSERT_TRUE(text.starts_with(ProvenanceStart)) << text;
  EXPECT_EQ(
      text.substr(text.find('\n') + 1),
      "K,N,rule,attack,attackers,queries,max_steps,seed,first,fit,fit_reason,fit_points,fit_L_low,fit_L_high,"
      "fit_a,fit_a_se,fit_b,fit_b_se,fit_y,fit_y_se,fit_L0,fit_L0_se,fit_chi2,fit_dof,fit_error_scale,queries_from,"
      "majority_start,majority_period,success,success_overlap\n"
      "8,12,hebbian,geometric,1,,,1,0,steps_mean_power_law_over_L,,3,2,4,22.606271,0.413700,3.227915,0.015300,,,"
      ",,0.500000,1,1.000000,,,,exact,\n"
      "8,12,hebbian,geometric,1,,,1,0,attack_success_exponential_over_L,,5,2,6,,,,,0.254100,0.008620,-1.230000,"
      "0.215000,7.500000,3,1.581140,,,,exact,\n");
}

// One document, written in pieces as the shapes come: the header and each
// shape at once, the fits and how the request ended at the end, laid out as
// one dump of the whole document lays it out.
TEST(JsonReport, OneDocumentWrittenAsTheShapesCome) {
  auto settings = OverL();
  settings.Batch.Attack = FindAttack("simple");
  settings.Format = OutputFormat::Json;
  const auto writer = MakeReportWriter(settings);
  const std::string start = writer->Start();
  EXPECT_EQ(start.rfind("{\n  \"schema_version\": 4,\n  \"program\": \"quorvan-lab\",\n", 0), 0U) << start;
  EXPECT_TRUE(start.ends_with(",\n  \"shapes\": [")) << start;
  const std::string shape = writer->Shape(Finished(settings.Batch));
  EXPECT_NE(shape.find("\"attack_success_rate\": 0.025"), std::string::npos) << shape;
  EXPECT_EQ(writer->Series(FittedEnding(settings.Batch).Fits[0]), "");
  const std::string text = start + shape + writer->Finish(FittedEnding(settings.Batch));
  const auto json = Json::parse(text);
  EXPECT_EQ(json.dump(2) + "\n", text);
  EXPECT_EQ(json["schema_version"], 4);
  EXPECT_EQ(json["settings"]["L"], Json::array({3, 4}));
  EXPECT_EQ(json["settings"]["attack"], Json::array({"simple"}));
  ASSERT_EQ(json["shapes"].size(), 1U);
  EXPECT_EQ(json["shapes"][0]["attack_success_rate"], 0.025);
  EXPECT_EQ(json["fits"][0]["fit_b"], 3.227915);
  EXPECT_EQ(json["fits"][0]["fit_b_se"], 0.0153);
  EXPECT_EQ(json["fits"][0]["fit_y"], nullptr);
  ASSERT_EQ(json["fits"].size(), 2U);
  EXPECT_EQ(json["fits"][1]["fit"], "attack_success_exponential_over_L");
  EXPECT_EQ(json["fits"][1]["fit_a"], nullptr);
  EXPECT_EQ(json["fits"][1]["fit_y"], 0.2541);
  EXPECT_EQ(json["fits"][1]["fit_L0_se"], 0.215);
  EXPECT_EQ(json["fits"][1]["fit_dof"], 3);
  EXPECT_EQ(json["complete"], true);
}

TEST(JsonReport, FixedDocument) {
  LabSettings settings;
  settings.Batch.Threads = 2;
  settings.Batch.Seed = 0xFFFFFFFFFFFFFFFF;
  settings.PlotPath = "steps.png";
  settings.Origin = {"quorvan-lab sync --seed 0xffffffffffffffff", "2026-12-24T18:59:03Z", "lab1"};
  ShapeRow row = Stopped();
  // One of its 412 runs synchronised, the other 411 reached the limit.
  row.Summary.Successes = 1;
  row.Summary.StepsMean = 2.5;
  row.Summary.StepsP90 = 3;
  EXPECT_EQ(Report(OutputFormat::Json, settings, {row}, {{}, false, "SIGTERM", 0}),
            R"({
  "schema_version": 4,
  "program": "quorvan-lab",
  "version": ")" +
                std::string(ProgramVersion()) +
                R"(",
  "command_line": "quorvan-lab sync --seed 0xffffffffffffffff",
  "started_at": "2026-12-24T18:59:03Z",
  "host": "lab1",
  "working_directory": "",
  "parts": [],
  "settings": {
    "K": [
      8
    ],
    "N": [
      12
    ],
    "L": [
      4
    ],
    "shape_count": 1,
    "rule": [
      "hebbian"
    ],
    "attack": [
      null
    ],
    "attackers": null,
    "queries": [
      null
    ],
    "query_construction": null,
    "pilot_runs": 200,
    "pilot_measure": "median",
    "max_steps": [
      null
    ],
    "seed": 18446744073709551615,
    "seed_text": "18446744073709551615",
    "first": 0,
    "runs": 1000,
    "threads": 2,
    "processes": 1,
    "plot": "steps.png",
    "runs_out": null,
    "fits_out": null,
    "majority_start": null,
    "majority_period": null,
    "success": null,
    "success_overlap": null
  },
  "shapes": [
    {
      "record": "shape",
      "K": 8,
      "N": 12,
      "L": 4,
      "rule": "hebbian",
      "attack": null,
      "attackers": null,
      "queries": null,
      "max_steps": null,
      "seed": 18446744073709551615,
      "seed_text": "18446744073709551615",
      "first": 0,
      "runs": 412,
      "complete": false,
      "successes": 1,
      "limit_hits": 411,
      "success_rate": 0.0,
      "success_rate_low": 0.0,
      "success_rate_high": 0.0092,
      "steps_mean": 2.5,
      "steps_sd": 0.0,
      "steps_median": 0.0,
      "steps_p90": 3,
      "steps_max": 0,
      "agreeing_mean": 1000.5,
      "data_kbit_mean": 2400.0,
      "attack_successes": null,
      "attack_success_rate": null,
      "attack_success_rate_low": null,
      "attack_success_rate_high": null,
      "wall_s": 0.5,
      "runs_per_s": 824.0,
      "queries_from": null,
      "majority_start": null,
      "majority_period": null,
      "success": null,
      "success_overlap": null
    }
  ],
  "fits": [],
  "complete": false,
  "stopped_by": "SIGTERM",
  "shapes_done": 0
}
)");
}

TEST(JsonLinesReport, ALineForTheSettingsEachShapeTheFitsAndTheEnd) {
  auto settings = OverL();
  settings.Format = OutputFormat::JsonLines;
  const auto writer = MakeReportWriter(settings);
  EXPECT_EQ(
      writer->Start(),
      "{\"record\":\"settings\",\"schema_version\":4,\"program\":\"quorvan-lab\",\"version\":\"" +
          std::string(ProgramVersion()) +
          "\",\"command_line\":\"\",\"started_at\":\"\",\"host\":\"\",\"working_directory\":\"\","
          "\"parts\":[],\"settings\":{\"K\":[8],\"N\":[12],\"L\":[3,4],\"shape_count\":2,"
          "\"rule\":[\"hebbian\"],\"attack\":[null],\"attackers\":null,\"queries\":[null],\"query_construction\":null,"
          "\"pilot_runs\":200,"
          "\"pilot_measure\":\"median\","
          "\"max_steps\":[null],\"seed\":"
          "1,\"seed_text\":\"1\",\"first\":0,"
          "\"runs\":1000,\"threads\":4,\"processes\":1,\"plot\":null,\"runs_out\":null,\"fits_out\":null,"
          "\"majority_start\":null,\"majority_period\":null,\"success\":null,\"success_overlap\":null}}\n");
  EXPECT_EQ(writer->Shape(Stopped()),
            "{\"record\":\"shape\",\"K\":8,\"N\":12,\"L\":4,\"rule\":\"hebbian\",\"attack\":null,\"attackers\":null,"
            "\"queries\":null,\"max_steps\":null,\"seed\":1,\"seed_text\":\"1\",\"first\":0,\"runs\":412,"
            "\"complete\":false,\"successes\":0,\"limit_hits\":412,\"success_rate\":0.0,"
            "\"success_rate_low\":0.0,\"success_rate_high\":0.0092,\"steps_mean\":null,\"steps_sd\":null,"
            "\"steps_median\":null,\"steps_p90\":null,\"steps_max\":null,\"agreeing_mean\":1000.5,"
            "\"data_kbit_mean\":2400.0,\"attack_successes\":null,\"attack_success_rate\":null,"
            "\"attack_success_rate_low\":null,\"attack_success_rate_high\":null,\"wall_s\":0.5,\"runs_per_s\":824.0,"
            "\"queries_from\":null,\"majority_start\":null,\"majority_period\":null,\"success\":null,"
            "\"success_overlap\":null}\n");
  EXPECT_EQ(writer->Finish(StoppedEnding()),
            "{\"record\":\"fit\",\"K\":8,\"N\":12,\"rule\":\"hebbian\",\"attack\":null,\"attackers\":null,\"queries\":"
            "null,\"max_steps\":null,\"seed\":1,\"seed_text\":\"1\","
            "\"first\":0,\"fit\":\"steps_mean_power_law_over_L\","
            "\"fit_reason\":\"fewer than two values of L with two or more successful "
            "runs\",\"fit_points\":0,\"fit_L_low\":null,"
            "\"fit_L_high\":null,\"fit_a\":null,\"fit_a_se\":null,\"fit_b\":null,\"fit_b_se\":null,\"fit_y\":null,"
            "\"fit_y_se\":null,\"fit_L0\":null,\"fit_L0_se\":null,\"fit_chi2\":null,\"fit_dof\":null,"
            "\"fit_error_scale\":null,\"queries_from\":null,\"majority_start\":null,\"majority_period\":null,"
            "\"success\":null,\"success_overlap\":null}\n"
            "{\"record\":\"end\",\"complete\":false,\"stopped_by\":\"SIGINT\",\"shapes_done\":1}\n");
}

// The keys a JSON object of each kind carries and the type of each value.
struct KeyType {
  const char* Key;
  const char* Type; // "integer", "number", "string", "boolean", "array", "object"
  bool Nullable;
};

bool HasType(const Json& value, std::string_view type) {
  return type == "integer"   ? value.is_number_integer()
         : type == "number"  ? value.is_number()
         : type == "string"  ? value.is_string()
         : type == "boolean" ? value.is_boolean()
         : type == "array"   ? value.is_array()
                             : value.is_object();
}

void ExpectSchema(const Json& object, const std::vector<KeyType>& schema, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(object.is_object());
  std::vector<std::string> keys;
  for (const auto& item : object.items()) {
    keys.push_back(item.key());
  }
  std::vector<std::string> expected;
  for (const auto& k : schema) {
    expected.push_back(k.Key);
  }
  EXPECT_EQ(keys, expected);
  for (const auto& k : schema) {
    if (!object.contains(k.Key)) {
      continue;
    }
    const auto& value = object[k.Key];
    EXPECT_TRUE(HasType(value, k.Type) || (k.Nullable && value.is_null()))
        << k.Key << " is " << value.dump() << ", expected " << k.Type;
  }
}

const std::vector<KeyType> DocumentSchema{{"schema_version", "integer", false},
                                          {"program", "string", false},
                                          {"version", "string", false},
                                          {"command_line", "string", false},
                                          {"started_at", "string", false},
                                          {"host", "string", false},
                                          {"working_directory", "string", false},
                                          {"parts", "array", false},
                                          {"settings", "object", false},
                                          {"shapes", "array", false},
                                          {"fits", "array", false},
                                          {"complete", "boolean", false},
                                          {"stopped_by", "string", true},
                                          {"shapes_done", "integer", false}};
const std::vector<KeyType> SettingsSchema{{"K", "array", false},
                                          {"N", "array", false},
                                          {"L", "array", false},
                                          {"shape_count", "integer", false},
                                          {"rule", "array", false},
                                          {"attack", "array", false},
                                          {"attackers", "array", true},
                                          {"queries", "array", false},
                                          {"query_construction", "string", true},
                                          {"pilot_runs", "integer", false},
                                          {"pilot_measure", "string", false},
                                          {"max_steps", "array", false},
                                          {"seed", "integer", false},
                                          {"seed_text", "string", false},
                                          {"first", "integer", false},
                                          {"runs", "integer", false},
                                          {"threads", "integer", false},
                                          {"processes", "integer", false},
                                          {"plot", "string", true},
                                          {"runs_out", "string", true},
                                          {"fits_out", "string", true}};
const std::vector<KeyType> ShapeSchema{{"record", "string", false},
                                       {"K", "integer", false},
                                       {"N", "integer", false},
                                       {"L", "integer", false},
                                       {"rule", "string", false},
                                       {"attack", "string", true},
                                       {"attackers", "integer", true},
                                       {"queries", "number", true},
                                       {"max_steps", "integer", true},
                                       {"seed", "integer", false},
                                       {"seed_text", "string", false},
                                       {"first", "integer", false},
                                       {"runs", "integer", false},
                                       {"complete", "boolean", false},
                                       {"successes", "integer", false},
                                       {"limit_hits", "integer", false},
                                       {"success_rate", "number", false},
                                       {"success_rate_low", "number", false},
                                       {"success_rate_high", "number", false},
                                       {"steps_mean", "number", true},
                                       {"steps_sd", "number", true},
                                       {"steps_median", "number", true},
                                       {"steps_p90", "integer", true},
                                       {"steps_max", "integer", true},
                                       {"agreeing_mean", "number", false},
                                       {"data_kbit_mean", "number", false},
                                       {"attack_successes", "integer", true},
                                       {"attack_success_rate", "number", true},
                                       {"attack_success_rate_low", "number", true},
                                       {"attack_success_rate_high", "number", true},
                                       {"wall_s", "number", false},
                                       {"runs_per_s", "number", false},
                                       {"queries_from", "string", true}};
const std::vector<KeyType> FitSchema{
    {"record", "string", false},     {"K", "integer", false},          {"N", "integer", false},
    {"rule", "string", false},       {"attack", "string", true},       {"attackers", "integer", true},
    {"queries", "number", true},     {"max_steps", "integer", true},   {"seed", "integer", false},
    {"seed_text", "string", false},  {"first", "integer", false},      {"fit", "string", false},
    {"fit_reason", "string", true},  {"fit_points", "integer", false}, {"fit_L_low", "integer", true},
    {"fit_L_high", "integer", true}, {"fit_a", "number", true},        {"fit_a_se", "number", true},
    {"fit_b", "number", true},       {"fit_b_se", "number", true},     {"fit_y", "number", true},
    {"fit_y_se", "number", true},    {"fit_L0", "number", true},       {"fit_L0_se", "number", true},
    {"fit_chi2", "number", true},    {"fit_dof", "integer", true},     {"fit_error_scale", "number", true},
    {"queries_from", "string", true}};

// The schema of a record that carries the request's settings, with the
// papers' open choices after its own keys.
std::vector<KeyType> WithChoices(const std::vector<KeyType>& schema) {
  auto keys = schema;
  keys.insert(keys.end(), {{"majority_start", "integer", true},
                           {"majority_period", "integer", true},
                           {"success", "string", true},
                           {"success_overlap", "number", true}});
  return keys;
}

// The settings of each option set the columns must not depend on.
std::vector<std::pair<const char*, LabSettings>> OptionSets() {
  std::vector<std::pair<const char*, LabSettings>> sets;
  LabSettings plain;
  sets.emplace_back("OneShapeNoAttack", plain);
  auto attacked = plain;
  attacked.Batch.Attack = FindAttack("geometric");
  attacked.Batch.Attackers = 3;
  attacked.Batch.Rule = tLearningRule::AntiHebbian;
  sets.emplace_back("Attack", attacked);
  auto overL = plain;
  overL.Ls = {3, 4};
  sets.emplace_back("RangeOverL", overL);
  auto grid = attacked;
  grid.Ks = {3, 4};
  grid.PlotPath = "steps.png";
  sets.emplace_back("GridWithAttackAndPlot", grid);
  auto queried = overL;
  queried.Batch.Attack = FindAttack("genetic");
  queried.Batch.Attackers = 256;
  queried.Batch.Queries = true;
  queried.Batch.QueryField = 1.5;
  queried.Batch.MaxSteps = 5'000'000'000;
  sets.emplace_back("GeneticWithQueriesAndMaxSteps", queried);
  auto voting = overL;
  voting.Batch.Attack = FindAttack("majority");
  voting.Batch.Majority = {0, 1};
  voting.Batch.Success = {SuccessKind::MeanOverlap, 0.95};
  sets.emplace_back("MajorityScheduleAndOverlap", voting);
  return sets;
}

TEST(JsonReport, FollowsTheSchemaWhateverTheOptions) {
  for (const auto& [name, settings] : OptionSets()) {
    SCOPED_TRACE(name);
    for (const auto& ending : {FittedEnding(), StoppedEnding()}) {
      const auto json = Json::parse(Report(OutputFormat::Json, settings, {Finished(), Stopped()}, ending));
      EXPECT_EQ(json["schema_version"], SchemaVersion);
      ExpectSchema(json, DocumentSchema, "document");
      ExpectSchema(json["settings"], WithChoices(SettingsSchema), "settings");
      ASSERT_EQ(json["shapes"].size(), 2U);
      for (const auto& shape : json["shapes"]) {
        ExpectSchema(shape, WithChoices(ShapeSchema), "shape");
      }
      // A power law for the one (K, N), and the exponential fall with an attack.
      const std::size_t fits = settings.Batch.Attack != nullptr ? 2 : 1;
      ASSERT_EQ(json["fits"].size(), fits);
      for (const auto& fit : json["fits"]) {
        ExpectSchema(fit, WithChoices(FitSchema), "fit");
      }
      EXPECT_EQ(json["fits"][0]["fit"], "steps_mean_power_law_over_L");
      EXPECT_EQ(json["fits"][fits - 1]["fit"],
                fits == 2 ? "attack_success_exponential_over_L" : "steps_mean_power_law_over_L");
    }
    std::istringstream lines(Report(OutputFormat::JsonLines, settings, {Finished(), Stopped()}, FittedEnding()));
    std::vector<Json> records;
    for (std::string line; std::getline(lines, line);) {
      records.push_back(Json::parse(line));
    }
    const std::size_t fits = settings.Batch.Attack != nullptr ? 2 : 1;
    ASSERT_EQ(records.size(), 4U + fits);
    EXPECT_EQ(records[0]["record"], "settings");
    ExpectSchema(records[0]["settings"], WithChoices(SettingsSchema), "jsonl settings");
    ExpectSchema(records[1], WithChoices(ShapeSchema), "jsonl shape");
    ExpectSchema(records[2], WithChoices(ShapeSchema), "jsonl shape");
    for (std::size_t i = 0; i < fits; ++i) {
      ExpectSchema(records[3 + i], WithChoices(FitSchema), "jsonl fit");
    }
    EXPECT_EQ(records.back(), Json::parse(R"({"record":"end","complete":true,"stopped_by":null,"shapes_done":2})"));
  }
}

// Every option set gives the same CSV header, the same number of fields on
// every line, and the same table headings with every table column.
TEST(Columns, StableAcrossOptionSets) {
  std::set<std::string> headers, headings;
  for (const auto& [name, settings] : OptionSets()) {
    SCOPED_TRACE(name);
    std::istringstream csv(Report(OutputFormat::Csv, settings, {Finished(), Stopped()}, FittedEnding()));
    std::string header;
    std::getline(csv, header);
    headers.insert(header);
    const auto fields = std::count(header.begin(), header.end(), ',');
    for (std::string line; std::getline(csv, line);) {
      EXPECT_EQ(std::count(line.begin(), line.end(), ','), fields) << line;
    }
    auto narrow = AllColumns(settings);
    narrow.Ks = {8};
    narrow.Ls = {4};
    narrow.Batch.MaxSteps = 0;
    headings.insert(Heading(narrow));
  }
  EXPECT_EQ(headers.size(), 1U);
  EXPECT_EQ(headings.size(), 1U);
}

// In the formats that write records as they come, a series' fits come as
// soon as it is done and Finish does not write them again; one it was not
// given, Finish writes. With one series that is the whole report.
TEST(RecordReports, TheFitsOfASeriesComeWithItAndOnlyOnce) {
  for (const OutputFormat format : {OutputFormat::Table, OutputFormat::JsonLines}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto settings = OverL();
    settings.Format = format;
    ReportEnding ending = FittedEnding();
    const auto writer = MakeReportWriter(settings);
    const std::string start = writer->Start();
    const std::string shape = writer->Shape(Finished());
    const std::string series = writer->Series(ending.Fits[0]);
    EXPECT_FALSE(series.empty());
    EXPECT_EQ(start + shape + series + writer->Finish(ending), FormatReport(settings, {Finished()}, ending));

    SeriesFit other = ending.Fits[0];
    other.K = 9;
    ending.Fits.push_back(other);
    const auto fresh = MakeReportWriter(settings);
    fresh->Series(ending.Fits[0]);
    const std::string finish = fresh->Finish(ending);
    EXPECT_EQ(finish.find(series), std::string::npos) << finish;
    EXPECT_NE(finish.find(MakeReportWriter(settings)->Series(other)), std::string::npos) << finish;
  }
}

TEST(ProgressLine, BarAndCounts) {
  struct Case {
    const char* Name;
    std::int64_t Done, Total;
    std::int32_t Width;
    const char* Line;
  };
  const std::vector<Case> cases{
      {"Start", 0, 10000, 40, "[........................................] 0/10000 runs"},
      {"Partway", 4500, 10000, 40, "[##################......................] 4500/10000 runs"},
      {"AlmostAFullBar", 9999, 10000, 40, "[#######################################.] 9999/10000 runs"},
      {"Done", 10000, 10000, 40, "[########################################] 10000/10000 runs"},
      {"NarrowBar", 3, 4, 8, "[######..] 3/4 runs"},
      {"NothingToDo", 0, 0, 8, "[########] 0/0 runs"},
      {"MoreThanTheTotal", 12, 10, 8, "[########] 10/10 runs"},
      {"TheLargestRequest", 5'000'000'000'000, 10'000'000'000'000, 8, "[####....] 5000000000000/10000000000000 runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ProgressLine(c.Done, c.Total, c.Width), c.Line);
  }
}

// The table, the CSV and the fits file begin with one comment line of the
// provenance, key=value pairs with the command line last; the JSON formats
// carry the same in their header.
TEST(Report, EveryFormatCarriesTheProvenance) {
  auto settings = OverL();
  settings.Batch.Processes = 3;
  settings.Origin = {"quorvan-lab sync -L 3,4 --seed 'a b'", "2026-12-24T18:59:03Z", "lab1"};
  const std::string line = "# program=quorvan-lab version=" + std::string(ProgramVersion());
  const std::string rest = " started_at=2026-12-24T18:59:03Z host=lab1 processes=3 threads=4 command_line=quorvan-lab "
                           "sync -L 3,4 --seed 'a b'\n";
  struct Case {
    const char* Name;
    std::string Text;
    std::string First;
  };
  settings.Format = OutputFormat::Table;
  const std::string table = FormatReport(settings, {}, {});
  settings.Format = OutputFormat::Csv;
  const std::string csv = FormatReport(settings, {}, {});
  const std::vector<Case> cases{
      {"Table", table, line + rest},
      {"Csv", csv, line + " csv_layout=2" + rest},
      {"FitsFile", FitsCsv(settings, WithBatch(FittedEnding().Fits, settings)), line + " csv_layout=2" + rest}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Text.substr(0, c.Text.find('\n') + 1), c.First);
  }
  for (const auto format : {OutputFormat::Json, OutputFormat::JsonLines}) {
    settings.Format = format;
    const std::string text = FormatReport(settings, {}, {});
    const auto header = Json::parse(format == OutputFormat::Json ? text : text.substr(0, text.find('\n')));
    EXPECT_EQ(header["command_line"], settings.Origin.CommandLine);
    EXPECT_EQ(header["started_at"], "2026-12-24T18:59:03Z");
    EXPECT_EQ(header["host"], "lab1");
    EXPECT_EQ(header["settings"]["threads"], 4);
    EXPECT_EQ(header["settings"]["processes"], 3);
  }
}

// Each argument comes back as a shell reads it, on one line whatever it holds.
TEST(Provenance, ArgumentsAreQuotedAsAShellReadsThem) {
  struct Case {
    const char* Name;
    std::string Argument;
    const char* Word;
  };
  const std::vector<Case> cases{{"Plain", "--seed=0x5eed", "--seed=0x5eed"},
                                {"RangeAndList", "1..3,5", "1..3,5"},
                                {"Empty", "", "''"},
                                {"Space", "a b", "'a b'"},
                                {"Quote", "it's", "'it'\\''s'"},
                                {"ShellCharacters", "$(rm)*", "'$(rm)*'"},
                                {"Newline", "a\nb", "$'a\\x0ab'"},
                                {"EscapeAndQuote", "\x1b'\\", "$'\\x1b\\'\\\\'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ShellWord(c.Argument), c.Word);
  }
  const Provenance origin = ProvenanceOf({"quorvan-lab", "sync", "--plot", "my plot.png"}, 1'798'138'743);
  EXPECT_EQ(origin.CommandLine, "quorvan-lab sync --plot 'my plot.png'");
  EXPECT_EQ(origin.StartedAt, "2026-12-24T18:59:03Z");
  EXPECT_EQ(ProvenanceOf({}, 0).StartedAt, "1970-01-01T00:00:00Z");
  EXPECT_FALSE(origin.Host.empty());
}

// The per-run file: the settings record, a record a run with its shape, its
// batch, its index and its seed as a number and as text, then the end.
TEST(RunsFile, ARecordARunWithExactSeeds) {
  auto settings = OverL();
  settings.Batch.Seed = 0xFFFFFFFFFFFFFFFF;
  settings.Batch.First = 37;
  settings.Batch.Attack = FindAttack("geometric");
  settings.Batch.Attackers = 2;
  const RunsWriter writer(settings);
  const auto start = Json::parse(writer.Start());
  EXPECT_EQ(start["record"], "settings");
  EXPECT_EQ(start["schema_version"], SchemaVersion);
  EXPECT_EQ(start["settings"]["seed_text"], "18446744073709551615");
  std::vector<RunRecord> records{{true, false, 812, 400}, {false, false, 9000, 4100}, {true, true, 77, 30}};
  records[0].BestOverlap = 0.75;
  records[2].BestOverlap = 1.0;
  const Json overlaps[] = {0.75, nullptr, 1.0};
  ShapeRow row = Finished();
  row.Batch = settings.Batch;
  // The text of the records as the writer gives it, piece by piece.
  const auto textOf = [&writer, &row](const std::vector<RunRecord>& some) {
    std::string text;
    EXPECT_TRUE(writer.Shape(row, some, [&text](const std::string& piece) {
      text += piece;
      return true;
    }));
    return text;
  };
  std::istringstream lines(textOf(records));
  std::vector<Json> runs;
  for (std::string line; std::getline(lines, line);) {
    runs.push_back(Json::parse(line));
  }
  ASSERT_EQ(runs.size(), records.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const auto run = static_cast<std::int64_t>(37 + i);
    const Json want{{"record", "run"},
                    {"K", 8},
                    {"N", 12},
                    {"L", 3},
                    {"rule", "hebbian"},
                    {"attack", "geometric"},
                    {"attackers", 2},
                    {"queries", nullptr},
                    {"queries_from", nullptr},
                    {"max_steps", nullptr},
                    {"seed", 0xFFFFFFFFFFFFFFFF},
                    {"seed_text", "18446744073709551615"},
                    {"run", run},
                    {"run_seed", RunSeed(0xFFFFFFFFFFFFFFFF, run)},
                    {"run_seed_text", std::to_string(RunSeed(0xFFFFFFFFFFFFFFFF, run))},
                    {"steps", records[i].IterationCount},
                    {"success", records[i].Succeeded},
                    {"agreeing_steps", records[i].AgreeingSteps},
                    {"attack_success", records[i].AttackSucceeded},
                    {"best_overlap", overlaps[i]}};
    EXPECT_EQ(runs[i], want);
  }
  row.Batch.Attack = nullptr;
  EXPECT_EQ(Json::parse(textOf({records[0]}))["attack_success"], nullptr);
  // Many records come a few thousand lines at a time, and a failed write stops them.
  const std::vector<RunRecord> many(10'000, records[0]);
  std::vector<std::size_t> pieces;
  EXPECT_TRUE(writer.Shape(row, many, [&pieces](const std::string& piece) {
    pieces.push_back(static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n')));
    return true;
  }));
  EXPECT_EQ(pieces, (std::vector<std::size_t>{4096, 4096, 1808}));
  int calls = 0;
  EXPECT_FALSE(writer.Shape(row, many, [&calls](const std::string&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Json::parse(writer.Finish(StoppedEnding())),
            Json::parse(R"({"record":"end","complete":false,"stopped_by":"SIGINT","shapes_done":1})"));
}

// The clock of a request fed polls of a steady or an uneven pace.
TEST(RunClock, EstimatesTheRestFromThePaceSoFar) {
  struct Case {
    const char* Name;
    double Seconds;      // polled every 0.1 s up to these
    std::int64_t Uneven; // runs more in every other second
    bool Known;
    double Rest;
    bool Error;
  };
  // 100 runs a second, of 10000; with the uneven pace 100 and 140 runs a second in turn.
  const std::vector<Case> cases{{"BeforeTheWarmUp", 9.5, 0, false, 0, false},
                                {"Steady", 20, 0, true, 80, false},
                                {"Uneven", 20, 40, true, 10000.0 / 120 - 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunClock clock;
    std::int64_t done = 0;
    for (int tick = 1; tick <= static_cast<int>(std::lround(c.Seconds * 10)); ++tick) {
      done += 10 + ((tick - 1) / 10 % 2 == 1 ? c.Uneven / 10 : 0);
      clock.Add(done, tick / 10.0);
    }
    const TimeEstimate estimate = clock.Estimate(10000);
    EXPECT_EQ(estimate.Known, c.Known);
    EXPECT_NEAR(estimate.Elapsed, c.Seconds, 1e-9);
    if (c.Known) {
      EXPECT_NEAR(estimate.Rest, c.Rest, 1e-6);
      EXPECT_EQ(estimate.RestError > 1e-9, c.Error) << estimate.RestError;
    }
  }
  RunClock idle;
  idle.Add(0, 30);
  EXPECT_FALSE(idle.Estimate(10).Known);
}

// A grid whose later cells cost more: the cells to come are taken at their
// weight, at the cost per weight of the cells of their kind measured so far,
// or of all; the error is known only once enough finished cells back it.
TEST(RunClock, CellsToComeAtTheirWeightAndKindsCost) {
  struct Case {
    const char* Name;
    double Seconds; // polled every 0.1 s up to these
    double Rest;    // what the estimate says is left
    bool ErrorKnown;
  };
  // Two cells of weight 1 then two of weight 10, 100 runs each, at 0.1 s a
  // run and unit of weight for the light cells and 0.2 s for the heavy ones:
  // 10 s, 10 s, 200 s and 200 s.
  const std::vector<CellCost> cells{{1, "none"}, {1, "none"}, {10, "majority"}, {10, "majority"}};
  const auto cost = [](std::int64_t run) { return run < 200 ? 0.1 : 2.0; };
  const std::vector<Case> cases{
      // Half the second cell: 5 s of it left, then 2000 s of weight at 0.1 s.
      {"BeforeTheHeavyCells", 15, 5 + 200, false},
      // Half the third cell, 100 s in: 50 runs at its own 2 s, and the last at its kind's 0.2 s a weight.
      {"InTheFirstHeavyCell", 120, 100 + 200, false},
      // Half the last cell: its own pace only.
      {"InTheLastCell", 320, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunClock clock(cells, 100);
    std::int64_t done = 0;
    double next = cost(0);
    for (int tick = 1; tick <= static_cast<int>(std::lround(c.Seconds * 10)); ++tick) {
      while (next <= tick / 10.0 + 1e-9) {
        ++done;
        next += cost(done);
      }
      clock.Add(done, tick / 10.0);
    }
    const TimeEstimate estimate = clock.Estimate(400);
    EXPECT_TRUE(estimate.Known);
    EXPECT_NEAR(estimate.Rest, c.Rest, 0.03 * c.Rest);
    EXPECT_EQ(estimate.ErrorKnown, c.ErrorKnown);
  }
}

// The error of the rest is not given before enough windows back it.
TEST(RunClock, NoErrorFromAFewWindows) {
  RunClock clock;
  clock.Add(1, 10.5);
  const TimeEstimate estimate = clock.Estimate(100);
  EXPECT_TRUE(estimate.Known);
  EXPECT_FALSE(estimate.ErrorKnown);
}

TEST(ProgressLine, PaceAndEstimate) {
  struct Case {
    const char* Name;
    TimeEstimate Estimate;
    std::int64_t Done;
    const char* Line;
  };
  const std::vector<Case> cases{
      {"AtTheStart", {false, 0, 0, 0, 0}, 0, "[..........] 0/1000 runs, 0.0/s, 0.0 s gone"},
      {"BeforeAnEstimate", {false, 2.5, 40, 0, 0}, 100, "[#.........] 100/1000 runs, 40/s, 2.5 s gone"},
      {"Minutes",
       {true, 125, 4, 3605, 60},
       500,
       "[#####.....] 500/1000 runs, 4.0/s, 2 min 05 s gone, about 1.0 h left"},
      {"Years",
       {true, 12, 0.001, 3.6e10, 0},
       999,
       "[#########.] 999/1000 runs, 0.0/s, 12 s gone, about 10000000.0 h left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PaceLine(c.Done, 1000, c.Estimate), c.Line);
  }
  EXPECT_EQ(PaceLine(500, 1000, {true, 125, 4, 3605, 60}, 41),
            "[#####.....] 500/1000 runs, 4.0/s, 2 min 05 s gone, about 1.0 h left, 41 at limit");
}

// The fits of two series that differ only in their attack, with an
// automatic H: the same steps, and one attack's fall through two values of L.
std::vector<SeriesFit> TwoAttacksFits(const LabSettings& settings) {
  std::vector<SeriesFit> fits;
  for (const char* attack : {"geometric", "majority"}) {
    SeriesFit fit = FittedEnding().Fits[0];
    fit.Batch = settings.Batch;
    fit.Batch.Attack = FindAttack(attack);
    fit.Batch.Attackers = 10;
    fits.push_back(fit);
  }
  fits[0].Broken.Quality = {2, 3, 4, 0, 0, 1};
  return fits;
}

// The fit records of the request in each JSON format, without their record key.
std::vector<Json> FitObjects(OutputFormat format, const LabSettings& base, const std::vector<SeriesFit>& fits) {
  auto settings = base;
  settings.Format = format;
  std::string text;
  if (format == OutputFormat::JsonLines) {
    const auto writer = MakeReportWriter(settings);
    text = writer->Start();
    for (const auto& fit : fits) {
      text += writer->Series(fit);
    }
    text += writer->Finish({fits, true, "", 2});
  } else {
    text = FormatReport(settings, {}, {fits, true, "", 2});
  }
  std::vector<Json> objects;
  if (format == OutputFormat::Json) {
    const Json document = Json::parse(text);
    for (Json fit : document["fits"]) {
      fit.erase("record");
      objects.push_back(fit);
    }
    return objects;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Json record = Json::parse(line);
    if (record["record"] == "fit") {
      record.erase("record");
      objects.push_back(record);
    }
  }
  return objects;
}

// Series that differ only in their attack have one power law of their
// steps, written once in every format without an attack, while each keeps
// its exponential fall; a fit through two values of L gives no parameters
// and says why; a fit of an automatic H gives no H and says it was automatic.
TEST(FitRecords, EachSeriesFittedOnceSayingWhatItFits) {
  LabSettings settings = OverL();
  settings.Attacks = {FindAttack("geometric"), FindAttack("majority")};
  settings.AttackerCounts = {10};
  settings.Batch.Queries = true;
  settings.Batch.QueryFrom = QueryPick::Auto;
  settings.Batch.QueryField = 0.45; // the H of the series' first shape
  settings.Queries = {{true, QueryPick::Auto}};
  const auto fits = TwoAttacksFits(settings);
  const auto lines = FitObjects(OutputFormat::JsonLines, settings, fits);
  EXPECT_EQ(FitObjects(OutputFormat::Json, settings, fits), lines);
  ASSERT_EQ(lines.size(), 3U);
  const Json& steps = lines[0];
  EXPECT_EQ(steps["fit"], "steps_mean_power_law_over_L");
  EXPECT_EQ(steps["attack"], nullptr);
  EXPECT_EQ(steps["attackers"], nullptr);
  EXPECT_EQ(steps["fit_a"], 22.606271);
  for (const auto& record : lines) {
    EXPECT_EQ(record["queries"], nullptr);
    EXPECT_EQ(record["queries_from"], "auto");
  }
  const Json& through = lines[1];
  EXPECT_EQ(through["attack"], "geometric");
  EXPECT_EQ(through["fit_reason"], ZeroDofReason);
  EXPECT_EQ(through["fit_dof"], 0);
  EXPECT_EQ(through["fit_points"], 2);
  EXPECT_EQ(through["fit_L_low"], 3);
  EXPECT_EQ(through["fit_L_high"], 4);
  for (const char* parameter : {"fit_y", "fit_y_se", "fit_L0", "fit_L0_se", "fit_chi2", "fit_error_scale"}) {
    EXPECT_EQ(through[parameter], nullptr) << parameter;
  }
  EXPECT_EQ(lines[2]["attack"], "majority");
  EXPECT_EQ(lines[2]["fit_y"], 0.2541);
  EXPECT_EQ(lines[2]["fit_reason"], nullptr);

  const std::string table = FormatReport(settings, {}, {fits, true, "", 2});
  EXPECT_NE(table.find("fit K=8 N=12 attack=each H=auto: mean steps ~ a * L^b, a = 22.61"), std::string::npos) << table;
  EXPECT_NE(table.find("fit K=8 N=12 attack=geometric H=auto: attack success ~ exp(-y * (L - L0)): no fit, " +
                       std::string(ZeroDofReason) + "; 2 values of L from 3 to 4\n"),
            std::string::npos)
      << table;
  // A fixed H is the fit's.
  auto fixed = settings;
  fixed.Queries = {};
  fixed.Batch.QueryFrom = QueryPick::Fixed;
  EXPECT_EQ(FitObjects(OutputFormat::JsonLines, fixed, TwoAttacksFits(fixed))[0]["queries"], 0.45);
}

// Series whose steps differ are each fitted, whatever else they share.
TEST(FitRecords, SeriesWithOtherStepsEachFitted) {
  LabSettings settings = OverL();
  settings.Attacks = {FindAttack("geometric"), FindAttack("majority")};
  auto fits = TwoAttacksFits(settings);
  fits[1].Steps.B.Value += 1e-9;
  const auto records = FitRecords(settings, fits);
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const FitRecord& r) { return r.Kind == FitKind::StepsPowerLaw; }),
            2);
  fits[1].K = 9;
  fits[1].Steps = fits[0].Steps;
  EXPECT_EQ(FitRecords(settings, fits).size(), 4U);
}

// The settings record says where the request ran, and a merge's says how
// and where each of its parts was made, on how many threads and processes,
// a merged part's own parts within it.
TEST(Provenance, TheWorkingDirectoryAndEachPartsOrigin) {
  const Provenance origin = ProvenanceOf({"quorvan-lab", "sync"}, 0);
  EXPECT_EQ(origin.WorkingDirectory, std::filesystem::current_path().string());
  LabSettings settings = OverL();
  settings.Format = OutputFormat::JsonLines;
  settings.Origin = {"quorvan-lab merge a.jsonl b.jsonl", "2027-01-03T12:00:00Z", "lab1", "/home/study"};
  Provenance inner{"quorvan-lab sync -K 3 --first 500", "2027-01-02T09:00:00Z", "lab3", "/scratch", "0.0.9"};
  settings.Origin.Parts = {{"quorvan-lab sync -K 3", "2027-01-01T08:00:00Z", "lab2", "/data", "0.1.0", {}, 8, 2},
                           {"quorvan-lab merge c.jsonl", "2027-01-02T10:00:00Z", "lab1", "/home/study", "", {inner}}};
  const Json record = Json::parse(MakeReportWriter(settings)->Start());
  EXPECT_EQ(record["working_directory"], "/home/study");
  ASSERT_EQ(record["parts"].size(), 2U);
  EXPECT_EQ(
      record["parts"][0],
      Json::parse(R"({"version":"0.1.0","command_line":"quorvan-lab sync -K 3","started_at":"2027-01-01T08:00:00Z",
                            "host":"lab2","working_directory":"/data","threads":8,"processes":2,"parts":[]})"));
  EXPECT_EQ(record["parts"][1]["version"], std::string(ProgramVersion()));
  // Threads and processes not recorded, as in a part read from an older file, are null.
  EXPECT_EQ(record["parts"][1]["threads"], nullptr);
  EXPECT_EQ(record["parts"][1]["processes"], nullptr);
  ASSERT_EQ(record["parts"][1]["parts"].size(), 1U);
  EXPECT_EQ(record["parts"][1]["parts"][0]["host"], "lab3");
  EXPECT_EQ(record["parts"][1]["parts"][0]["version"], "0.0.9");
}

} // namespace
} // namespace quorvan::lab
