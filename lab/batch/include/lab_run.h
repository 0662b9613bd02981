#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cluster.h"
#include "run_record.h"
#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// What RunLab tells its caller while it works, on the calling thread.
struct LabHooks {
  // About every 100 ms with the runs finished so far and the runs in all;
  // returning false stops the request.
  std::function<bool(std::int64_t done, std::int64_t total)> Poll;
  // Each shape's row as soon as its batch is done, or stopped with some runs
  // finished; returning false stops the request.
  std::function<bool(const ShapeRow& row)> ShapeDone;
  // When set: each shape's row and its run records in run order (record i
  // that of run First + i; those of the row: the first finished runs of a
  // stopped shape), just before ShapeDone; returning false stops the request.
  std::function<bool(const ShapeRow& row, const std::vector<RunRecord>& records)> ShapeRecords;
  // When set: each run's record as soon as its batch gathers it, in run
  // order, with the index in Rows of the row it counts in, that row's shape
  // and settings and the run's number; the records of a row are those of
  // ShapeRecords. Called on any thread of the batch under its lock, so it
  // must be quick; nothing holds the records for it.
  std::function<void(std::size_t row, const MachineShape& shape, const BatchSettings& batch, std::int64_t run,
                     const RunRecord& record)>
      RunRecorded;
  // When the grid ranges over L: the fits of each K and N as soon as its
  // shapes are done, or the request stopped in them; returning false stops
  // the request.
  std::function<bool(const SeriesFit& fit)> SeriesDone;
  // After Poll returned false: the stop signal that asked for the stop, which
  // the other processes of the world are told; 0 (or no function) for none.
  std::function<int()> StopSignal;
};

// Everything a request produced.
struct LabResult {
  std::vector<ShapeRow> Rows;         // in grid order; the last one partial when stopped during its batch
  std::vector<SeriesFit> Fits;        // one per (K, N) when the grid ranges over L
  std::vector<RunRecord> LastRecords; // the records of the shape, kept when a plot of one shape was asked for
  bool Complete = true;               // every shape of the grid ran to the end
  bool Abandoned = false;             // a thread was left in a run: end the process soon
  bool OutOfMemory = false;           // memory ran out; the rows are those finished before
  std::int64_t ShapesDone = 0;        // complete rows
  int StopSignal = 0;                 // the stop signal the request was stopped by, on whichever process it came
};

// Runs the batch of every shape of the grid in turn, on every process of the
// world; every process calls it with the same settings. Rows, fits and
// hooks' shapes come on rank 0 alone. A stop on any process, in a batch or
// between two, stops all of them.
LabResult RunLab(const LabSettings& settings, const LabHooks& hooks = {}, const World& world = {});

// The heap RunLab holds to its end for a grid of `shapes` shapes in `series`
// series over L (0 when it does not range over L): the grid, its rows and
// the fits of each series.
std::uint64_t LabRunBytes(std::int64_t shapes, std::int64_t series) noexcept;

} // namespace quorvan::lab
