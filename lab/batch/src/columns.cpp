/*
 * Describes each column of the lab's output once, in a constexpr table that serves to write a
 * cell, read it back from a saved shape record and pool it over several rows. The writing
 * callbacks return an empty cell where a figure does not apply. The Read and Pool callbacks fill a
 * row's summary step by step and lean on what earlier columns left there, so they have to run in
 * table order. The functions after the table choose columns for a request and turn fitted series
 * into the fit records that the OfFit callbacks take.
 */
#include "columns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "attack.h"
#include "record_fields.h"

namespace quorvan::lab {

namespace {

using S = const LabSettings&;
using R = const ShapeRow&;
using F = const FitRecord&;

Cell Count(std::int64_t value) noexcept { return value; }

// A figure of the steps of the successful runs; nothing when no run succeeded.
Cell OfSteps(R row, double value) noexcept { return row.Summary.Successes > 0 ? Cell(value) : Cell(); }
// The integer overload keeps a whole number of steps an integer in its cell instead of turning it
// into a real.
Cell OfSteps(R row, std::int64_t value) noexcept { return row.Summary.Successes > 0 ? Cell(value) : Cell(); }
// A figure of the steps' ranks, which only the steps of every run give.
Cell OfRank(R row, Cell value) noexcept { return row.Summary.RanksExact ? value : Cell(); }

using B = const BatchSettings&;

// A figure of the attack; nothing when the row's batch has none.
Cell OfAttack(B batch, Cell value) noexcept { return batch.Attack != nullptr ? value : Cell(); }

// The name is looked up before OfAttack tests the pointer, so AttackName has to accept a null
// attack.
Cell AttackCell(B batch) noexcept { return OfAttack(batch, AttackName(batch.Attack)); }
Cell AttackersCell(B batch) noexcept { return OfAttack(batch, Count(batch.Attackers)); }
Cell RuleCell(B batch) noexcept { return RuleName(batch.Rule); }
// A batch with queries at H = 0 still writes 0; the empty cell is kept for batches without
// queries.
Cell QueriesCell(B batch) noexcept { return batch.Queries ? Cell(batch.QueryField) : Cell(); }
Cell QueriesFromCell(B batch) noexcept {
  // Indexed by the numeric value of QueryPick, so the names must stand in the order of its
  // enumerators, and a new enumerator needs a name here too.
  constexpr std::string_view Names[] = {"fixed", "per_L", "auto"};
  return batch.Queries ? Cell(Names[static_cast<int>(batch.QueryFrom)]) : Cell();
}
// How the queries are made, of a batch with queries.
Cell ConstructionCell(B batch) noexcept {
  return batch.Queries ? Cell(NameOf(ConstructionNames, batch.UniformQueries)) : Cell();
}
// A limit of zero or less is written as nothing, not as a number.
Cell MaxStepsCell(B batch) noexcept { return batch.MaxSteps > 0 ? Count(batch.MaxSteps) : Cell(); }
// The vote's schedule, of an attack that votes only.
Cell OfMajority(B batch, std::int64_t VoteSchedule::*part) noexcept {
  // The pointer to member picks Start or Period, so both columns share one test. Attack is checked
  // first because MakeVoting is read through it.
  return batch.Attack != nullptr && batch.Attack->MakeVoting != nullptr ? Count(batch.Majority.*part) : Cell();
}
Cell SuccessCell(B batch) noexcept { return OfAttack(batch, SuccessName(batch.Success.Kind)); }
Cell SuccessOverlapCell(B batch) noexcept {
  // The least overlap means something only for a criterion other than Exact, and then only with an
  // attack, so both tests must pass before a number is written.
  return batch.Success.Kind == SuccessKind::Exact ? Cell() : OfAttack(batch, batch.Success.Least);
}
Cell SeedCell(S settings) noexcept { return settings.Batch.Seed; }
Cell FirstCell(S settings) noexcept { return Count(settings.Batch.First); }

// Whether the fit was made, with or without degrees of freedom.
bool Made(F f) noexcept { return f.Kind == FitKind::StepsPowerLaw ? f.Series->Steps.Valid : f.Series->Broken.Valid; }

// A figure of a fit with parameters; nothing for one without.
Cell OfValid(F f, Cell value) noexcept { return FitValid(f) ? value : Cell(); }
// Goes through OfValid, so a fit with zero degrees of freedom leaves its chi square and error
// scale empty although OfMade still shows its range of L.
Cell OfQuality(F f, double FitQuality::*figure) noexcept { return OfValid(f, QualityOf(f).*figure); }
// A figure of the cells a fit was made through, with or without degrees of freedom.
Cell OfMade(F f, Cell value) noexcept { return Made(f) ? value : Cell(); }
Cell OfL(F f, double FitQuality::*end) noexcept {
  // The quality holds the ends of L as reals. Rounding to the nearest integer, where a plain cast
  // would truncate, keeps an end such as 31.999999 at 32.
  return OfMade(f, Count(static_cast<std::int64_t>(std::lround(QualityOf(f).*end))));
}
// A fit's H: that of its series when it has one H, else none (queries_from
// says how each shape's H was found).
Cell FitQueriesCell(B batch) noexcept { return batch.QueryFrom == QueryPick::Fixed ? QueriesCell(batch) : Cell(); }

// A parameter of the power law or of the exponential; nothing in the other kind's records.
Cell OfPowerLaw(F f, Estimate PowerLawFit::*parameter, double Estimate::*part) noexcept {
  // A series carries both fits, so the kind must be tested first or an exponential's record would
  // show the power law's parameters. The two pointers to member pick the parameter, then its value
  // or its error.
  return f.Kind == FitKind::StepsPowerLaw ? OfValid(f, f.Series->Steps.*parameter.*part) : Cell();
}
Cell OfExponential(F f, Estimate ExponentialFit::*parameter, double Estimate::*part) noexcept {
  return f.Kind == FitKind::AttackExponential ? OfValid(f, f.Series->Broken.*parameter.*part) : Cell();
}

// Reading a figure back from a saved shape record, and pooling it.

using V = SavedShape&;
using P = std::span<const ShapeRow>;
using W = ShapeRow&;

// The largest finite double, for times and speeds that have no upper bound of their own; an
// infinity still lies above it.
constexpr double Unbounded = std::numeric_limits<double>::max();
// How far a saved interval's ends may be from those its counts give.
constexpr double IntervalRounding = 1e-9;

// A rate of a row as its counts give it: exact, as the writer divides them.
void ReadRate(V v, const char* key, std::int64_t count, double BatchSummary::*rate) {
  BatchSummary& s = v.Row.Summary;
  // Without runs there is nothing to divide by. The saved field is then left unread and the rate
  // keeps the value it had.
  if (s.Runs == 0) {
    return;
  }
  // With 3 successes in 8 runs this is 0.375, and a saved 0.37 is a fault. No tolerance is needed
  // as long as the writer makes the same division and the number is saved in full.
  const double want = static_cast<double>(count) / static_cast<double>(s.Runs);
  // Problem is asked after the read, so a field that already failed, or an earlier failure in the
  // record, does not bring a second message about the value.
  if (const double got = v.Fields.Real(key, 0.0, 1.0); !v.Fields.Problem() && got != want) {
    v.Fields.Fault(key, std::to_string(got) + " is not " + std::to_string(count) + "/" + std::to_string(s.Runs));
  }
  // The row takes the rate from its counts whatever was read, so the two agree in the summary even
  // after a fault.
  s.*rate = want;
}

// The ends of a rate's 95% interval: the low end read first, then the high
// end, and both checked against the interval the counts give, to rounding.
void ReadLow(V v, const char* key, Interval BatchSummary::*interval) {
  // The low end is only parked in the summary until ReadHigh picks it up, which is why the low
  // column has to stand before the high one in the table.
  if (v.Row.Summary.Runs > 0) {
    (v.Row.Summary.*interval).Low = v.Fields.Real(key, 0.0, 1.0);
  }
}
// Takes the rate's bare key, such as success_rate, and adds the endings itself, since its fault
// has to name both ends.
void ReadHigh(V v, const std::string& rate, std::int64_t count, Interval BatchSummary::*interval) {
  BatchSummary& s = v.Row.Summary;
  if (s.Runs == 0) {
    return;
  }
  // For 5 successes in 10 runs the interval is about 0.237 to 0.763, so a saved low end of 0.24 is
  // off by far more than the rounding allowed and is a fault.
  const Interval want = WilsonInterval(count, s.Runs);
  const Interval got{(s.*interval).Low, v.Fields.Real(rate + "_high", 0.0, 1.0)};
  if (!v.Fields.Problem() &&
      (std::abs(got.Low - want.Low) > IntervalRounding || std::abs(got.High - want.High) > IntervalRounding)) {
    v.Fields.Fault(rate + "_low", "and " + rate + "_high are not the 95% interval of " + std::to_string(count) + "/" +
                                      std::to_string(s.Runs));
  }
  // Replaces both ends that were read, so the rounding of the saved numbers goes no further into
  // the summary.
  s.*interval = want;
}

// Whether a figure of the successful runs' steps is there to read: in a row
// without a run that synchronised it must be null.
bool StepsGiven(V v, const char* key) {
  // Successes must have been read by now, which holds because its column stands before those of
  // the steps. False tells the caller to leave the figure as it is.
  if (v.Row.Summary.Successes > 0) {
    return true;
  }
  v.Fields.Null(key, "in a row without a run that synchronised");
  return false;
}

// Whether a figure of the attack is there to read: in a row without an
// attack it must be null; a row of no runs has none to check.
bool AttackGiven(V v, const char* key) {
  if (v.Row.Summary.Runs == 0) {
    return false;
  }
  // No Read step sets the row's batch, its shape, its Complete flag or the step limit, so the
  // caller must have filled these before the first column is read.
  if (v.Row.Batch.Attack != nullptr) {
    return true;
  }
  v.Fields.Null(key, "in a row without an attack");
  return false;
}

// The median and the 90th percentile of the steps, bounded by `most`:
// the step limit as each is read, the largest steps once those are.
std::optional<double> ReadMedian(V v, double most) { return v.Fields.RealOrNull("steps_median", 1.0, most); }
std::optional<std::int64_t> ReadP90(V v, std::int64_t most) { return v.Fields.CountOrNull("steps_p90", 1, most); }

// The largest steps, and the figures read before them that they bound.
void ReadStepsMax(V v) {
  BatchSummary& s = v.Row.Summary;
  s.StepsMax = v.Fields.Count("steps_max", 1, v.StepLimit);
  // Read a second time only for the tighter bound, so the results are dropped. With a step limit
  // of 1000 and a steps_max of 900, a median of 950 passes the first read and is caught here.
  ReadMedian(v, static_cast<double>(s.StepsMax));
  ReadP90(v, s.StepsMax);
  // When all successful runs took equally many steps the mean equals the maximum, and rounding may
  // leave it a last digit above. The tiny factor lets that pass.
  if (s.StepsMean > static_cast<double>(s.StepsMax) * (1 + 1e-12)) {
    v.Fields.Fault("steps_mean", "is above steps_max");
  }
}

// The sum of integers whose mean over `count` is `mean`, as the batch added them.
double SumOf(double mean, std::int64_t count) { return std::round(mean * static_cast<double>(count)); }

// Adds onto what the whole already holds, so its counts must start at zero.
void PoolSum(P parts, W whole, std::int64_t BatchSummary::*count) {
  for (const auto& part : parts) {
    whole.Summary.*count += part.Summary.*count;
  }
}

// A mean of integers over the runs counted by `over`, from the sums that the
// parts' means give; nothing when the whole counts none.
void PoolMean(P parts, W whole, double BatchSummary::*mean, std::int64_t BatchSummary::*over) {
  double sum = 0;
  for (const auto& part : parts) {
    // Weights each part by its count. A mean of 2.5 over 4 runs and one of 4 over 2 runs give 10 +
    // 8 = 18, and 18 / 6 = 3, where the plain average of the two means would be 3.25.
    sum += SumOf(part.Summary.*mean, part.Summary.*over);
  }
  // Needs the whole's count to be pooled already. While that is still zero, the mean is left
  // untouched and nothing is divided.
  if (whole.Summary.*over > 0) {
    whole.Summary.*mean = sum / static_cast<double>(whole.Summary.*over);
  }
}

void PoolRate(W whole, std::int64_t BatchSummary::*count, double BatchSummary::*rate) {
  // Comes from the pooled counts, not from the parts' rates: 1 of 10 and 30 of 90 make 31 of 100,
  // or 0.31. The whole must have at least one run by now, as the divisor is not tested.
  whole.Summary.*rate = static_cast<double>(whole.Summary.*count) / static_cast<double>(whole.Summary.Runs);
}

void PoolInterval(W whole, std::int64_t BatchSummary::*count, Interval BatchSummary::*interval) {
  // Sets both ends at once from the pooled counts, because the parts' own ends cannot be combined
  // into those of the whole. That is why the columns of the high ends have no Pool step.
  whole.Summary.*interval = WilsonInterval(whole.Summary.*count, whole.Summary.Runs);
}

// The sample sd of the whole from the parts' sds and means about the whole's mean.
void PoolSd(P parts, W whole) {
  BatchSummary& s = whole.Summary;
  // Uses the whole's successes and mean, so both must be pooled before the sd. Without a success
  // there is no spread, and the sd stays as it was.
  if (s.Successes == 0) {
    return;
  }
  double squares = 0;
  for (const auto& part : parts) {
    const auto& p = part.Summary;
    const double d = p.StepsMean - s.StepsMean;
    // Adds the squares within a part to those of its mean about the whole's. Steps 2 and 4 in one
    // part and 6 in another have means 3 and 6 and a whole mean of 4: 2 + 2 * 1 + 0 + 1 * 4 = 8,
    // and the sd is sqrt(8 / 2) = 2, as for 2, 4, 6 together. A part without successes adds
    // nothing, since the max keeps its first factor from being -1.
    squares += static_cast<double>(std::max<std::int64_t>(p.Successes - 1, 0)) * p.StepsSd * p.StepsSd +
               static_cast<double>(p.Successes) * d * d;
  }
  // A single success leaves no divisor for a sample sd, so it counts as 0.
  s.StepsSd = s.Successes > 1 ? std::sqrt(squares / static_cast<double>(s.Successes - 1)) : 0.0;
}

void PoolStepsMax(P parts, W whole) {
  for (const auto& part : parts) {
    const auto& p = part.Summary;
    // A part without a success has no largest step, so its field is ignored and stands as 0, below
    // the 1 step that a success takes at least.
    whole.Summary.StepsMax = std::max(whole.Summary.StepsMax, p.Successes > 0 ? p.StepsMax : 0);
  }
}

void PoolWall(P parts, W whole) {
  for (const auto& part : parts) {
    // Parts without a time are passed over, and the whole stays without one unless some part has
    // it. The times are added up, so parts that ran side by side count in full.
    if (part.WallSeconds) {
      whole.WallSeconds = whole.WallSeconds.value_or(0.0) + *part.WallSeconds;
    }
  }
}

using Sum = BatchSummary;

// Row order carries meaning: runs and successes come before the figures that divide by them,
// steps_mean before steps_sd, steps_median before steps_p90, and steps_max after the step figures
// it bounds. CellPlace is independent of it and numbers the grid keys from 1 to 10, so
// queries_from takes place 8 although it stands near the end. A column without a Title stays out
// of the printed table, and one without OfShape or OfFit gives no value in that kind of record.
constexpr std::array Table{
    Column{.Key = "record",
           .OfShape = [](S, R) -> Cell { return std::string_view("shape"); },
           .OfFit = [](S, F) -> Cell { return std::string_view("fit"); }},
    Column{.Key = "K",
           .Title = "K",
           .OfShape = [](S, R r) { return Count(r.Shape.K); },
           .OfFit = [](S, F f) { return Count(f.Series->K); },
           .Width = Span::K,
           .Rank = 1,
           .Tells = Role::GridKey,
           .CellPlace = 1},
    Column{.Key = "N",
           .Title = "N",
           .OfShape = [](S, R r) { return Count(r.Shape.N); },
           .OfFit = [](S, F f) { return Count(f.Series->N); },
           .Width = Span::N,
           .Rank = 1,
           .Tells = Role::GridKey,
           .CellPlace = 2},
    Column{.Key = "L",
           .Title = "L",
           .OfShape = [](S, R r) { return Count(r.Shape.L); },
           .Width = Span::L,
           .Rank = 1,
           .Tells = Role::GridKey,
           .CellPlace = 3},
    Column{.Key = "rule",
           .Title = "rule",
           .OfShape = [](S, R r) { return RuleCell(r.Batch); },
           .OfFit = [](S, F f) { return RuleCell(RecordBatch(f)); },
           .Width = Span::Rule,
           .Rank = 1,
           .Sweep = Sweeps::Rule,
           .Tells = Role::GridKey,
           .CellPlace = 4},
    Column{.Key = "attack",
           .Title = "attack",
           .OfShape = [](S, R r) { return AttackCell(r.Batch); },
           .OfFit = [](S, F f) { return AttackCell(RecordBatch(f)); },
           .Width = Span::Attack,
           .Rank = 1,
           .Sweep = Sweeps::Attack,
           .Tells = Role::GridKey,
           .CellPlace = 5},
    Column{.Key = "attackers",
           .Title = "M",
           .OfShape = [](S, R r) { return AttackersCell(r.Batch); },
           .OfFit = [](S, F f) { return AttackersCell(RecordBatch(f)); },
           .Width = Span::Attackers,
           .Rank = 1,
           .Sweep = Sweeps::Attackers,
           .Tells = Role::GridKey,
           .CellPlace = 6},
    Column{.Key = "queries",
           .Title = "H",
           .OfShape = [](S, R r) { return QueriesCell(r.Batch); },
           .OfFit = [](S, F f) { return FitQueriesCell(RecordBatch(f)); },
           .Decimals = ExactDecimals,
           .TableDecimals = 2,
           .Width = Span::Field,
           .Rank = 1,
           .Sweep = Sweeps::Queries,
           .Tells = Role::GridKey,
           .CellPlace = 7},
    Column{.Key = "max_steps",
           .Title = "max steps",
           .OfShape = [](S, R r) { return MaxStepsCell(r.Batch); },
           .OfFit = [](S, F f) { return MaxStepsCell(RecordBatch(f)); },
           .Width = Span::Steps,
           .Rank = 1,
           .Sweep = Sweeps::StepLimit,
           .Tells = Role::GridKey,
           .CellPlace = 9},
    Column{.Key = "seed",
           .OfShape = [](S s, R) { return SeedCell(s); },
           .OfFit = [](S s, F) { return SeedCell(s); },
           .Tells = Role::GridKey,
           .CellPlace = 10},
    Column{.Key = "first",
           .OfShape = [](S s, R) { return FirstCell(s); },
           .OfFit = [](S s, F) { return FirstCell(s); },
           .Tells = Role::Choice},
    Column{.Key = "runs",
           .Title = "runs",
           .OfShape = [](S, R r) { return Count(r.Summary.Runs); },
           .Width = Span::Runs,
           .Rank = 2,
           .Tells = Role::Figure,
           .Read = [](V v) { v.Row.Summary.Runs = v.Fields.Count("runs", v.Row.Complete ? v.Runs : 0, v.Runs); },
           .Pool = [](P p, W w) { PoolSum(p, w, &Sum::Runs); }},
    Column{.Key = "complete", .OfShape = [](S, R r) -> Cell { return r.Complete; }},
    Column{.Key = "successes",
           .Title = "synced",
           .OfShape = [](S, R r) { return Count(r.Summary.Successes); },
           .Width = Span::Runs,
           .Rank = 14,
           .Tells = Role::Figure,
           .Read = [](V v) { v.Row.Summary.Successes = v.Fields.Count("successes", 0, v.Row.Summary.Runs); },
           .Pool = [](P p, W w) { PoolSum(p, w, &Sum::Successes); }},
    Column{.Key = "limit_hits",
           .Title = "at limit",
           .OfShape = [](S, R r) { return Count(LimitHits(r.Summary)); },
           .Width = Span::Runs,
           .Rank = 18,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 // Derived from the summary, which has its runs and successes by this row.
                 const std::int64_t hits = LimitHits(v.Row.Summary);
                 // Both bounds are the same number, so any other count in the record is refused.
                 // Nothing is stored, because the writer derives the figure again.
                 v.Fields.CountOrNull("limit_hits", hits, hits);
               }},
    Column{.Key = "success_rate",
           .Title = "rate %",
           .OfShape = [](S, R r) -> Cell { return r.Summary.SuccessRate; },
           .Decimals = 6,
           .TableDecimals = 2,
           .Percent = true,
           .Width = Span::Percent,
           .Rank = 3,
           .Tells = Role::Figure,
           .Read = [](V v) { ReadRate(v, "success_rate", v.Row.Summary.Successes, &Sum::SuccessRate); },
           .Pool = [](P, W w) { PoolRate(w, &Sum::Successes, &Sum::SuccessRate); }},
    Column{.Key = "success_rate_low",
           .Title = "95% interval",
           .OfShape = [](S, R r) -> Cell { return r.Summary.SuccessInterval.Low; },
           .Decimals = 6,
           .TableDecimals = 2,
           .Percent = true,
           .TableInterval = true,
           .Width = Span::Percent,
           .Rank = 15,
           .Name = "success_interval",
           .Tells = Role::Figure,
           .Read = [](V v) { ReadLow(v, "success_rate_low", &Sum::SuccessInterval); },
           .Pool = [](P, W w) { PoolInterval(w, &Sum::Successes, &Sum::SuccessInterval); }},
    Column{.Key = "success_rate_high",
           .OfShape = [](S, R r) -> Cell { return r.Summary.SuccessInterval.High; },
           .Decimals = 6,
           .TableDecimals = 2,
           .Percent = true,
           .Tells = Role::Figure,
           .Read = [](V v) { ReadHigh(v, "success_rate", v.Row.Summary.Successes, &Sum::SuccessInterval); }},
    Column{.Key = "steps_mean",
           .Title = "steps mean",
           .OfShape = [](S, R r) { return OfSteps(r, r.Summary.StepsMean); },
           .Decimals = 3,
           .TableDecimals = 1,
           .Width = Span::StepsReal,
           .Rank = 4,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 if (StepsGiven(v, "steps_mean")) {
                   // A successful run takes at least one step. The step limit is the only upper
                   // bound known here; ReadStepsMax compares the mean with the largest steps
                   // later.
                   v.Row.Summary.StepsMean = v.Fields.Real("steps_mean", 1.0, static_cast<double>(v.StepLimit));
                 }
               },
           .Pool = [](P p, W w) { PoolMean(p, w, &Sum::StepsMean, &Sum::Successes); }},
    Column{.Key = "steps_sd",
           .Title = "sd",
           .OfShape = [](S, R r) { return OfSteps(r, r.Summary.StepsSd); },
           .Decimals = 3,
           .TableDecimals = 1,
           .Width = Span::StepsReal,
           .Rank = 7,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 if (StepsGiven(v, "steps_sd")) {
                   // Steps between 1 and the limit cannot spread wider than the limit: two runs of
                   // 1 and 1000 steps have an sd of about 706.
                   v.Row.Summary.StepsSd = v.Fields.Real("steps_sd", 0.0, static_cast<double>(v.StepLimit));
                 }
               },
           .Pool = PoolSd},
    Column{.Key = "steps_median",
           .Title = "median",
           .OfShape = [](S, R r) { return OfRank(r, OfSteps(r, r.Summary.StepsMedian)); },
           .Decimals = 1,
           .TableDecimals = 1,
           .Width = Span::StepsReal,
           .Rank = 8,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 auto& s = v.Row.Summary;
                 // Set before the test, so that a row without successes counts as exact: it has no
                 // ranks that could be missing. Pooling follows the same rule.
                 s.RanksExact = true;
                 if (StepsGiven(v, "steps_median")) {
                   const auto median = ReadMedian(v, static_cast<double>(v.StepLimit));
                   // A null median in a row with successes marks one whose ranks are unknown, as
                   // pooling leaves it. The 0 stored for the median is never shown, because OfRank
                   // empties the cell.
                   s.RanksExact = median.has_value();
                   s.StepsMedian = median.value_or(0.0);
                 }
               },
           // Only the runs' steps give the ranks of the whole.
           .Pool = [](P, W w) { w.Summary.RanksExact = w.Summary.Successes == 0; }},
    Column{.Key = "steps_p90",
           .Title = "p90",
           .OfShape = [](S, R r) { return OfRank(r, OfSteps(r, r.Summary.StepsP90)); },
           .Width = Span::Steps,
           .Rank = 9,
           .Tells = Role::Figure,
           // Given or null with the median: only the steps of every run give them.
           .Read =
               [](V v) {
                 auto& s = v.Row.Summary;
                 if (StepsGiven(v, "steps_p90")) {
                   const auto p90 = ReadP90(v, v.StepLimit);
                   // RanksExact still holds what the median's column found, so this compares the
                   // two fields: both numbers or both null pass, one of each is a fault.
                   if (p90.has_value() != s.RanksExact) {
                     v.Fields.Fault("steps_median", "and steps_p90 are not both given or both null");
                   }
                   s.StepsP90 = p90.value_or(0);
                 }
               }},
    Column{.Key = "steps_max",
           .Title = "max",
           .OfShape = [](S, R r) { return OfSteps(r, r.Summary.StepsMax); },
           .Width = Span::Steps,
           .Rank = 10,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 // Read after the mean, the median and the 90th percentile, which ReadStepsMax
                 // then checks against the maximum.
                 if (StepsGiven(v, "steps_max")) {
                   ReadStepsMax(v);
                 }
               },
           .Pool = PoolStepsMax},
    Column{.Key = "agreeing_mean",
           .Title = "agreeing",
           .OfShape = [](S, R r) -> Cell { return r.Summary.AgreeingMean; },
           .Decimals = 3,
           .TableDecimals = 1,
           .Width = Span::StepsReal,
           .Rank = 13,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 // Averaged over all runs, including those that never synchronised, so it is read
                 // without asking StepsGiven and may be as low as 0.
                 v.Row.Summary.AgreeingMean = v.Fields.Real("agreeing_mean", 0.0, static_cast<double>(v.StepLimit));
               },
           .Pool = [](P p, W w) { PoolMean(p, w, &Sum::AgreeingMean, &Sum::Runs); }},
    Column{.Key = "data_kbit_mean",
           .Title = "data kbit",
           .OfShape = [](S, R r) -> Cell { return r.Summary.DataKbMean; },
           .Decimals = 3,
           .TableDecimals = 1,
           .Width = Span::DataKbReal,
           .Rank = 12,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 // No run goes beyond the step limit, so the data this shape exchanges in that
                 // many steps bounds the mean.
                 const auto most = static_cast<double>(DataKbOf(v.Row.Shape, v.StepLimit));
                 v.Row.Summary.DataKbMean = v.Fields.Real("data_kbit_mean", 0.0, most);
               },
           .Pool = [](P p, W w) { PoolMean(p, w, &Sum::DataKbMean, &Sum::Runs); }},
    Column{.Key = "attack_successes",
           .Title = "broken",
           .OfShape = [](S, R r) { return OfAttack(r.Batch, Count(r.Summary.AttackSuccesses)); },
           .Width = Span::Runs,
           .Rank = 16,
           .AttackOnly = true,
           .Tells = Role::Figure,
           // An attack succeeds only on the step A and B become equal.
           .Read =
               [](V v) {
                 if (AttackGiven(v, "attack_successes")) {
                   auto& s = v.Row.Summary;
                   s.AttackSuccesses = v.Fields.Count("attack_successes", 0, s.Successes);
                 }
               },
           .Pool = [](P p, W w) { PoolSum(p, w, &Sum::AttackSuccesses); }},
    Column{.Key = "attack_success_rate",
           .Title = "attack %",
           .OfShape = [](S, R r) { return OfAttack(r.Batch, r.Summary.AttackSuccessRate); },
           .Decimals = 6,
           .TableDecimals = 2,
           .Percent = true,
           .Width = Span::Percent,
           .Rank = 5,
           .AttackOnly = true,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 if (AttackGiven(v, "attack_success_rate")) {
                   // The rate is taken over all runs, not over the synchronised ones: 2 broken
                   // among 10 runs, of which 8 synchronised, is 0.2 and not 0.25.
                   ReadRate(v, "attack_success_rate", v.Row.Summary.AttackSuccesses, &Sum::AttackSuccessRate);
                 }
               },
           .Pool = [](P, W w) { PoolRate(w, &Sum::AttackSuccesses, &Sum::AttackSuccessRate); }},
    Column{.Key = "attack_success_rate_low",
           .Title = "95% interval",
           .OfShape = [](S, R r) { return OfAttack(r.Batch, r.Summary.AttackInterval.Low); },
           .Decimals = 6,
           .TableDecimals = 2,
           .Percent = true,
           .TableInterval = true,
           .Width = Span::Percent,
           .Rank = 6,
           .AttackOnly = true,
           .Name = "attack_interval",
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 if (AttackGiven(v, "attack_success_rate_low")) {
                   // Takes the full key of the low end, unlike ReadHigh, which builds its keys
                   // from the rate's name.
                   ReadLow(v, "attack_success_rate_low", &Sum::AttackInterval);
                 }
               },
           .Pool = [](P, W w) { PoolInterval(w, &Sum::AttackSuccesses, &Sum::AttackInterval); }},
    Column{.Key = "attack_success_rate_high",
           .OfShape = [](S, R r) { return OfAttack(r.Batch, r.Summary.AttackInterval.High); },
           .Decimals = 6,
           .TableDecimals = 2,
           .Percent = true,
           .Tells = Role::Figure,
           .Read =
               [](V v) {
                 if (AttackGiven(v, "attack_success_rate_high")) {
                   // Needs the attack's successes and the parked low end, both read in earlier
                   // columns.
                   ReadHigh(v, "attack_success_rate", v.Row.Summary.AttackSuccesses, &Sum::AttackInterval);
                 }
               }},
    Column{.Key = "wall_s",
           .Title = "wall s",
           .OfShape = [](S, R r) { return r.WallSeconds ? Cell(*r.WallSeconds) : Cell(); },
           .Decimals = 3,
           .TableDecimals = 3,
           .Width = Span::Seconds,
           .Rank = 11,
           .Tells = Role::Figure,
           .Read = [](V v) { v.Row.WallSeconds = v.Fields.RealOrNull("wall_s", 0.0, Unbounded); },
           .Pool = PoolWall},
    Column{.Key = "runs_per_s",
           .Title = "runs/s",
           .OfShape = [](S, R r) -> Cell {
             // An unmeasured time gives an empty cell, and a time of zero gives 0 so that nothing
             // is divided by it; 500 runs in 2.5 s give 200. As the figure is derived on each
             // writing, its Read step only checks the range and keeps nothing.
             return !r.WallSeconds       ? Cell()
                    : *r.WallSeconds > 0 ? static_cast<double>(r.Summary.Runs) / *r.WallSeconds
                                         : 0.0;
           },
           .Decimals = 1,
           .Width = Span::PerSecond,
           .Rank = 17,
           .Tells = Role::Figure,
           .Read = [](V v) { v.Fields.RealOrNull("runs_per_s", 0.0, Unbounded); }},
    Column{.Key = "fit", .OfFit = [](S, F f) -> Cell { return FitName(f.Kind); }},
    Column{.Key = "fit_reason", .OfFit = [](S, F f) -> Cell { return FitValid(f) ? Cell() : Cell(FitMissing(f)); }},
    Column{.Key = "fit_points", .OfFit = [](S, F f) { return Count(QualityOf(f).Points); }},
    Column{.Key = "fit_L_low", .OfFit = [](S, F f) { return OfL(f, &FitQuality::LowL); }},
    Column{.Key = "fit_L_high", .OfFit = [](S, F f) { return OfL(f, &FitQuality::HighL); }},
    Column{.Key = "fit_a",
           .OfFit = [](S, F f) { return OfPowerLaw(f, &PowerLawFit::A, &Estimate::Value); },
           .Decimals = 6},
    Column{.Key = "fit_a_se",
           .OfFit = [](S, F f) { return OfPowerLaw(f, &PowerLawFit::A, &Estimate::Error); },
           .Decimals = 6},
    Column{.Key = "fit_b",
           .OfFit = [](S, F f) { return OfPowerLaw(f, &PowerLawFit::B, &Estimate::Value); },
           .Decimals = 6},
    Column{.Key = "fit_b_se",
           .OfFit = [](S, F f) { return OfPowerLaw(f, &PowerLawFit::B, &Estimate::Error); },
           .Decimals = 6},
    Column{.Key = "fit_y",
           .OfFit = [](S, F f) { return OfExponential(f, &ExponentialFit::Y, &Estimate::Value); },
           .Decimals = 6},
    Column{.Key = "fit_y_se",
           .OfFit = [](S, F f) { return OfExponential(f, &ExponentialFit::Y, &Estimate::Error); },
           .Decimals = 6},
    Column{.Key = "fit_L0",
           .OfFit = [](S, F f) { return OfExponential(f, &ExponentialFit::L0, &Estimate::Value); },
           .Decimals = 6},
    Column{.Key = "fit_L0_se",
           .OfFit = [](S, F f) { return OfExponential(f, &ExponentialFit::L0, &Estimate::Error); },
           .Decimals = 6},
    Column{.Key = "fit_chi2", .OfFit = [](S, F f) { return OfQuality(f, &FitQuality::ChiSquare); }, .Decimals = 6},
    Column{.Key = "fit_dof", .OfFit = [](S, F f) { return OfMade(f, Count(QualityOf(f).Dof)); }},
    Column{.Key = "fit_error_scale",
           .OfFit = [](S, F f) { return OfQuality(f, &FitQuality::ErrorScale); },
           .Decimals = 6},
    Column{.Key = "queries_from",
           .OfShape = [](S, R r) { return QueriesFromCell(r.Batch); },
           .OfFit = [](S, F f) { return QueriesFromCell(RecordBatch(f)); },
           .Tells = Role::GridKey,
           .CellPlace = 8},
    Column{.Key = "majority_start",
           .Title = "vote from",
           .OfShape = [](S, R r) { return OfMajority(r.Batch, &VoteSchedule::Start); },
           .OfFit = [](S, F f) { return OfMajority(RecordBatch(f), &VoteSchedule::Start); },
           .Width = Span::Steps,
           .Rank = 1,
           .Sweep = Sweeps::VoteStart,
           .Tells = Role::Choice},
    Column{.Key = "majority_period",
           .Title = "vote every",
           .OfShape = [](S, R r) { return OfMajority(r.Batch, &VoteSchedule::Period); },
           .OfFit = [](S, F f) { return OfMajority(RecordBatch(f), &VoteSchedule::Period); },
           .Width = Span::Steps,
           .Rank = 1,
           .Sweep = Sweeps::VotePeriod,
           .Tells = Role::Choice},
    Column{.Key = "success",
           .Title = "success",
           .OfShape = [](S, R r) { return SuccessCell(r.Batch); },
           .OfFit = [](S, F f) { return SuccessCell(RecordBatch(f)); },
           .Width = Span::Rule,
           .Rank = 1,
           .Sweep = Sweeps::Success,
           .Tells = Role::Choice},
    Column{.Key = "success_overlap",
           .Title = "q",
           .OfShape = [](S, R r) { return SuccessOverlapCell(r.Batch); },
           .OfFit = [](S, F f) { return SuccessOverlapCell(RecordBatch(f)); },
           .Decimals = ExactDecimals,
           .TableDecimals = 2,
           .Width = Span::Field,
           .Rank = 1,
           .Sweep = Sweeps::Success,
           .Tells = Role::Choice},
    // Written only where the request sweeps it, so that the records of
    // other requests stay as they were.
    Column{.Key = "query_construction",
           .Title = "queries by",
           .OfShape = [](S, R r) { return ConstructionCell(r.Batch); },
           .OfFit = [](S, F f) { return ConstructionCell(RecordBatch(f)); },
           .Width = Span::Rule,
           .Rank = 1,
           .Sweep = Sweeps::Construction,
           .SweptOnly = true,
           .Tells = Role::Choice},
};

} // namespace

