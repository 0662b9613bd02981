#include "saved_records.h"

#include <cmath>
#include <limits>

#include "record_fields.h"

namespace quorvan::lab {

namespace {

using Json = nlohmann::json;

constexpr double Unbounded = std::numeric_limits<double>::max();

// A rate of a row as its counts give it: exact, as the writer divides them.
void RateOf(RecordFields& fields, const char* key, std::int64_t count, std::int64_t runs) {
  const double want = static_cast<double>(count) / static_cast<double>(runs);
  if (const double got = fields.Real(key, 0.0, 1.0); !fields.Problem() && got != want) {
    fields.Fault(key, std::to_string(got) + " is not " + std::to_string(count) + "/" + std::to_string(runs));
  }
}

// The 95% interval of a rate, as its counts give it, to rounding.
Interval IntervalOf(RecordFields& fields, const std::string& key, std::int64_t count, std::int64_t runs) {
  const Interval want = WilsonInterval(count, runs);
  const Interval got{fields.Real(key + "_low", 0.0, 1.0), fields.Real(key + "_high", 0.0, 1.0)};
  constexpr double Rounding = 1e-9;
  if (!fields.Problem() && (std::abs(got.Low - want.Low) > Rounding || std::abs(got.High - want.High) > Rounding)) {
    fields.Fault(key + "_low", "and " + key + "_high are not the 95% interval of " + std::to_string(count) + "/" +
                                   std::to_string(runs));
  }
  return want;
}

// The figures of the successful runs' steps, or their absence when none succeeded.
void ReadSteps(RecordFields& fields, BatchSummary& s, std::int64_t limit) {
  constexpr const char* Keys[] = {"steps_mean", "steps_sd", "steps_median", "steps_p90", "steps_max"};
  if (s.Successes == 0) {
    for (const char* key : Keys) {
      fields.Null(key, "in a row without a run that synchronised");
    }
    s.RanksExact = true;
    return;
  }
  const auto most = static_cast<double>(limit);
  s.StepsMean = fields.Real("steps_mean", 1.0, most);
  s.StepsSd = fields.Real("steps_sd", 0.0, most);
  s.StepsMax = fields.Count("steps_max", 1, limit);
  const auto median = fields.RealOrNull("steps_median", 1.0, static_cast<double>(s.StepsMax));
  const auto p90 = fields.CountOrNull("steps_p90", 1, s.StepsMax);
  if (median.has_value() != p90.has_value()) {
    fields.Fault("steps_median", "and steps_p90 are not both given or both null");
  }
  if (s.StepsMean > static_cast<double>(s.StepsMax) * (1 + 1e-12)) {
    fields.Fault("steps_mean", "is above steps_max");
  }
  s.RanksExact = median.has_value();
  s.StepsMedian = median.value_or(0.0);
  s.StepsP90 = p90.value_or(0);
}

void ReadAttack(RecordFields& fields, const GridCell& cell, BatchSummary& s) {
  if (cell.Batch.Attack == nullptr) {
    for (const char* key :
         {"attack_successes", "attack_success_rate", "attack_success_rate_low", "attack_success_rate_high"}) {
      fields.Null(key, "in a row without an attack");
    }
    return;
  }
  // An attack succeeds only on the step A and B become equal.
  s.AttackSuccesses = fields.Count("attack_successes", 0, s.Successes);
  RateOf(fields, "attack_success_rate", s.AttackSuccesses, s.Runs);
  s.AttackSuccessRate = static_cast<double>(s.AttackSuccesses) / static_cast<double>(s.Runs);
  s.AttackInterval = IntervalOf(fields, "attack_success_rate", s.AttackSuccesses, s.Runs);
}

} // namespace

Expected<ShapeRow> SavedRow(const Json& record, const GridCell& cell, std::int64_t runs) {
  RecordFields fields(record);
  ShapeRow row{cell.Shape, cell.Batch, {}, std::nullopt, fields.Flag("complete")};
  BatchSummary& s = row.Summary;
  s.Runs = fields.Count("runs", row.Complete ? runs : 0, runs);
  s.Successes = fields.Count("successes", 0, s.Runs);
  fields.CountOrNull("limit_hits", s.Runs - s.Successes, s.Runs - s.Successes);
  if (s.Runs > 0) {
    RateOf(fields, "success_rate", s.Successes, s.Runs);
    s.SuccessRate = static_cast<double>(s.Successes) / static_cast<double>(s.Runs);
    s.SuccessInterval = IntervalOf(fields, "success_rate", s.Successes, s.Runs);
  }
  const std::int64_t limit = StepLimit(cell.Shape, cell.Batch.MaxSteps);
  ReadSteps(fields, s, limit);
  s.AgreeingMean = fields.Real("agreeing_mean", 0.0, static_cast<double>(limit));
  s.DataKbMean = fields.Real("data_kbit_mean", 0.0, static_cast<double>(DataKbOf(cell.Shape, limit)));
  if (s.Runs > 0) {
    ReadAttack(fields, cell, s);
  }
  row.WallSeconds = fields.RealOrNull("wall_s", 0.0, Unbounded);
  fields.RealOrNull("runs_per_s", 0.0, Unbounded);
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  return row;
}

Expected<RunRecord> SavedRun(const Json& record, const GridCell& cell) {
  RecordFields fields(record);
  RunRecord run;
  const std::int64_t limit = StepLimit(cell.Shape, cell.Batch.MaxSteps);
  run.IterationCount = fields.Count("steps", 1, limit);
  run.Succeeded = fields.Flag("success");
  // A run ends without synchronising only at its step limit.
  if (!fields.Problem() && !run.Succeeded && run.IterationCount != limit) {
    fields.Fault("steps", std::to_string(run.IterationCount) + " of a run that did not synchronise is not its limit " +
                              std::to_string(limit));
  }
  run.AgreeingSteps = fields.Count("agreeing_steps", 0, run.IterationCount);
  if (cell.Batch.Attack == nullptr) {
    fields.Null("attack_success", "in a run without an attack");
    fields.Null("best_overlap", "in a run without an attack");
  } else {
    run.AttackSucceeded = fields.Flag("attack_success");
    if (!fields.Problem() && run.AttackSucceeded && !run.Succeeded) {
      fields.Fault("attack_success", "is true in a run that did not synchronise");
    }
    constexpr double Rounding = 1e-9;
    run.BestOverlap = fields.RealOrNull("best_overlap", -1.0 - Rounding, 1.0 + Rounding).value_or(NoOverlap);
  }
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  return run;
}

} // namespace quorvan::lab
