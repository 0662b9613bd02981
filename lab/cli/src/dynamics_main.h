#pragma once

#include <functional>

#include "cluster.h"
#include "options.h"

namespace quorvan::lab {

// Runs the dynamics request on every process of the world and, on rank 0,
// writes its output to standard output and its plot; the exit status.
// stopSignal gives the stop signal taken so far, 0 for none.
int DynamicsMain(const ParsedCommandLine& parsed, const World& world, const std::function<int()>& stopSignal);

} // namespace quorvan::lab
