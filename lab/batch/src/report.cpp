#include "report.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "attack.h"
#include "batch.h"
#include "columns.h"

namespace quorvan::lab {

namespace {

using Json = nlohmann::ordered_json;

// A zero is written without a sign, whatever its sign bit or the rounding
// that made it.
std::string Unsigned(std::string text) {
  if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

std::string Fixed(double value, int decimals) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc{} ? Unsigned(std::string(buffer, end)) : std::string("nan");
}

// The shortest decimal text that reads back as the value.
std::string Shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? Unsigned(std::string(buffer, end)) : std::string("nan");
}

// JSON writes a negative zero as -0.0.
double UnsignedZero(double value) noexcept { return value == 0 ? 0.0 : value; }

std::size_t Digits(std::int64_t value) noexcept { return std::to_string(std::max<std::int64_t>(value, 0)).size(); }

// The text of a cell in CSV: nothing for no figure, reals to the column's decimals.
std::string CsvText(const Cell& cell, const Column& column) {
  return std::visit(
      [&column](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, double>) {
          return column.Decimals == ExactDecimals ? Shortest(v) : Fixed(v, column.Decimals);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return std::to_string(v);
        }
      },
      cell);
}

// The text of a cell in the table: "-" for no figure, percentages scaled.
std::string TableText(const Cell& cell, const Column& column) {
  if (const auto* real = std::get_if<double>(&cell)) {
    return Fixed(column.Percent ? 100 * *real : *real, column.TableDecimals);
  }
  return std::holds_alternative<std::monostate>(cell) ? "-" : CsvText(cell, column);
}

Json JsonValue(const Cell& cell) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return UnsignedZero(v);
        } else {
          return v;
        }
      },
      cell);
}

// The cell of a column in a shape or a fit record; nothing when the column
// is not one of that record's.
std::optional<Cell> ShapeCell(const Column& column, const LabSettings& settings, const ShapeRow& row) {
  return column.OfShape == nullptr ? std::nullopt : std::optional(column.OfShape(settings, row));
}
std::optional<Cell> FitCell(const Column& column, const LabSettings& settings, const FitRecord& fit) {
  return column.OfFit == nullptr ? std::nullopt : std::optional(column.OfFit(settings, fit));
}

// Sets key to the 64-bit number and, beside it as key_text, its decimal
// text: a reader that takes every JSON number as a double (jq, JavaScript,
// pandas' default) still has the exact seed.
void SetExactly(Json& object, const std::string& key, std::uint64_t value) {
  object[key] = value;
  object[key + "_text"] = std::to_string(value);
}

// The JSON object of a record: the key and value of each of its columns.
template <class CellOf> Json ObjectOf(const CellOf& cellOf) {
  Json object = Json::object();
  for (const auto& column : Columns()) {
    if (const auto cell = cellOf(column)) {
      if (const auto* seed = std::get_if<std::uint64_t>(&*cell)) {
        SetExactly(object, std::string(column.Key), *seed);
      } else {
        object[std::string(column.Key)] = JsonValue(*cell);
      }
    }
  }
  return object;
}

Json ShapeObject(const LabSettings& settings, const ShapeRow& row) {
  return ObjectOf([&](const Column& c) { return ShapeCell(c, settings, row); });
}

Json FitObject(const LabSettings& settings, const FitRecord& fit) {
  return ObjectOf([&](const Column& c) { return FitCell(c, settings, fit); });
}

Json Nullable(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

// The value of a queries choice as the JSON formats echo it: null for random
// inputs, H, "auto", or an object of H by L.
Json QueryJson(const QueryChoice& choice) {
  if (!choice.On) {
    return nullptr;
  }
  if (choice.Pick == QueryPick::Auto) {
    return "auto";
  }
  if (choice.Pick == QueryPick::PerL) {
    Json byL = Json::object();
    for (const auto& [L, field] : choice.PerL) {
      byL[std::to_string(L)] = UnsignedZero(field);
    }
    return byL;
  }
  return UnsignedZero(choice.Field);
}

// The attacks of the request as --attack gives them: each name ("none" for no
// attack in the table, null in JSON), with its own attackers after a colon.
std::vector<Json> AttackItems(const LabSettings& settings, bool json) {
  std::vector<Json> items;
  const auto attacks =
      settings.Attacks.empty() ? std::vector<const AttackType*>{settings.Batch.Attack} : settings.Attacks;
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    if (attacks[i] == nullptr) {
      items.push_back(json ? Json(nullptr) : Json("none"));
      continue;
    }
    const bool own = i < settings.AttackersOf.size() && settings.AttackersOf[i] > 0;
    items.push_back(std::string(AttackName(attacks[i])) + (own ? ":" + std::to_string(settings.AttackersOf[i]) : ""));
  }
  return items;
}