// The span views a table of static lifetime, so it and pointers to its columns stay good for the
// whole program.
std::span<const Column> Columns() noexcept { return Table; }

// Tells whether a request varies a choice, so that the choice's column can tell its rows apart. A
// single value gives false.
bool Swept(const LabSettings& settings, Sweeps choice) noexcept {
  switch (choice) {
  case Sweeps::None:
    // A column tied to no choice counts as swept, which lets Written and Applies use one test for
    // all columns.
    return true;
  case Sweeps::Rule:
    return settings.Rules.size() > 1;
  case Sweeps::Attack:
    return settings.Attacks.size() > 1;
  case Sweeps::Attackers:
    // An entry above zero in AttackersOf counts as a sweep even when AttackerCounts has a single
    // value, since M may then differ between attacks.
    return settings.AttackerCounts.size() > 1 ||
           std::any_of(settings.AttackersOf.begin(), settings.AttackersOf.end(), [](std::int32_t m) { return m > 0; });
  case Sweeps::Queries:
    // An H found per L or per shape differs from row to row.
    return settings.Queries.size() > 1 || std::any_of(settings.Queries.begin(), settings.Queries.end(),
                                                      [](const QueryChoice& q) { return q.Pick != QueryPick::Fixed; });
  case Sweeps::StepLimit:
    return settings.StepLimits.size() > 1;
  case Sweeps::Success:
    // Both success and success_overlap hang on this choice, so the printed table shows the two
    // together or not at all.
    return settings.Successes.size() > 1;
  case Sweeps::VoteStart:
    return settings.MajorityStarts.size() > 1;
  case Sweeps::VotePeriod:
    return settings.MajorityPeriods.size() > 1;
  case Sweeps::Construction:
    return settings.Constructions.size() > 1;
  }
  // Reached only by a value without a case of its own. Counting it as swept shows its column
  // instead of hiding it.
  return true;
}

