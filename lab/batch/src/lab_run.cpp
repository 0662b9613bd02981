#include "lab_run.h"

#include <chrono>
#include <new>

#include "batch.h"
#include "calibrate.h"

namespace quorvan::lab {

LabResult RunLab(const LabSettings& settings, const LabHooks& hooks, const World& world) {
  LabResult result;
  const auto grid = CellGrid(settings);
  const std::int64_t runs = settings.Batch.Runs;
  const std::int64_t total = runs * static_cast<std::int64_t>(grid.size());
  std::int64_t before = 0;
  bool goOn = true;
  BatchPoll poll = [&](std::int64_t done) {
    goOn = goOn && (!hooks.Poll || hooks.Poll(before + done, total));
    return goOn;
  };
  const StopCause cause = [&hooks] { return hooks.StopSignal ? hooks.StopSignal() : 0; };
  // The fits of the rows from the first of their series on, once those are done.
  std::size_t seriesStart = 0;
  const auto seriesDone = [&] {
    if (!RangesOverL(settings) || result.Rows.size() == seriesStart) {
      return;
    }
    const auto from = result.Rows.begin() + static_cast<std::ptrdiff_t>(seriesStart);
    result.Fits.push_back(FitOverL({from, result.Rows.end()}, settings.Fit).front());
    seriesStart = result.Rows.size();
    if (hooks.SeriesDone && !hooks.SeriesDone(result.Fits.back())) {
      goOn = false;
    }
  };
  // The records of a run are kept only for the histogram of a single shape
  // and for a caller that asks for them; the rows need only their summaries.
  const bool plotsRecords = !settings.PlotPath.empty() && !RangesOverL(settings);
  const Keep keep = plotsRecords || hooks.ShapeRecords ? Keep::Records : Keep::Summary;
  try {
    if (world.Rank == 0) {
      result.Rows.reserve(grid.size());
    }
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const MachineShape& shape = grid[i].Shape;
      BatchSettings cell = grid[i].Batch;
      if (!poll(0)) {
        // The other processes may be in the next batch already.
        result.StopSignal = cause();
        StopTheJob(world, result.StopSignal);
        break;
      }
      const auto start = std::chrono::steady_clock::now();
      if (cell.Queries && cell.QueryFrom == QueryPick::Auto) {
        const auto field = CalibrateQueryField(shape, cell, settings.PilotRuns, poll, settings.Pilot);
        if (!field) {
          result.StopSignal = cause();
          StopTheJob(world, result.StopSignal);
          break;
        }
        cell.QueryField = *field;
      }
      RecordHook recorded;
      if (hooks.RunRecorded) {
        recorded = [&, row = result.Rows.size()](std::int64_t run, const RunRecord& record) {
          hooks.RunRecorded(row, shape, cell, cell.First + run, record);
        };
      }
      BatchResult batch = RunBatch(shape, cell, poll, world, cause, keep, recorded);
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
      result.Abandoned = batch.Abandoned;
      result.StopSignal = batch.StopSignal;
      if (world.Rank != 0) {
        // The records went to rank 0, which reports them.
        if (!batch.Complete) {
          break;
        }
        ++result.ShapesDone;
        continue;
      }
      if (batch.Summary.Runs == 0) {
        break;
      }
      result.Rows.push_back({shape, cell, batch.Summary, wall.count(), batch.Complete});
      if (hooks.ShapeRecords && !hooks.ShapeRecords(result.Rows.back(), batch.Records)) {
        goOn = false;
      }
      if (plotsRecords) {
        result.LastRecords = std::move(batch.Records);
      }
      if (batch.Complete) {
        ++result.ShapesDone;
      }
      if (hooks.ShapeDone && !hooks.ShapeDone(result.Rows.back())) {
        // Stops the request, and the other processes, before the next shape.
        goOn = false;
      }
      if (i + 1 == grid.size() || grid[i + 1].Shape.K != shape.K || grid[i + 1].Shape.N != shape.N ||
          !SameSeries(grid[i + 1].Batch, cell)) {
        seriesDone();
      }
      if (batch.Stopped) {
        // Every process has stopped already, with every record in or not.
        break;
      }
      before += runs;
    }
    // A stop in the middle of a K and N: its fits over the shapes done.
    seriesDone();
  } catch (const std::bad_alloc&) {
    result.OutOfMemory = true;
  }
  result.Complete = result.ShapesDone == static_cast<std::int64_t>(grid.size());
  return result;
}

} // namespace quorvan::lab
