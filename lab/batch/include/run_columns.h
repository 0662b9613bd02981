#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "columns.h"
#include "run_record.h"
#include "settings.h"

namespace quorvan::lab {

class RecordFields;

// A saved run record as it is read back: its fields, the run its figures go
// into (those read so far), the batch of its cell and the cell's step limit.
struct SavedRunFields {
  RecordFields& Fields;
  RunRecord& Run;
  const BatchSettings& Batch;
  std::int64_t StepLimit = 0;
};

// One figure of a run record of --runs-out, after the keys that name its
// cell, its index and its seed: how it is written from the run, and how it
// is read back from a saved record and checked against what a run of its
// cell can give.
struct RunColumn {
  std::string_view Key; // the JSON key
  Cell (*Of)(const BatchSettings& batch, const RunRecord& run) = nullptr;
  // Reads the figure into the run, checked against the figures read before
  // it; a fault goes to the fields.
  void (*Read)(SavedRunFields& saved) = nullptr;
};

// Every figure of a run record, in the order the record gives them.
std::span<const RunColumn> RunColumns() noexcept;

} // namespace quorvan::lab