// The values of a choice the request sweeps, or its one value, each as JSON.
template <class T, class Value> Json ChoiceList(const std::vector<T>& list, const T& single, const Value& value) {
  Json values = Json::array();
  for (const auto& item : list.empty() ? std::vector<T>{single} : list) {
    values.push_back(value(item));
  }
  return values;
}

// A choice the grid may sweep that JSON writes as one value unless it is
// swept: the list of its values then.
template <class T, class Value> Json OneOrList(const std::vector<T>& list, const T& single, const Value& value) {
  return list.empty() ? Json(value(single)) : ChoiceList(list, single, value);
}

Json AsJson(std::int64_t value) { return value; }

// The request as the JSON formats echo it; each choice the grid sweeps as a
// list, as K, N and L are.
Json SettingsObject(const LabSettings& settings) {
  const auto& batch = settings.Batch;
  const bool attack = HasAttack(settings);
  const bool votes = AnyAttackVotes(settings);
  const bool overlap = attack && (batch.Success.Kind != SuccessKind::Exact ||
                                  std::any_of(settings.Successes.begin(), settings.Successes.end(),
                                              [](const SuccessCriterion& c) { return c.Kind != SuccessKind::Exact; }));
  const bool queries = batch.Queries || std::any_of(settings.Queries.begin(), settings.Queries.end(),
                                                    [](const QueryChoice& q) { return q.On; });
  return Json{
      {"K", settings.Ks},
      {"N", settings.Ns},
      {"L", settings.Ls},
      {"shape_count", ShapeCount(settings)},
      {"rule", ChoiceList(settings.Rules, batch.Rule, [](tLearningRule r) { return std::string(RuleName(r)); })},
      {"attack", AttackItems(settings, true)},
      {"attackers",
       Nullable(attack, ChoiceList(settings.AttackerCounts, batch.Attackers, [](std::int32_t m) { return Json(m); }))},
      {"queries",
       ChoiceList(settings.Queries, QueryChoice{batch.Queries, batch.QueryFrom, batch.QueryField, {}}, QueryJson)},
      {"query_construction", Nullable(queries, OneOrList(settings.Constructions, batch.UniformQueries,
                                                         [](bool u) { return Json(NameOf(ConstructionNames, u)); }))},
      {"pilot_runs", settings.PilotRuns},
      {"pilot_measure", NameOf(PilotMeasureNames, settings.Pilot)},
      {"max_steps",
       ChoiceList(settings.StepLimits, batch.MaxSteps, [](std::int64_t m) { return Nullable(m > 0, Json(m)); })},
      {"seed", batch.Seed},
      {"seed_text", std::to_string(batch.Seed)},
      {"first", batch.First},
      {"runs", batch.Runs},
      {"threads", batch.Threads},
      {"processes", batch.Processes},
      {"plot", Nullable(!settings.PlotPath.empty(), settings.PlotPath)},
      {"runs_out", Nullable(!settings.RunsPath.empty(), settings.RunsPath)},
      {"fits_out", Nullable(!settings.FitsPath.empty(), settings.FitsPath)},
      {"majority_start", Nullable(votes, OneOrList(settings.MajorityStarts, batch.Majority.Start, AsJson))},
      {"majority_period", Nullable(votes, OneOrList(settings.MajorityPeriods, batch.Majority.Period, AsJson))},
      {"success",
       Nullable(attack, OneOrList(settings.Successes, batch.Success,
                                  [](const SuccessCriterion& c) { return Json(std::string(SuccessName(c.Kind))); }))},
      {"success_overlap", Nullable(overlap, OneOrList(settings.Successes, batch.Success, [](const SuccessCriterion& c) {
                                     return Nullable(c.Kind != SuccessKind::Exact, c.Least);
                                   }))}};
}

