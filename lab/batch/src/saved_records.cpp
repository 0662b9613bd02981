#include "saved_records.h"

#include "columns.h"
#include "record_fields.h"
#include "run_columns.h"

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
  SavedRunFields saved{fields, run, cell.Batch, StepLimit(cell.Shape, cell.Batch.MaxSteps)};
  for (const auto& column : RunColumns()) {
    column.Read(saved);
  }
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  return run;
}

} // namespace quorvan::lab
