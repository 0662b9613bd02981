/*
 * Writes the report as a plain text table, with lines for the fits. The constructor settles the
 * columns and their widths from the bounds of the grid, before there is a row to measure, and
 * Start and Shape both go by them, so that each title stands over its figures. Fits given to
 * Series become lines through FitText as they come; Finish adds those left and, for a stopped
 * request, how far it got. The settings are held by reference and must outlive the writer.
 */
#include <algorithm>

#include "attack.h"
#include "batch.h"
#include "columns.h"
#include "report_header.h"
#include "report_records.h"
#include "report_text.h"
#include "report_writers.h"

namespace quorvan::lab {

namespace {

using Json = OrderedJson;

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
  // A series without an attack has no attackers to name, even when their number is swept.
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
    // Without a limit of its own the series is named by the formula, not a number, since L changes
    // along the series.
    text += " max_steps=" + (b.MaxSteps > 0 ? std::to_string(b.MaxSteps) : std::string("L^4*K*N"));
  }
  return text;
}

// What the output was made on: the processes and threads of a request on
// this host's CPUs, or the parts of a merge, whose records each say their own.
std::string RanOn(const LabSettings& settings) {
  const auto& batch = settings.Batch;
  // For a merge the processes and threads are left out, and this returns with the line already
  // ended.
  if (const std::size_t parts = settings.Origin.Parts.size(); parts > 0) {
    return ", merged from " + std::to_string(parts) + (parts == 1 ? " part\n" : " parts\n");
  }
  // 4 processes of 2 threads on 8 CPUs give ", 4 processes x 2 threads on 8 CPUs"; a single
  // process gives ", 2 threads on 8 CPUs", and a CPU count of 0 drops the last part.
  std::string out = batch.Processes > 1 ? ", " + std::to_string(batch.Processes) + " processes x" : ",";
  out += " " + std::to_string(batch.Threads) + (batch.Threads == 1 ? " thread" : " threads");
  return out + (batch.Cpus > 0 ? " on " + std::to_string(batch.Cpus) + (batch.Cpus == 1 ? " CPU\n" : " CPUs\n") : "\n");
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
  // Made before the fit is tested, as a missing fit tells its range too, unless HighL is 0 and
  // there is no range to tell.
  const std::string through =
      "; " + std::to_string(q.Points) + " values of L from " + Fixed(q.LowL, 0) + " to " + Fixed(q.HighL, 0);
  if (!FitValid(record)) {
    return line + ": no fit, " + std::string(FitMissing(record)) + (q.HighL > 0 ? through : "") + "\n";
  }
  line += power ? ", a = " + EstimateText(series.Steps.A) + ", b = " + EstimateText(series.Steps.B)
                : ", y = " + EstimateText(series.Broken.Y) + ", L0 = " + EstimateText(series.Broken.L0);
  line += through;
  // With no degrees of freedom left, chi2 says nothing about the match and is left out; the scale
  // of the errors is told just when it is above 1.
  if (q.Dof > 0) {
    line += ", chi2 " + Fixed(q.ChiSquare, 2) + " on " + std::to_string(q.Dof) + " dof";
    if (q.ErrorScale > 1) {
      line += ", errors x" + Fixed(q.ErrorScale, 2);
    }
  }
  return line + "\n";
}

class TableWriter final : public RecordWriter {
public:
  explicit TableWriter(const LabSettings& settings) : RecordWriter(settings) {
    const GridBounds bounds = BoundsOf(settings);
    const auto columns = Columns();
    const auto widthOf = [&](std::size_t i) {
      // The title counts as well, so that a column of short figures is still as wide as its
      // heading.
      return std::max(columns[i].Title.size(), SpanWidth(columns[i], bounds));
    };
    // Columns named in the settings are taken in the order given, without regard to the line's
    // width or to whether they apply; the ranking below is then skipped.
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
    // Stable, so that columns of equal rank are tried in output order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](std::size_t a, std::size_t b) { return columns[a].Rank < columns[b].Rank; });
    std::size_t line = 0;
    for (const std::size_t i : ranked) {
      // A column too wide is passed over, not the end of the search: with 10 characters left, one
      // of width 9 needs 11 with its gap and is skipped, while a later one of width 8 fits
      // exactly.
      if (line + Gap + widthOf(i) <= TableWidth) {
        line += Gap + widthOf(i);
        shown_.push_back({i, widthOf(i)});
      }
    }
    std::sort(shown_.begin(), shown_.end(), [](const Shown& a, const Shown& b) { return a.Index < b.Index; });
  }