// The version of the CSV layout, which the provenance line names: 2 holds
// shape lines alone, without the record column, the fits going to a file of
// their own; 1 had shape and fit lines in one table.
inline constexpr int CsvLayout = 2;

// The first line of the table, the CSV and the fits file, which have no
// header record: '#', then the provenance as key=value pairs, the command
// line last since it may hold anything. pandas skips it with comment='#'.
std::string ProvenanceLine(const LabSettings& settings, bool csv) {
  const auto& origin = settings.Origin;
  return "# program=quorvan-lab version=" + std::string(ProgramVersion()) +
         (csv ? " csv_layout=" + std::to_string(CsvLayout) : std::string()) + " started_at=" + origin.StartedAt +
         " host=" + origin.Host + " processes=" + std::to_string(settings.Batch.Processes) +
         " threads=" + std::to_string(settings.Batch.Threads) + " command_line=" + origin.CommandLine + "\n";
}

Json EndingFields(const ReportEnding& ending) {
  return Json{{"complete", ending.Complete},
              {"stopped_by", Nullable(!ending.StoppedBy.empty(), std::string(ending.StoppedBy))},
              {"shapes_done", ending.ShapesDone}};
}

// The choices of a series that the request sweeps, as " attack=geometric M=100", or nothing.
// A power law of each attack's steps names no attack ("attack=each").
std::string SeriesChoices(const LabSettings& settings, const FitRecord& record) {
  const BatchSettings b = RecordBatch(record);
  std::string text;
  if (Swept(settings, Sweeps::Rule)) {
    text += " rule=" + std::string(RuleName(b.Rule));
  }
  if (Swept(settings, Sweeps::Attack)) {
    text += " attack=" + std::string(record.EachAttack ? "each" : b.Attack == nullptr ? "none" : AttackName(b.Attack));
  }
  if (Swept(settings, Sweeps::Attackers) && b.Attack != nullptr) {
    text += " M=" + std::to_string(b.Attackers);
  }
  if (Swept(settings, Sweeps::Queries)) {
    text += " H=" + std::string(!b.Queries                       ? "random"
                                : b.QueryFrom == QueryPick::Auto ? "auto"
                                : b.QueryFrom == QueryPick::PerL ? "per-L"
                                                                 : Shortest(b.QueryField));
  }
  if (Swept(settings, Sweeps::StepLimit)) {
    text += " max_steps=" + (b.MaxSteps > 0 ? std::to_string(b.MaxSteps) : std::string("L^4*K*N"));
  }
  return text;
}

// The table's line of a fit record: the law, its parameters with their
// standard errors, the cells it used and how well it matches them.
std::string FitLine(const LabSettings& settings, const FitRecord& record) {
  const SeriesFit& series = *record.Series;
  const bool power = record.Kind == FitKind::StepsPowerLaw;
  std::string line = "fit K=" + std::to_string(series.K) + " N=" + std::to_string(series.N) +
                     SeriesChoices(settings, record) + ": " +
                     (power ? "mean steps ~ a * L^b" : "attack success ~ exp(-y * (L - L0))");
  const FitQuality& q = QualityOf(record);
  const std::string through =
      "; " + std::to_string(q.Points) + " values of L from " + Fixed(q.LowL, 0) + " to " + Fixed(q.HighL, 0);
  if (!FitValid(record)) {
    return line + ": no fit, " + std::string(FitMissing(record)) + (q.HighL > 0 ? through : "") + "\n";
  }
  line += power ? ", a = " + EstimateText(series.Steps.A) + ", b = " + EstimateText(series.Steps.B)
                : ", y = " + EstimateText(series.Broken.Y) + ", L0 = " + EstimateText(series.Broken.L0);
  line += through;
  if (q.Dof > 0) {
    line += ", chi2 " + Fixed(q.ChiSquare, 2) + " on " + std::to_string(q.Dof) + " dof";
    if (q.ErrorScale > 1) {
      line += ", errors x" + Fixed(q.ErrorScale, 2);
    }
  }
  return line + "\n";
}

