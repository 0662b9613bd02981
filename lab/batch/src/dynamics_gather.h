#pragma once

#include "cluster.h"
#include "dynamics_tracker.h"

namespace quorvan::lab {

// After every process of the world ran its share of a cell's runs into
// tracker: adds the others' sums to rank 0's tracker, which is then the
// cell's. Returns whether every process made all of its runs, on every
// process alike, so that all of them go on to the next cell or none.
bool GatherCell(bool complete, const World& world, DynamicsTracker& tracker);

} // namespace quorvan::lab