  std::string Start() override {
    const auto& batch = settings_.Batch;
    // The last run is included: First 100 with 50 runs reads "100..149".
    std::string out = ProvenanceLine(settings_, false) + "seed " + std::to_string(batch.Seed) + ", runs " +
                      std::to_string(batch.First) + ".." + std::to_string(batch.First + batch.Runs - 1);
    // Each choice the grid sweeps is named by its list; the table's columns tell its rows apart.
    const auto list = [](const auto& values, const auto& text) {
      std::string joined;
      for (const auto& value : values) {
        joined += joined.empty() ? "" : ",";
        joined += text(value);
      }
      return joined;
    };
    out += Swept(settings_, Sweeps::Rule)
               ? ", rules " + list(settings_.Rules, [](tLearningRule r) { return std::string(RuleName(r)); })
               : ", rule " + std::string(RuleName(batch.Rule));
    // The shared number of attackers, or the list of them when the grid has one; used below for a
    // single attack and for a list.
    const auto attackers = settings_.AttackerCounts.empty()
                               ? std::to_string(batch.Attackers)
                               : list(settings_.AttackerCounts, [](std::int32_t m) { return std::to_string(m); });
    if (Swept(settings_, Sweeps::Attack)) {
      out += ", attacks " + list(AttackItems(settings_, false), [](const Json& a) { return a.get<std::string>(); });
      // " xM" for the attacks that take --attackers, not their own.
      bool listed = false;
      for (std::size_t i = 0; i < settings_.Attacks.size(); ++i) {
        // An attack takes the shared number when AttackersOf has no entry for it or a 0; the entry
        // for no attack does not count. When each attack has its own number, the shared one would
        // mislead and is left out.
        listed = listed || (settings_.Attacks[i] != nullptr &&
                            (i >= settings_.AttackersOf.size() || settings_.AttackersOf[i] == 0));
      }
      out += listed ? " x" + attackers : "";
    } else if (batch.Attack == nullptr) {
      out += ", no attack";
    } else {
      out += ", attack " + std::string(batch.Attack->Name) + " x" + attackers;
    }
    // The default schedule goes unsaid, so its absence from the line means the default.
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
    // A list takes the place of the batch's own choice. One that holds nothing but random inputs
    // is not mentioned, just as random inputs without a list are not.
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
    out += RanOn(settings_);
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
      // OfShape is called without asking whether the column has one, so each column shown, named
      // or ranked, must be one that shapes fill.
      std::string text = TableText(column.OfShape(settings_, row), column);
      if (column.TableInterval && text != "-") {
        // The column holds the low end and the next one in Columns() the high end, so the two must
        // stay neighbours there. A low end without a figure stays a lone "-".
        const Column& high = columns[index + 1];
        text = "[" + text + ", " + TableText(high.OfShape(settings_, row), high) + "]";
      }
      line += Aligned(text, width);
    }
    // The mark goes after the last column, outside the widths, so a row cut short still lines up
    // with the others.
    return line + (row.Complete ? "\n" : "  partial\n");
  }

  std::string Finish(const ReportEnding& ending) override {
    // With all fits written and the request complete, this gives an empty text; the count of
    // shapes follows just when it was stopped.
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
    // "12" in a width of 5 gets 2 + 3 = 5 spaces, 7 characters in all; a text of 6 gets the gap
    // alone and pushes the rest of its line to the right.
    return std::string(Gap + (text.size() < width ? width - text.size() : 0), ' ') + text;
  }

  // The width the figures of a column may need, worked out from the request since rows are written
  // as they come and cannot be measured first. Span::None gives 0, which leaves the width to the
  // title, except for the brackets of an interval.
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
      // Goes over the names of all rules, not those requested, so the column is equally wide in
      // each report; the attacks below are treated alike.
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
      // The largest number in the list is the widest; the test for an empty list must come first,
      // as there would be no element to read.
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
      // Two more than the whole steps, for a point and one decimal: 12345 steps need 5 + 2 = 7.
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
    // Two figures with brackets, comma and space: a percentage of width 6 gives 2 * 6 + 4 = 16,
    // the length of "[100.00, 100.00]".
    return column.TableInterval ? 2 * width + 4 : width;
  }

  std::vector<Shown> shown_;
};

} // namespace

std::unique_ptr<ReportWriter> MakeTableWriter(const LabSettings& settings) {
  return std::make_unique<TableWriter>(settings);
}

} // namespace quorvan::lab