// Writes JSON text that stays valid whatever bytes a file name holds.
std::string Dump(const Json& json, int indent = -1) {
  return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A writer of records as they come, fits with their series: what Series was
// given, Finish leaves out.
class RecordWriter : public ReportWriter {
public:
  std::string Series(const SeriesFit& fit) final {
    written_.push_back(fit);
    return FitTexts(written_, written_.size() - 1);
  }

protected:
  explicit RecordWriter(const LabSettings& settings) : settings_(settings) {}

  // The text of one fit record in the writer's format.
  virtual std::string FitText(const FitRecord& record) = 0;

  // The texts of the fits whose series Series was not given.
  std::string FitsLeft(const std::vector<SeriesFit>& fits) {
    std::vector<SeriesFit> left;
    for (const auto& fit : fits) {
      const auto same = [&fit](const SeriesFit& given) {
        return given.K == fit.K && given.N == fit.N && SameSeries(given.Batch, fit.Batch);
      };
      if (std::none_of(written_.begin(), written_.end(), same)) {
        left.push_back(fit);
      }
    }
    std::vector<SeriesFit> all = written_;
    all.insert(all.end(), left.begin(), left.end());
    return FitTexts(all, written_.size());
  }

  const LabSettings& settings_;

private:
  // The texts of the records of the fits' series from `from` on, each
  // power law written once among all of them.
  std::string FitTexts(const std::vector<SeriesFit>& fits, std::size_t from) {
    std::string out;
    for (const auto& record : FitRecords(settings_, fits)) {
      if (record.Series >= fits.data() + from) {
        out += FitText(record);
      }
    }
    return out;
  }

  std::vector<SeriesFit> written_; // the series given to Series
};

class TableWriter final : public RecordWriter {
public:
  explicit TableWriter(const LabSettings& settings) : RecordWriter(settings) {
    const GridBounds bounds = BoundsOf(settings);
    const auto columns = Columns();
    const auto widthOf = [&](std::size_t i) {
      return std::max(columns[i].Title.size(), SpanWidth(columns[i], bounds));
    };
    for (const std::size_t i : settings.TableColumns) {
      shown_.push_back({i, widthOf(i)});
    }
    if (!shown_.empty()) {
      return;
    }
    // By rank, each column that applies while the line still fits; shown in output order.
    std::vector<std::size_t> ranked;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (Applies(columns[i], settings)) {
        ranked.push_back(i);
      }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](std::size_t a, std::size_t b) { return columns[a].Rank < columns[b].Rank; });
    std::size_t line = 0;
    for (const std::size_t i : ranked) {
      if (line + Gap + widthOf(i) <= TableWidth) {
        line += Gap + widthOf(i);
        shown_.push_back({i, widthOf(i)});
      }
    }
    std::sort(shown_.begin(), shown_.end(), [](const Shown& a, const Shown& b) { return a.Index < b.Index; });
  }

  std::string Start() override {
    const auto& batch = settings_.Batch;
    std::string out = ProvenanceLine(settings_, false) + "seed " + std::to_string(batch.Seed) + ", runs " +
                      std::to_string(batch.First) + ".." + std::to_string(batch.First + batch.Runs - 1);
    // Each choice the grid sweeps is named by its list; the table's columns tell its rows apart.
    const auto list = [](const auto& values, const auto& text) {
      std::string joined;
      for (const auto& value : values) {
        joined += (joined.empty() ? "" : ",") + text(value);
      }
      return joined;
    };
    out += Swept(settings_, Sweeps::Rule)
               ? ", rules " + list(settings_.Rules, [](tLearningRule r) { return std::string(RuleName(r)); })
               : ", rule " + std::string(RuleName(batch.Rule));
    const auto attackers = settings_.AttackerCounts.empty()
                               ? std::to_string(batch.Attackers)
                               : list(settings_.AttackerCounts, [](std::int32_t m) { return std::to_string(m); });
    if (Swept(settings_, Sweeps::Attack)) {
      out += ", attacks " + list(AttackItems(settings_, false), [](const Json& a) { return a.get<std::string>(); });
      // " xM" for the attacks that take --attackers, not their own.
      bool listed = false;
      for (std::size_t i = 0; i < settings_.Attacks.size(); ++i) {
        listed = listed || (settings_.Attacks[i] != nullptr &&
                            (i >= settings_.AttackersOf.size() || settings_.AttackersOf[i] == 0));
      }
      out += listed ? " x" + attackers : "";
    } else if (batch.Attack == nullptr) {
      out += ", no attack";
    } else {
      out += ", attack " + std::string(batch.Attack->Name) + " x" + attackers;
    }
    if (AnyAttackVotes(settings_) && !(batch.Majority == VoteSchedule{})) {
      out += ", majority voting every " + std::to_string(batch.Majority.Period) + " steps after step " +
             std::to_string(batch.Majority.Start);
    }
    if (HasAttack(settings_) && batch.Success.Kind != SuccessKind::Exact) {
      out += ", success " + std::string(SuccessName(batch.Success.Kind)) + " >= " + Shortest(batch.Success.Least);
    }
    const auto queryText = [](const QueryChoice& q) {
      return !q.On                       ? std::string("random")
             : q.Pick == QueryPick::Auto ? std::string("auto")
             : q.Pick == QueryPick::PerL ? std::string("per-L")
                                         : Shortest(q.Field);
    };
    if (!settings_.Queries.empty() && (settings_.Queries.size() > 1 || settings_.Queries.front().On)) {
      out += ", queries H=" + list(settings_.Queries, queryText) + (batch.UniformQueries ? " (uniform)" : "");
    } else if (settings_.Queries.empty() && batch.Queries) {
      out += ", queries H=" + Shortest(batch.QueryField) + (batch.UniformQueries ? " (uniform)" : "");
    }
    if (!settings_.StepLimits.empty()) {
      out += ", at most " + list(settings_.StepLimits, [](std::int64_t m) { return std::to_string(m); }) + " steps";
    } else if (batch.MaxSteps > 0) {
      out += ", at most " + std::to_string(batch.MaxSteps) + " steps";
    }
    if (batch.Processes > 1) {
      out += ", " + std::to_string(batch.Processes) + " processes x";
    } else {
      out += ",";
    }
    out += " " + std::to_string(batch.Threads) + (batch.Threads == 1 ? " thread" : " threads");
    out += batch.Cpus > 0 ? " on " + std::to_string(batch.Cpus) + (batch.Cpus == 1 ? " CPU\n" : " CPUs\n") : "\n";
    std::string header;
    for (const auto& [index, width] : shown_) {
      header += Aligned(std::string(Columns()[index].Title), width);
    }
    return out + header + '\n';
  }

  std::string Shape(const ShapeRow& row) override {
    const auto columns = Columns();
    std::string line;
    for (const auto& [index, width] : shown_) {
      const Column& column = columns[index];
      std::string text = TableText(column.OfShape(settings_, row), column);
      if (column.TableInterval && text != "-") {
        const Column& high = columns[index + 1];
        text = "[" + text + ", " + TableText(high.OfShape(settings_, row), high) + "]";
      }
      line += Aligned(text, width);
    }
    return line + (row.Complete ? "\n" : "  partial\n");
  }

  std::string Finish(const ReportEnding& ending) override {
    std::string out = FitsLeft(ending.Fits);
    if (!ending.Complete) {
      out += "stopped by " + std::string(ending.StoppedBy) + ": " + std::to_string(ending.ShapesDone) + " of " +
             std::to_string(ShapeCount(settings_)) + " shapes complete\n";
    }
    return out;
  }

