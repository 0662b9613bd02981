#include "lab_run.h"

#include <chrono>
#include <new>

#include "batch.h"

namespace quorvan::lab {

LabResult RunLab(const LabSettings& settings, const LabHooks& hooks, const World& world) {
  LabResult result;
  const auto grid = ShapeGrid(settings);
  const std::int64_t runs = settings.Batch.Runs;
  const std::int64_t total = runs * static_cast<std::int64_t>(grid.size());
  std::int64_t before = 0;
  bool goOn = true;
  BatchPoll poll = [&](std::int64_t done) {
    goOn = goOn && (!hooks.Poll || hooks.Poll(before + done, total));
    return goOn;
  };
  // The records of a run are kept only for the histogram of a single shape;
  // the rows need only their summaries.
  const Keep keep = settings.PlotPath.empty() || RangesOverL(settings) ? Keep::Summary : Keep::Records;
  if (world.Rank == 0) {
    result.Rows.reserve(grid.size());
  }
  try {
    for (const auto& shape : grid) {
      if (!poll(0)) {
        break;
      }
      const auto start = std::chrono::steady_clock::now();
      BatchResult batch = RunBatch(shape, settings.Batch, poll, world, keep);
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
      result.Abandoned = batch.Abandoned;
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
      result.Rows.push_back({shape, batch.Summary, wall.count(), batch.Complete});
      if (keep == Keep::Records) {
        result.LastRecords = std::move(batch.Records);
      }
      if (batch.Complete) {
        ++result.ShapesDone;
      }
      if (hooks.ShapeDone && !hooks.ShapeDone(result.Rows.back())) {
        goOn = false;
      }
      if (!batch.Complete || !goOn) {
        break;
      }
      before += runs;
    }
  } catch (const std::bad_alloc&) {
    result.OutOfMemory = true;
  }
  result.Complete = result.ShapesDone == static_cast<std::int64_t>(grid.size());
  if (RangesOverL(settings) && world.Rank == 0) {
    result.Fits = FitOverL(result.Rows);
  }
  return result;
}

} // namespace quorvan::lab
