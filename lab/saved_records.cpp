#include "saved_records.h"

#include "columns.h"
#include "record_fields.h"

namespace quorvan::lab {

namespace {

using Json = nlohmann::json;

} // namespace

Expected<ShapeRow> SavedRow(const Json& record, const GridCell& cell, std::int64_t runs) {
  RecordFields fields(record);
  ShapeRow row{cell.Shape, cell.Batch, {}, std::nullopt, fields.Flag("complete")};
  SavedShape saved{fields, row, runs, StepLimit(cell.Shape, cell.Batch.MaxSteps)};
  for (const auto& column : Columns()) {
    if (column.Read != nullptr) {
      column.Read(saved);
    }
  }
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  return row;
}

ShapeRow PooledRow(std::span<const ShapeRow> parts, ShapeRow whole) {
  whole.WallSeconds = std::nullopt;
  if (parts.size() == 1) {
    whole.Summary = parts.front().Summary;
    whole.WallSeconds = parts.front().WallSeconds;
    return whole;
  }
  whole.Summary = {};
  for (const auto& column : Columns()) {
    if (column.Pool != nullptr) {
      column.Pool(parts, whole);
    }
  }
  return whole;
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