private:
  struct Shown {
    std::size_t Index; // into Columns()
    std::size_t Width; // of its figures
  };

  // The spaces before each column.
  static constexpr std::size_t Gap = 2;

  std::string FitText(const FitRecord& record) override { return FitLine(settings_, record); }

  // Right-aligned after the gap; a figure wider than the column still
  // stands apart from its neighbour.
  static std::string Aligned(const std::string& text, std::size_t width) {
    return std::string(Gap + (text.size() < width ? width - text.size() : 0), ' ') + text;
  }

  std::size_t SpanWidth(const Column& column, const GridBounds& bounds) const {
    std::size_t width = 0;
    switch (column.Width) {
    case Span::None:
      break;
    case Span::K:
      width = Digits(bounds.K);
      break;
    case Span::N:
      width = Digits(bounds.N);
      break;
    case Span::L:
      width = Digits(bounds.L);
      break;
    case Span::Rule:
      for (const auto& rule : RuleNames) {
        width = std::max(width, rule.Name.size());
      }
      break;
    case Span::Attack:
      for (const auto* attack : AttackTypes()) {
        width = std::max(width, attack->Name.size());
      }
      break;
    case Span::Attackers:
      width = Digits(settings_.AttackerCounts.empty()
                         ? settings_.Batch.Attackers
                         : *std::max_element(settings_.AttackerCounts.begin(), settings_.AttackerCounts.end()));
      break;
    case Span::Field:
      width = 5; // 12.34
      break;
    case Span::Runs:
      width = Digits(settings_.Batch.Runs);
      break;
    case Span::Steps:
      width = Digits(bounds.Steps);
      break;
    case Span::StepsReal:
      width = Digits(bounds.Steps) + 2;
      break;
    case Span::DataKbReal:
      width = Digits(bounds.DataKb) + 2;
      break;
    case Span::Percent:
      width = 6; // 100.00
      break;
    case Span::Seconds:
      width = 9; // a day, 86400.000
      break;
    case Span::PerSecond:
      width = 8;
      break;
    }
    return column.TableInterval ? 2 * width + 4 : width;
  }

  std::vector<Shown> shown_;
};

