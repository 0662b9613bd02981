#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cluster.h"
#include "dynamics_bins.h"
#include "dynamics_request.h"
#include "dynamics_steps.h"
#include "settings.h"

namespace quorvan::lab {

// The dynamics of the runs of one cell of the grid.
struct CellDynamics {
  MachineShape Shape;
  BatchSettings Batch;              // as run, an automatic H found
  std::int64_t Stride = 1;          // of the per-step grid
  std::vector<StepFigures> Steps;   // on the grid, from step 0
  std::vector<BinFigures> Ab;       // A with B, by the unit's overlap before a step
  std::vector<BinFigures> Ae;       // A with the eavesdroppers; empty without them or when not followed
  bool FollowsEavesdroppers = true; // false: the attack replaces its networks, Ae is not gathered
};

// Every cell's dynamics, in grid order.
struct DynamicsResult {
  std::vector<CellDynamics> Cells;
  bool Complete = true; // false: stopped before the end of the grid; Cells are the complete ones
  bool OutOfMemory = false;
};

// Runs the runs of every cell of the grid as sync runs them (the same seeds,
// so the same runs) on settings.Batch.Threads threads of every process of
// the world, each listened to by a DynamicsTracker, and gathers their
// dynamics on rank 0; every process calls it with the same settings. The
// figures are the same for any number of threads and processes. stopped is
// asked between runs; once it says true, the cell in progress is left and
// the grid ends. cellDone, when given, is told of each cell on rank 0 as soon
// as it is complete. Throws std::system_error when no thread can be started.
DynamicsResult RunDynamics(const LabSettings& settings, const DynamicsChoices& choices,
                           const std::function<bool()>& stopped, const World& world = {},
                           const std::function<void(const CellDynamics&)>& cellDone = {});

} // namespace quorvan::lab