bool Written(const Column& column, const LabSettings& settings) noexcept {
  // Records keep a choice's column even when the request gives it one value, unless the column is
  // marked SweptOnly. The printed table is stricter, as Applies shows.
  return !column.SweptOnly || Swept(settings, column.Sweep);
}

bool Applies(const Column& column, const LabSettings& settings) noexcept {
  // With one rule in the request, the rule column would repeat the same word in each row, so it is
  // dropped; with two it appears. Columns marked AttackOnly also need a request with an attack.
  return !column.Title.empty() && (!column.AttackOnly || HasAttack(settings)) && Swept(settings, column.Sweep);
}

std::vector<std::string_view> TableColumnNames() {
  std::vector<std::string_view> names;
  for (const auto& column : Table) {
    if (!column.Title.empty()) {
      // Uses TableName and not Title because two columns are headed "95% interval", which could
      // not tell them apart. Columns are listed whether or not a given request would show them.
      names.push_back(column.TableName());
    }
  }
  return names;
}

// Gives the place in the whole table, untitled columns included, so it is no index into
// TableColumnNames: K has place 1 here but comes first there. An unknown name gives the table's
// size, which the caller must test before using the result.
std::size_t TableColumnIndex(std::string_view name) noexcept {
  std::size_t i = 0;
  // The bound is tested first, so the table is never read past its end. Untitled columns are
  // skipped, so a record key such as "seed" is not found.
  while (i < Table.size() && (Table[i].Title.empty() || Table[i].TableName() != name)) {
    ++i;
  }
  return i;
}

