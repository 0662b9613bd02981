#pragma once

#include "run.h"
#include "settings.h"

namespace quorvan::lab {

// One step of a run on which A and B gave the same output and both learned:
// the engine's step, as its listener hears it and passes it to the attacks.
using AgreeingStep = tAgreedStep;

// The shape of the machines a run holds.
inline MachineShape ShapeOf(const tRunMachines& run) noexcept { return {run.A.K, run.A.N, run.A.L}; }

} // namespace quorvan::lab