// The columns of a CSV file of one kind of record, shapes or fits: those the
// kind fills, without the record column, since each file holds one kind.
std::vector<const Column*> CsvColumns(bool fits) {
  std::vector<const Column*> columns;
  for (const auto& column : Columns()) {
    if (column.Key != "record" && (fits ? column.OfFit != nullptr : column.OfShape != nullptr)) {
      columns.push_back(&column);
    }
  }
  return columns;
}

// One CSV line with the text of each column: its key, or its cell in a record.
template <class TextOf> std::string CsvLine(const std::vector<const Column*>& columns, const TextOf& textOf) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    line += i == 0 ? "" : ",";
    line += textOf(*columns[i]);
  }
  return line + '\n';
}

std::string CsvHeader(const std::vector<const Column*>& columns) {
  return CsvLine(columns, [](const Column& column) { return std::string(column.Key); });
}

// Shape lines alone; the fits go to the file of --fits-out.
class CsvWriter final : public ReportWriter {
public:
  explicit CsvWriter(const LabSettings& settings) : settings_(settings), columns_(CsvColumns(false)) {}

  std::string Start() override { return ProvenanceLine(settings_, true) + CsvHeader(columns_); }
  std::string Shape(const ShapeRow& row) override {
    return CsvLine(columns_, [&](const Column& c) { return CsvText(c.OfShape(settings_, row), c); });
  }
  std::string Series(const SeriesFit&) override { return {}; }
  std::string Finish(const ReportEnding&) override { return {}; }

private:
  const LabSettings& settings_;
  std::vector<const Column*> columns_;
};

// How and where an output, or a part of a merge, was made.
Json OriginObject(const Provenance& origin) {
  Json parts = Json::array();
  for (const auto& part : origin.Parts) {
    parts.push_back(OriginObject(part));
  }
  return Json{{"version", origin.Version.empty() ? std::string(ProgramVersion()) : origin.Version},
              {"command_line", origin.CommandLine},
              {"started_at", origin.StartedAt},
              {"host", origin.Host},
              {"working_directory", origin.WorkingDirectory},
              {"parts", parts}};
}

