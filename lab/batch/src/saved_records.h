#pragma once

#include <nlohmann/json.hpp>

#include <span>

#include "expected.h"
#include "run_record.h"
#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// The figures of a saved shape record of the cell, a batch of `runs` runs
// when complete, each read by its column and checked against what such a
// batch can give: counts within the runs, steps within the cell's step
// limit, rates and intervals those of the counts, every real finite. A
// partial record is read as partial. The refusal names the first field
// that cannot be.
Expected<ShapeRow> SavedRow(const nlohmann::json& record, const GridCell& cell, std::int64_t runs);

// The row of a cell whose figures are those of the parts' rows of it taken
// together, each pooled as its column pools it: counts and means exactly
// (the sums of integer steps recovered from the means), the sd to
// rounding, no median or 90th percentile, which only the runs' steps give.
// The row of one part is that part's.
ShapeRow PooledRow(std::span<const ShapeRow> parts, ShapeRow whole);

// The figures of a saved run record of the cell, checked as SavedRow checks
// a row's: steps within the step limit (at it for a run that did not
// synchronise), agreeing steps within the steps, an attack's outcome only
// with an attack and only on a run that synchronised.
Expected<RunRecord> SavedRun(const nlohmann::json& record, const GridCell& cell);

} // namespace quorvan::lab
