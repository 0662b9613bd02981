#include "lab_run.h"

#include <chrono>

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
  const StopCause cause = [&hooks] { return hooks.StopSignal ? hooks.StopSignal() : 0; };
  for (const auto& shape : grid) {
    if (!poll(0)) {
      // The other processes may be in the next batch already.
      result.StopSignal = cause();
      StopTheJob(world, result.StopSignal);
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    BatchResult batch = RunBatch(shape, settings.Batch, poll, world, cause);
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
    if (batch.Records.empty()) {
      break;
    }
    result.Rows.push_back({shape, Summarise(batch.Records, shape), wall.count(), batch.Complete});
    if (!settings.PlotPath.empty()) {
      result.LastRecords = std::move(batch.Records);
    }
    if (batch.Complete) {
      ++result.ShapesDone;
    }
    if (hooks.ShapeDone && !hooks.ShapeDone(result.Rows.back())) {
      // Stops the request, and the other processes, before the next shape.
      goOn = false;
    }
    if (batch.Stopped) {
      // Every process has stopped already, with every record in or not.
      break;
    }
    before += runs;
  }
  result.Complete = result.ShapesDone == static_cast<std::int64_t>(grid.size());
  if (RangesOverL(settings) && world.Rank == 0) {
    result.Fits = FitOverL(result.Rows);
  }
  return result;
}

} // namespace quorvan::lab