namespace {

// Whether two series differ only in their attack and have the same steps.
bool SameSteps(const SeriesFit& a, const SeriesFit& b) noexcept {
  const auto unattacked = [](BatchSettings batch) {
    // Works on a copy and puts the attack's own settings to fixed values, so that SameSeries is
    // left to compare the rest of the batch.
    batch.Attack = nullptr;
    batch.Attackers = 1;
    batch.Majority = {};
    batch.Success = {};
    return batch;
  };
  // Compared without a tolerance, as fits through the same points repeat the same arithmetic. A
  // NaN differs even from itself, so such series would each keep a record.
  const auto same = [](const Estimate& x, const Estimate& y) { return x.Value == y.Value && x.Error == y.Error; };
  const PowerLawFit &x = a.Steps, &y = b.Steps;
  // Matching settings are not enough: the state, parameters and quality of the fits must match
  // too, so series whose fits took in different points are not merged.
  return a.K == b.K && a.N == b.N && SameSeries(unattacked(a.Batch), unattacked(b.Batch)) && x.Valid == y.Valid &&
         x.Missing == y.Missing && same(x.A, y.A) && same(x.B, y.B) && x.Quality.Points == y.Quality.Points &&
         x.Quality.LowL == y.Quality.LowL && x.Quality.HighL == y.Quality.HighL &&
         x.Quality.ChiSquare == y.Quality.ChiSquare;
}

} // namespace

