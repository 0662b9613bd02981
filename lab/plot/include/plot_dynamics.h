#pragma once

#include <string>
#include <vector>

#include "dynamics_run.h"
#include "settings.h"

namespace quorvan::lab {

// Writes the dynamics of the cells (at most MostPlotSeries) as three charts
// one under the other: the mean overlaps of A with B (solid) and with the
// best eavesdropper (dashed) against the step; the mean change of a unit's
// overlap on a step against its overlap before it, for each pair; and the
// shares of repulsive steps (thick) and attractive ones (thin) against the
// overlap. A colour and marker for each cell, named in the legends by what
// differs between them. Empty when written, else why it was not.
std::string PlotDynamics(const std::string& path, const LabSettings& settings, const std::vector<CellDynamics>& cells);

} // namespace quorvan::lab
