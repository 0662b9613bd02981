#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch.h"
#include "options.h"
#include "statistics.h"

namespace quorvan::lab {

// The figures of one shape of the grid.
struct ShapeReport {
  MachineShape Shape;
  BatchSummary Summary;
  double WallSeconds = 0.0;
};

// Mean steps ~ A * L^B over the shapes of one K and N.
struct SeriesFit {
  std::int32_t K = 0;
  std::int32_t N = 0;
  std::vector<double> Ls;        // the L with successful runs, in grid order
  std::vector<double> MeanSteps; // their mean steps to synchronise
  PowerFit Fit;
};

// One fit per (K, N) of the grid, over its L; empty unless the grid ranges over L.
std::vector<SeriesFit> FitOverL(const LabOptions& options, const std::vector<ShapeReport>& shapes);

// The whole output in the chosen format: a table with a heading line, one row
// per shape and one line per fit; CSV with a header; or a JSON array of one
// object per shape. With a range over L, CSV and JSON give each shape its
// series' fit_a and fit_b.
std::string FormatReport(const LabOptions& options, const std::vector<ShapeReport>& shapes,
                         const std::vector<SeriesFit>& fits);

} // namespace quorvan::lab