// The records hold pointers into `fits`, so that vector must outlive them and must not be resized
// while they are in use.
std::vector<FitRecord> FitRecords(const LabSettings& settings, const std::vector<SeriesFit>& fits) {
  // With several attacks or attacker counts, one steps fit may stand for many series, and this
  // flag lets RecordBatch leave the attack out of it.
  const bool eachAttack = Swept(settings, Sweeps::Attack) || Swept(settings, Sweeps::Attackers);
  std::vector<FitRecord> records;
  for (auto series = fits.begin(); series != fits.end(); ++series) {
    const auto same = [&series](const SeriesFit& other) { return SameSteps(*series, other); };
    // Looks only at the series before this one, so the first of a group with the same steps gets
    // the record and later ones are passed over. Three attacks on one series of steps give one
    // power law and three exponentials, four records in all.
    if (std::none_of(fits.begin(), series, same)) {
      records.push_back({&*series, FitKind::StepsPowerLaw, eachAttack});
    }
    // Each attacked series gets its own exponential, even when its steps fit was merged with an
    // earlier one.
    if (series->Batch.Attack != nullptr) {
      records.push_back({&*series, FitKind::AttackExponential});
    }
  }
  return records;
}

BatchSettings RecordBatch(const FitRecord& record) noexcept {
  BatchSettings batch = record.Series->Batch;
  // A steps fit shared by the attacks must not carry the name of the series it was taken from.
  // With a null attack, the columns for the attack, M, the vote and the success criterion all come
  // out empty.
  if (record.EachAttack) {
    batch.Attack = nullptr;
    batch.Attackers = 1;
  }
  return batch;
}

