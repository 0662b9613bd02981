#include "columns.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "attack.h"

namespace quorvan::lab {

namespace {

using S = const LabSettings&;
using R = const ShapeRow&;
using F = const FitRecord&;

Cell Count(std::int64_t value) noexcept { return value; }

// A figure of the steps of the successful runs; nothing when no run succeeded.
Cell OfSteps(R row, double value) noexcept { return row.Summary.Successes > 0 ? Cell(value) : Cell(); }
Cell OfSteps(R row, std::int64_t value) noexcept { return row.Summary.Successes > 0 ? Cell(value) : Cell(); }
// A figure of the steps' ranks, which only the steps of every run give.
Cell OfRank(R row, Cell value) noexcept { return row.Summary.RanksExact ? value : Cell(); }

using B = const BatchSettings&;

// A figure of the attack; nothing when the row's batch has none.
Cell OfAttack(B batch, Cell value) noexcept { return batch.Attack != nullptr ? value : Cell(); }

Cell AttackCell(B batch) noexcept { return OfAttack(batch, AttackName(batch.Attack)); }
Cell AttackersCell(B batch) noexcept { return OfAttack(batch, Count(batch.Attackers)); }
Cell RuleCell(B batch) noexcept { return RuleName(batch.Rule); }
Cell QueriesCell(B batch) noexcept { return batch.Queries ? Cell(batch.QueryField) : Cell(); }
Cell QueriesFromCell(B batch) noexcept {
  constexpr std::string_view Names[] = {"fixed", "per_L", "auto"};
  return batch.Queries ? Cell(Names[static_cast<int>(batch.QueryFrom)]) : Cell();
}
Cell MaxStepsCell(B batch) noexcept { return batch.MaxSteps > 0 ? Count(batch.MaxSteps) : Cell(); }
// The vote's schedule, of an attack that votes only.
Cell OfMajority(B batch, std::int64_t VoteSchedule::*part) noexcept {
  return batch.Attack != nullptr && batch.Attack->MakeVoting != nullptr ? Count(batch.Majority.*part) : Cell();
}
Cell SuccessCell(B batch) noexcept { return OfAttack(batch, SuccessName(batch.Success.Kind)); }
Cell SuccessOverlapCell(B batch) noexcept {
  return batch.Success.Kind == SuccessKind::Exact ? Cell() : OfAttack(batch, batch.Success.Least);
}
Cell SeedCell(S settings) noexcept { return settings.Batch.Seed; }
Cell FirstCell(S settings) noexcept { return Count(settings.Batch.First); }

// Whether the fit was made, with or without degrees of freedom.
bool Made(F f) noexcept { return f.Kind == FitKind::StepsPowerLaw ? f.Series->Steps.Valid : f.Series->Broken.Valid; }

// A figure of a fit with parameters; nothing for one without.
Cell OfValid(F f, Cell value) noexcept { return FitValid(f) ? value : Cell(); }
Cell OfQuality(F f, double FitQuality::*figure) noexcept { return OfValid(f, QualityOf(f).*figure); }
// A figure of the cells a fit was made through, with or without degrees of freedom.
Cell OfMade(F f, Cell value) noexcept { return Made(f) ? value : Cell(); }
Cell OfL(F f, double FitQuality::*end) noexcept {
  return OfMade(f, Count(static_cast<std::int64_t>(std::lround(QualityOf(f).*end))));
}
// A fit's H: that of its series when it has one H, else none (queries_from
// says how each shape's H was found).
Cell FitQueriesCell(B batch) noexcept { return batch.QueryFrom == QueryPick::Fixed ? QueriesCell(batch) : Cell(); }

// A parameter of the power law or of the exponential; nothing in the other kind's records.
Cell OfPowerLaw(F f, Estimate PowerLawFit::*parameter, double Estimate::*part) noexcept {
  return f.Kind == FitKind::StepsPowerLaw ? OfValid(f, f.Series->Steps.*parameter.*part) : Cell();
}
Cell OfExponential(F f, Estimate ExponentialFit::*parameter, double Estimate::*part) noexcept {
  return f.Kind == FitKind::AttackExponential ? OfValid(f, f.Series->Broken.*parameter.*part) : Cell();
}

constexpr std::array Table{
    Column{"record", "", [](S, R) -> Cell { return std::string_view("shape"); },
           [](S, F) -> Cell { return std::string_view("fit"); }},
    Column{"K", "K", [](S, R r) { return Count(r.Shape.K); }, [](S, F f) { return Count(f.Series->K); }, 0, 0, false,
           false, Span::K, 1},
    Column{"N", "N", [](S, R r) { return Count(r.Shape.N); }, [](S, F f) { return Count(f.Series->N); }, 0, 0, false,
           false, Span::N, 1},
    Column{"L", "L", [](S, R r) { return Count(r.Shape.L); }, nullptr, 0, 0, false, false, Span::L, 1},
    Column{"rule",
           "rule",
           [](S, R r) { return RuleCell(r.Batch); },
           [](S, F f) { return RuleCell(RecordBatch(f)); },
           0,
           0,
           false,
           false,
           Span::Rule,
           1,
           false,
           {},
           Sweeps::Rule},
    Column{"attack",
           "attack",
           [](S, R r) { return AttackCell(r.Batch); },
           [](S, F f) { return AttackCell(RecordBatch(f)); },
           0,
           0,
           false,
           false,
           Span::Attack,
           1,
           false,
           {},
           Sweeps::Attack},
    Column{"attackers",
           "M",
           [](S, R r) { return AttackersCell(r.Batch); },
           [](S, F f) { return AttackersCell(RecordBatch(f)); },
           0,
           0,
           false,
           false,
           Span::Attackers,
           1,
           false,
           {},
           Sweeps::Attackers},
    Column{"queries",
           "H",
           [](S, R r) { return QueriesCell(r.Batch); },
           [](S, F f) { return FitQueriesCell(RecordBatch(f)); },
           ExactDecimals,
           2,
           false,
           false,
           Span::Field,
           1,
           false,
           {},
           Sweeps::Queries},
    Column{"max_steps",
           "max steps",
           [](S, R r) { return MaxStepsCell(r.Batch); },
           [](S, F f) { return MaxStepsCell(RecordBatch(f)); },
           0,
           0,
           false,
           false,
           Span::Steps,
           1,
           false,
           {},
           Sweeps::StepLimit},
    Column{"seed", "", [](S s, R) { return SeedCell(s); }, [](S s, F) { return SeedCell(s); }},
    Column{"first", "", [](S s, R) { return FirstCell(s); }, [](S s, F) { return FirstCell(s); }},
    Column{"runs", "runs", [](S, R r) { return Count(r.Summary.Runs); }, nullptr, 0, 0, false, false, Span::Runs, 2},
    Column{"complete", "", [](S, R r) -> Cell { return r.Complete; }},
    Column{"successes", "synced", [](S, R r) { return Count(r.Summary.Successes); }, nullptr, 0, 0, false, false,
           Span::Runs, 14},
    Column{"limit_hits", "at limit", [](S, R r) { return Count(LimitHits(r.Summary)); }, nullptr, 0, 0, false, false,
           Span::Runs, 18},
    Column{"success_rate", "rate %", [](S, R r) -> Cell { return r.Summary.SuccessRate; }, nullptr, 6, 2, true, false,
           Span::Percent, 3},
    Column{"success_rate_low", "95% interval", [](S, R r) -> Cell { return r.Summary.SuccessInterval.Low; }, nullptr, 6,
           2, true, true, Span::Percent, 15, false, "success_interval"},
    Column{"success_rate_high", "", [](S, R r) -> Cell { return r.Summary.SuccessInterval.High; }, nullptr, 6, 2, true},
    Column{"steps_mean", "steps mean", [](S, R r) { return OfSteps(r, r.Summary.StepsMean); }, nullptr, 3, 1, false,
           false, Span::StepsReal, 4},
    Column{"steps_sd", "sd", [](S, R r) { return OfSteps(r, r.Summary.StepsSd); }, nullptr, 3, 1, false, false,
           Span::StepsReal, 7},
    Column{"steps_median", "median", [](S, R r) { return OfRank(r, OfSteps(r, r.Summary.StepsMedian)); }, nullptr, 1, 1,
           false, false, Span::StepsReal, 8},
    Column{"steps_p90", "p90", [](S, R r) { return OfRank(r, OfSteps(r, r.Summary.StepsP90)); }, nullptr, 0, 0, false,
           false, Span::Steps, 9},
    Column{"steps_max", "max", [](S, R r) { return OfSteps(r, r.Summary.StepsMax); }, nullptr, 0, 0, false, false,
           Span::Steps, 10},
    Column{"agreeing_mean", "agreeing", [](S, R r) -> Cell { return r.Summary.AgreeingMean; }, nullptr, 3, 1, false,
           false, Span::StepsReal, 13},
    Column{"data_kbit_mean", "data kbit", [](S, R r) -> Cell { return r.Summary.DataKbMean; }, nullptr, 3, 1, false,
           false, Span::DataKbReal, 12},
    Column{"attack_successes", "broken", [](S, R r) { return OfAttack(r.Batch, Count(r.Summary.AttackSuccesses)); },
           nullptr, 0, 0, false, false, Span::Runs, 16, true},
    Column{"attack_success_rate", "attack %", [](S, R r) { return OfAttack(r.Batch, r.Summary.AttackSuccessRate); },
           nullptr, 6, 2, true, false, Span::Percent, 5, true},
    Column{"attack_success_rate_low", "95% interval",
           [](S, R r) { return OfAttack(r.Batch, r.Summary.AttackInterval.Low); }, nullptr, 6, 2, true, true,
           Span::Percent, 6, true, "attack_interval"},
    Column{"attack_success_rate_high", "", [](S, R r) { return OfAttack(r.Batch, r.Summary.AttackInterval.High); },
           nullptr, 6, 2, true},
    Column{"wall_s", "wall s", [](S, R r) { return r.WallSeconds ? Cell(*r.WallSeconds) : Cell(); }, nullptr, 3, 3,
           false, false, Span::Seconds, 11},
    Column{"runs_per_s", "runs/s",
           [](S, R r) -> Cell {
             return !r.WallSeconds       ? Cell()
                    : *r.WallSeconds > 0 ? static_cast<double>(r.Summary.Runs) / *r.WallSeconds
                                         : 0.0;
           },
           nullptr, 1, 0, false, false, Span::PerSecond, 17},
    Column{"fit", "", nullptr, [](S, F f) -> Cell { return FitName(f.Kind); }},
    Column{"fit_reason", "", nullptr, [](S, F f) -> Cell { return FitValid(f) ? Cell() : Cell(FitMissing(f)); }},
    Column{"fit_points", "", nullptr, [](S, F f) { return Count(QualityOf(f).Points); }},
    Column{"fit_L_low", "", nullptr, [](S, F f) { return OfL(f, &FitQuality::LowL); }},
    Column{"fit_L_high", "", nullptr, [](S, F f) { return OfL(f, &FitQuality::HighL); }},
    Column{"fit_a", "", nullptr, [](S, F f) { return OfPowerLaw(f, &PowerLawFit::A, &Estimate::Value); }, 6},
    Column{"fit_a_se", "", nullptr, [](S, F f) { return OfPowerLaw(f, &PowerLawFit::A, &Estimate::Error); }, 6},
    Column{"fit_b", "", nullptr, [](S, F f) { return OfPowerLaw(f, &PowerLawFit::B, &Estimate::Value); }, 6},
    Column{"fit_b_se", "", nullptr, [](S, F f) { return OfPowerLaw(f, &PowerLawFit::B, &Estimate::Error); }, 6},
    Column{"fit_y", "", nullptr, [](S, F f) { return OfExponential(f, &ExponentialFit::Y, &Estimate::Value); }, 6},
    Column{"fit_y_se", "", nullptr, [](S, F f) { return OfExponential(f, &ExponentialFit::Y, &Estimate::Error); }, 6},
    Column{"fit_L0", "", nullptr, [](S, F f) { return OfExponential(f, &ExponentialFit::L0, &Estimate::Value); }, 6},
    Column{"fit_L0_se", "", nullptr, [](S, F f) { return OfExponential(f, &ExponentialFit::L0, &Estimate::Error); }, 6},
    Column{"fit_chi2", "", nullptr, [](S, F f) { return OfQuality(f, &FitQuality::ChiSquare); }, 6},
    Column{"fit_dof", "", nullptr, [](S, F f) { return OfMade(f, Count(QualityOf(f).Dof)); }},
    Column{"fit_error_scale", "", nullptr, [](S, F f) { return OfQuality(f, &FitQuality::ErrorScale); }, 6},
    Column{"queries_from", "", [](S, R r) { return QueriesFromCell(r.Batch); },
           [](S, F f) { return QueriesFromCell(RecordBatch(f)); }},
    Column{"majority_start", "", [](S, R r) { return OfMajority(r.Batch, &VoteSchedule::Start); },
           [](S, F f) { return OfMajority(RecordBatch(f), &VoteSchedule::Start); }},
    Column{"majority_period", "", [](S, R r) { return OfMajority(r.Batch, &VoteSchedule::Period); },
           [](S, F f) { return OfMajority(RecordBatch(f), &VoteSchedule::Period); }},
    Column{"success", "", [](S, R r) { return SuccessCell(r.Batch); },
           [](S, F f) { return SuccessCell(RecordBatch(f)); }},
    Column{"success_overlap", "", [](S, R r) { return SuccessOverlapCell(r.Batch); },
           [](S, F f) { return SuccessOverlapCell(RecordBatch(f)); }, ExactDecimals},
};

} // namespace

std::span<const Column> Columns() noexcept { return Table; }

bool Swept(const LabSettings& settings, Sweeps choice) noexcept {
  switch (choice) {
  case Sweeps::None:
    return true;
  case Sweeps::Rule:
    return settings.Rules.size() > 1;
  case Sweeps::Attack:
    return settings.Attacks.size() > 1;
  case Sweeps::Attackers:
    return settings.AttackerCounts.size() > 1 ||
           std::any_of(settings.AttackersOf.begin(), settings.AttackersOf.end(), [](std::int32_t m) { return m > 0; });
  case Sweeps::Queries:
    // An H found per L or per shape differs from row to row.
    return settings.Queries.size() > 1 || std::any_of(settings.Queries.begin(), settings.Queries.end(),
                                                      [](const QueryChoice& q) { return q.Pick != QueryPick::Fixed; });
  case Sweeps::StepLimit:
    return settings.StepLimits.size() > 1;
  }
  return true;
}

bool Applies(const Column& column, const LabSettings& settings) noexcept {
  return !column.Title.empty() && (!column.AttackOnly || HasAttack(settings)) && Swept(settings, column.Sweep);
}

std::vector<std::string_view> TableColumnNames() {
  std::vector<std::string_view> names;
  for (const auto& column : Table) {
    if (!column.Title.empty()) {
      names.push_back(column.TableName());
    }
  }
  return names;
}

std::size_t TableColumnIndex(std::string_view name) noexcept {
  std::size_t i = 0;
  while (i < Table.size() && (Table[i].Title.empty() || Table[i].TableName() != name)) {
    ++i;
  }
  return i;
}

namespace {

// Whether two series differ only in their attack and have the same steps.
bool SameSteps(const SeriesFit& a, const SeriesFit& b) noexcept {
  const auto unattacked = [](BatchSettings batch) {
    batch.Attack = nullptr;
    batch.Attackers = 1;
    batch.Majority = {};
    batch.Success = {};
    return batch;
  };
  const auto same = [](const Estimate& x, const Estimate& y) { return x.Value == y.Value && x.Error == y.Error; };
  const PowerLawFit &x = a.Steps, &y = b.Steps;
  return a.K == b.K && a.N == b.N && SameSeries(unattacked(a.Batch), unattacked(b.Batch)) && x.Valid == y.Valid &&
         x.Missing == y.Missing && same(x.A, y.A) && same(x.B, y.B) && x.Quality.Points == y.Quality.Points &&
         x.Quality.LowL == y.Quality.LowL && x.Quality.HighL == y.Quality.HighL &&
         x.Quality.ChiSquare == y.Quality.ChiSquare;
}

} // namespace

std::vector<FitRecord> FitRecords(const LabSettings& settings, const std::vector<SeriesFit>& fits) {
  const bool eachAttack = Swept(settings, Sweeps::Attack) || Swept(settings, Sweeps::Attackers);
  std::vector<FitRecord> records;
  for (auto series = fits.begin(); series != fits.end(); ++series) {
    const auto same = [&series](const SeriesFit& other) { return SameSteps(*series, other); };
    if (std::none_of(fits.begin(), series, same)) {
      records.push_back({&*series, FitKind::StepsPowerLaw, eachAttack});
    }
    if (series->Batch.Attack != nullptr) {
      records.push_back({&*series, FitKind::AttackExponential});
    }
  }
  return records;
}

BatchSettings RecordBatch(const FitRecord& record) noexcept {
  BatchSettings batch = record.Series->Batch;
  if (record.EachAttack) {
    batch.Attack = nullptr;
    batch.Attackers = 1;
  }
  return batch;
}

bool FitValid(const FitRecord& record) noexcept { return Made(record) && QualityOf(record).Dof > 0; }

std::string_view FitMissing(const FitRecord& record) noexcept {
  if (Made(record)) {
    return FitValid(record) ? std::string_view() : ZeroDofReason;
  }
  return record.Kind == FitKind::StepsPowerLaw ? record.Series->Steps.Missing : record.Series->Broken.Missing;
}

const FitQuality& QualityOf(const FitRecord& record) noexcept {
  return record.Kind == FitKind::StepsPowerLaw ? record.Series->Steps.Quality : record.Series->Broken.Quality;
}

std::string_view FitName(FitKind kind) noexcept {
  return kind == FitKind::StepsPowerLaw ? "steps_mean_power_law_over_L" : "attack_success_exponential_over_L";
}

} // namespace quorvan::lab
