#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "run_record.h"
#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// Plots are PNG or SVG images by the file name's extension (PlotFormatOf).

// The ends of the bar drawn about a cell's mean steps: 1.96 standard errors
// of that mean either side, its 95% interval, with the lower end kept at a
// tenth of the mean or above so that it stays on the log axis.
inline Interval MeanStepsBar(const MeanPoint& point) noexcept {
  const double half = Z95 * point.Error;
  return {std::max(point.Mean - half, point.Mean / 10), point.Mean + half};
}

// Writes the histogram of steps to synchronise over the successful runs of one
// shape; empty when written, else why it was not.
std::string PlotHistogram(const std::string& path, const LabSettings& settings, const MachineShape& shape,
                          const std::vector<RunRecord>& records);

// Writes, for the complete rows of the series' K and N, mean steps to
// synchronise against L on log-log axes with their error bars and the fitted
// power law; with an attack, under it, the share of runs broken against L on
// a log axis with the Wilson intervals and the fitted exponential fall. Each
// L of the rows has its tick. Empty when written, else why it was not.
std::string PlotOverL(const std::string& path, const LabSettings& settings, const std::vector<ShapeRow>& rows,
                      const SeriesFit& series);

} // namespace quorvan::lab