// Two parameters fitted through two points leave no degree of freedom, so nothing is left to judge
// the errors by. Such a fit is made but not valid: its range of L and fit_dof are written, its
// parameters are not.
bool FitValid(const FitRecord& record) noexcept { return Made(record) && QualityOf(record).Dof > 0; }

std::string_view FitMissing(const FitRecord& record) noexcept {
  if (Made(record)) {
    // Has three outcomes: no text for a valid fit, the zero-degrees reason for one made without
    // any to spare, and otherwise the reason the fit itself recorded.
    return FitValid(record) ? std::string_view() : ZeroDofReason;
  }
  return record.Kind == FitKind::StepsPowerLaw ? record.Series->Steps.Missing : record.Series->Broken.Missing;
}

// Returns a reference into the series, so it lives only as long as that does. It does not ask
// whether the fit was made, and fit_points shows the count of points even for one that was not.
const FitQuality& QualityOf(const FitRecord& record) noexcept {
  return record.Kind == FitKind::StepsPowerLaw ? record.Series->Steps.Quality : record.Series->Broken.Quality;
}

std::string_view FitName(FitKind kind) noexcept {
  // These names are written into the records, so changing one changes what readers of saved files
  // find in the fit column.
  return kind == FitKind::StepsPowerLaw ? "steps_mean_power_law_over_L" : "attack_success_exponential_over_L";
}

} // namespace quorvan::lab
