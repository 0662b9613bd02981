#pragma once

#include <functional>
#include <string>
#include <vector>

#include "expected.h"
#include "run_record.h"
#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// The request and rows that merging saved outputs gives.
struct MergedOutput {
  // The request, with the runs of every part, on the merge's one thread, and
  // how each part was made (Origin.Parts, with the threads it ran on).
  LabSettings Settings;
  // In grid order: a complete row for each cell that the parts hold every
  // run of, a partial one for a cell they hold only some runs of.
  std::vector<ShapeRow> Rows;
  bool Complete = true;           // every cell of the grid has every run of the parts' range
  bool Stopped = false;           // a stop came while the parts were read: Rows is empty
  bool RequestRead = true;        // Settings hold the request of a part (false only when stopped before one)
  std::vector<RunRecord> Records; // the runs of a grid of one cell, in run order, when the parts are runs
  std::string StoppedBy;          // when not Complete: why a part ended early, such as "SIGINT"
  std::string Missing;            // when not Complete: one line naming the runs no part holds
};

// Reads the JSON Lines outputs of quorvan-lab sync (--format jsonl: a
// settings record and shape records) or its per-run records (--runs-out: a
// settings record and run records) and merges them into the rows of one
// request: parts of one request whose runs, taken together, are one
// unbroken range (extensions by --first). Runs give every figure as the
// whole batch gives it; rows give every figure but the median and the 90th
// percentile, which only the runs' steps can give, exactly (the sums of
// integer steps are recovered from the means), and the sd to rounding.
//
// Nothing read is trusted: every record must belong to its settings record
// (the seed, a cell of its grid, every choice), and every figure must be one
// its runs can have. A stopped part, or one cut short, gives its finished
// rows and runs, so that a stopped study is finished by further parts and
// merged; a run given by two parts must be the same run. Parts whose requests
// differ in their shapes or swept choices join into one study (JoinRequests);
// parts that differ in anything else but their runs, records of a cell of
// another part's grid and rows of one cell that overlap are refused with one
// line naming the file, line and field; a line too long,
// or memory running out, with status 1. `stopped` is asked between reads.
Expected<MergedOutput> MergeOutputs(const std::vector<std::string>& files, const std::function<bool()>& stopped = {});

} // namespace quorvan::lab
