#include "dynamics_run.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "attack.h"
#include "batch.h"
#include "calibrate.h"
#include "dynamics_gather.h"
#include "dynamics_tracker.h"

namespace quorvan::lab {

namespace {

// An attack that replaces its networks as it goes has no network of one step
// that is the network of the next: its unit steps cannot be told.
bool KeepsNetworks(const AttackType* attack) noexcept { return attack == nullptr || attack->KeepsNetworks; }

// The runs of the cell that fall to this process, i = rank, rank + size,
// ..., on the threads, each thread with a tracker of its own; the trackers
// summed, which sums exactly. False when stopped before every run was made.
bool RunCell(const GridCell& cell, const DynamicsChoices& choices, const std::function<bool()>& stopped,
             const World& world, DynamicsTracker& total) {
  const bool follows = KeepsNetworks(cell.Batch.Attack);
  const std::int64_t runs = cell.Batch.Runs;
  const std::int64_t mine = runs > world.Rank ? (runs - world.Rank + world.Size - 1) / world.Size : 0;
  const auto threadCount =
      static_cast<std::size_t>(std::clamp<std::int64_t>(cell.Batch.Threads, 1, std::max<std::int64_t>(mine, 1)));
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr failure;
  std::vector<DynamicsTracker> trackers(threadCount, DynamicsTracker(choices, follows));
  const auto work = [&](DynamicsTracker& tracker) {
    try {
      tTPM A, B;
      for (std::int64_t i = next++; i < mine && !stop.load(std::memory_order_relaxed); i = next++) {
        if (stopped && stopped()) {
          stop = true;
          break;
        }
        const std::int64_t run = cell.Batch.First + world.Rank + i * world.Size;
        // The tracker never leaves a run.
        const RunRecord record = *RunAlone(cell.Shape, cell.Batch, run, A, B, &tracker);
        tracker.RunEnded(record.IterationCount);
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      failure = failure ? failure : std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threadCount; ++t) {
    try {
      pool.emplace_back(work, std::ref(trackers[t]));
    } catch (const std::system_error&) {
      break; // fewer threads give the same figures
    }
  }
  work(trackers[0]);
  for (auto& thread : pool) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  for (const auto& tracker : trackers) {
    total.Add(tracker);
  }
  return !stop.load();
}

CellDynamics FiguresOf(const GridCell& cell, const DynamicsTracker& tracker) {
  CellDynamics figures;
  figures.Shape = cell.Shape;
  figures.Batch = cell.Batch;
  figures.Stride = tracker.Curve().Stride();
  figures.Steps = tracker.Curve().Figures();
  figures.Ab = tracker.Ab().Figures();
  figures.FollowsEavesdroppers = KeepsNetworks(cell.Batch.Attack);
  if (cell.Batch.Attack != nullptr && figures.FollowsEavesdroppers) {
    figures.Ae = tracker.Ae().Figures();
  }
  return figures;
}

} // namespace

DynamicsResult RunDynamics(const LabSettings& settings, const DynamicsChoices& choices,
                           const std::function<bool()>& stopped, const World& world,
                           const std::function<void(const CellDynamics&)>& cellDone) {
  DynamicsResult result;
  try {
    for (GridCell cell : CellGrid(settings)) {
      if (cell.Batch.Queries && cell.Batch.QueryFrom == QueryPick::Auto) {
        const auto field = CalibrateQueryField(
            cell.Shape, cell.Batch, settings.PilotRuns, [&stopped](std::int64_t) { return !(stopped && stopped()); },
            settings.Pilot);
        if (!field) {
          result.Complete = false;
          break;
        }
        cell.Batch.QueryField = *field;
      }
      DynamicsTracker tracker(choices, KeepsNetworks(cell.Batch.Attack));
      const bool complete = GatherCell(RunCell(cell, choices, stopped, world, tracker), world, tracker);
      if (!complete) {
        result.Complete = false;
        break;
      }
      if (world.Rank == 0) {
        result.Cells.push_back(FiguresOf(cell, tracker));
        if (cellDone) {
          cellDone(result.Cells.back());
        }
      }
    }
  } catch (const std::bad_alloc&) {
    result.OutOfMemory = true;
    result.Complete = false;
  }
  return result;
}

} // namespace quorvan::lab
