#pragma once

#include <QGraphicsScene>

#include <vector>

#include "plot_layout.h"
#include "run_record.h"
#include "settings.h"
#include "statistics.h"

// The charts of the plots, each built into its slot of a scene.
namespace quorvan::lab::plotting {

// The titles of the charts' value axes.
inline constexpr const char* StepsValueTitle = "mean steps";
inline constexpr const char* AttackValueTitle = "share broken";

// Mean steps to synchronise against L: each cell's mean over its successful
// runs with a bar of 1.96 standard errors of that mean, hollow where the
// fit leaves it out, and the fitted power law over the cells it used.
ChartPlan StepsChart(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                     const std::vector<SeriesFit>& series);

// The share of all runs the attack broke against L: each cell's share with
// its 95% Wilson interval (up to the interval's top for a cell without a
// broken run), hollow for the cells the fit leaves out, and the fitted
// exponential fall.
ChartPlan AttackChart(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                      const std::vector<SeriesFit>& series);

// The histogram of steps to synchronise over the successful runs of one
// shape, with the number of runs that synchronised in its legend.
ChartPlan HistogramChart(const LabSettings& settings, const std::vector<RunRecord>& records);

} // namespace quorvan::lab::plotting
