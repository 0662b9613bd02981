#pragma once

#include <string>
#include <vector>

#include "batch.h"
#include "options.h"
#include "report.h"

namespace quorvan::lab {

// Writes the histogram of steps to synchronise over the successful runs of one
// shape as a PNG image; false when the file cannot be written.
bool PlotHistogram(const std::string& path, const LabOptions& options, const MachineShape& shape,
                   const std::vector<RunRecord>& records);

// Writes mean steps to synchronise against L on log-log axes, with the fitted
// power law, as a PNG image; false when the file cannot be written.
bool PlotScaling(const std::string& path, const LabOptions& options, const SeriesFit& series);

} // namespace quorvan::lab