Json Header(const LabSettings& settings) {
  const Json origin = OriginObject(settings.Origin);
  return Json{{"schema_version", SchemaVersion},
              {"program", "quorvan-lab"},
              {"version", origin["version"]},
              {"command_line", origin["command_line"]},
              {"started_at", origin["started_at"]},
              {"host", origin["host"]},
              {"working_directory", origin["working_directory"]},
              {"parts", origin["parts"]},
              {"settings", SettingsObject(settings)}};
}

// One JSON document written as the shapes come, laid out as Dump(document, 2)
// lays it out: the header, the shapes, the fits, then how the request ended,
// so that a stop leaves only the last shape, the fits and the ending to write.
class JsonWriter final : public ReportWriter {
public:
  explicit JsonWriter(const LabSettings& settings) : settings_(settings) {}

  std::string Start() override { return "{\n" + Members(Header(settings_)) + ",\n  \"shapes\": ["; }

  std::string Shape(const ShapeRow& row) override {
    return std::string(shapes_++ == 0 ? "" : ",") + "\n    " + Nested(ShapeObject(settings_, row), 2);
  }

  // The fits follow all shapes in the document: Finish writes them.
  std::string Series(const SeriesFit&) override { return {}; }

  std::string Finish(const ReportEnding& ending) override {
    Json fits = Json::array();
    for (const auto& record : FitRecords(settings_, ending.Fits)) {
      fits.push_back(FitObject(settings_, record));
    }
    return std::string(shapes_ == 0 ? "]" : "\n  ]") + ",\n  \"fits\": " + Nested(fits, 1) + ",\n" +
           Members(EndingFields(ending)) + "\n}\n";
  }

private:
  // A value as it is laid out `depth` levels into the document.
  static std::string Nested(const Json& value, int depth) {
    std::string text;
    for (const char c : Dump(value, 2)) {
      text += c;
      if (c == '\n') {
        text.append(static_cast<std::size_t>(2 * depth), ' ');
      }
    }
    return text;
  }

  // The lines of an object's members, without its braces.
  static std::string Members(const Json& object) {
    const std::string text = Dump(object, 2);
    return text.substr(2, text.size() - 4);
  }

  const LabSettings& settings_;
  std::int64_t shapes_ = 0; // written so far
};

class JsonLinesWriter final : public RecordWriter {
public:
  explicit JsonLinesWriter(const LabSettings& settings) : RecordWriter(settings) {}

  std::string Start() override {
    Json line{{"record", "settings"}};
    line.update(Header(settings_));
    return Dump(line) + '\n';
  }

  std::string Shape(const ShapeRow& row) override { return Dump(ShapeObject(settings_, row)) + '\n'; }

  std::string Finish(const ReportEnding& ending) override {
    Json end{{"record", "end"}};
    end.update(EndingFields(ending));
    return FitsLeft(ending.Fits) + Dump(end) + '\n';
  }

private:
  std::string FitText(const FitRecord& record) override { return Dump(FitObject(settings_, record)) + '\n'; }
};

} // namespace

std::unique_ptr<ReportWriter> MakeReportWriter(const LabSettings& settings) {
  switch (settings.Format) {
  case OutputFormat::Csv:
    return std::make_unique<CsvWriter>(settings);
  case OutputFormat::Json:
    return std::make_unique<JsonWriter>(settings);
  case OutputFormat::JsonLines:
    return std::make_unique<JsonLinesWriter>(settings);
  case OutputFormat::Table:
    break;
  }
  return std::make_unique<TableWriter>(settings);
}

std::string FormatReport(const LabSettings& settings, const std::vector<ShapeRow>& rows, const ReportEnding& ending) {
  const auto writer = MakeReportWriter(settings);
  std::string out = writer->Start();
  for (const auto& row : rows) {
    out += writer->Shape(row);
  }
  return out + writer->Finish(ending);
}

std::string FitsCsv(const LabSettings& settings, const std::vector<SeriesFit>& fits) {
  const auto columns = CsvColumns(true);
  std::string out = ProvenanceLine(settings, true) + CsvHeader(columns);
  for (const auto& record : FitRecords(settings, fits)) {
    out += CsvLine(columns, [&](const Column& c) { return CsvText(c.OfFit(settings, record), c); });
  }
  return out;
}

std::vector<CellKey> CellKeysOf(const LabSettings& settings) {
  std::vector<CellKey> keys;
  for (const auto key : CellKeys) {
    keys.push_back({key, key});
  }
  const std::pair<CellKey, std::size_t> swept[] = {
      {{"success", "success_kind"}, settings.Successes.size()},
      {{"success_overlap", "success_overlap"}, settings.Successes.size()},
      {{"majority_start", "majority_start"}, settings.MajorityStarts.size()},
      {{"majority_period", "majority_period"}, settings.MajorityPeriods.size()},
      {{"query_construction", "query_construction"}, settings.Constructions.size()}};
  for (const auto& [key, values] : swept) {
    if (values > 1) {
      keys.push_back(key);
    }
  }
  return keys;
}

std::string ShapeRecordText(const LabSettings& settings, const ShapeRow& row) {
  return Dump(ShapeObject(settings, row));
}

std::string RunsWriter::Start() const {
  Json line{{"record", "settings"}};
  line.update(Header(settings_));
  return Dump(line) + '\n';
}

bool RunsWriter::Shape(const ShapeRow& row, const std::vector<RunRecord>& records,
                       const std::function<bool(const std::string& text)>& write) const {
  // The lines given to write at a time.
  constexpr std::size_t Piece = 4096;
  const Json shape = ShapeObject(settings_, row);
  Json identity{{"record", "run"}};
  for (const auto key : CellKeysOf(settings_)) {
    identity[std::string(key.Run)] = shape[std::string(key.Shape)];
  }
  const bool attack = row.Batch.Attack != nullptr;
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RunRecord& record = records[i];
    const std::int64_t run = row.Batch.First + static_cast<std::int64_t>(i);
    Json line = identity;
    line["run"] = run;
    SetExactly(line, "run_seed", RunSeed(row.Batch.Seed, run));
    line["steps"] = record.IterationCount;
    line["success"] = record.Succeeded;
    line["agreeing_steps"] = record.AgreeingSteps;
    line["attack_success"] = Nullable(attack, record.AttackSucceeded);
    line["best_overlap"] = record.BestOverlap > NoOverlap ? Json(UnsignedZero(record.BestOverlap)) : Json(nullptr);
    out += Dump(line) + '\n';
    if ((i + 1) % Piece == 0 || i + 1 == records.size()) {
      if (!write(out)) {
        return false;
      }
      out.clear();
    }
  }
  return true;
}

std::string RunsWriter::Finish(const ReportEnding& ending) const {
  Json end{{"record", "end"}};
  end.update(EndingFields(ending));
  return Dump(end) + '\n';
}

std::string ShellWord(std::string_view argument) {
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-+=.,/:@%").find(static_cast<char>(c)) != std::string_view::npos;
  };
  const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  if (!argument.empty() && std::all_of(argument.begin(), argument.end(), plain)) {
    return std::string(argument);
  }
  const bool escaped = std::any_of(argument.begin(), argument.end(), control);
  std::string word = escaped ? "$'" : "'";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      word += escaped ? "\\'" : "'\\''";
    } else if (escaped && c == '\\') {
      word += "\\\\";
    } else if (escaped && control(byte)) {
      static constexpr char Hex[] = "0123456789abcdef";
      word += "\\x";
      word += Hex[byte >> 4];
      word += Hex[byte & 0xF];
    } else {
      word += c;
    }
  }
  return word + "'";
}

Provenance ProvenanceOf(const std::vector<std::string>& arguments, std::int64_t unixSeconds) {
  Provenance origin;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      origin.CommandLine += ' ';
    }
    origin.CommandLine += ShellWord(arguments[i]);
  }
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&time, &utc) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  origin.StartedAt = text;
  std::error_code error;
  origin.WorkingDirectory = std::filesystem::current_path(error).string();
  char host[HOST_NAME_MAX + 1] = "";
  if (gethostname(host, sizeof host) == 0) {
    host[HOST_NAME_MAX] = '\0';
    origin.Host = host;
  }
  return origin;
}

} // namespace quorvan::lab
