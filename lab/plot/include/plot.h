#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "run_record.h"
#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// Plots are PNG, SVG or PDF files by the file name's extension
// (PlotFormatOf), drawn at the size and in the font size of PlotOptions.

// The ends of the bar drawn about a cell's mean steps: 1.96 standard errors
// of that mean either side, its 95% interval, with the lower end kept at a
// tenth of the mean or above so that it stays on a log axis.
inline Interval MeanStepsBar(const MeanPoint& point) noexcept {
  const double half = Z95 * point.Error;
  return {std::max(point.Mean - half, point.Mean / 10), point.Mean + half};
}

// An axis is drawn on a log scale by default when all its values are above 0
// and the largest is at least this many times the smallest: over a decade,
// where a power law or an exponential fall reads as a straight line; a
// narrower range, such as a success between 0.4 and 1, reads better linear.
inline constexpr double LogSpan = 10.0;

// Whether an axis over values from low to high is drawn on a log scale: as
// chosen, or for Auto by LogSpan.
bool LogScale(AxisScale scale, double low, double high) noexcept;

// What tells the series of a plot apart, one name per series in their order
// ("N=100", "K=3 N=1000"): the K and N that differ among them; empty names
// for a single series.
std::vector<std::string> SeriesNames(const std::vector<SeriesFit>& series);

// Whether a plot was written: an empty Error when it was, else why not;
// Refused when its size cannot hold its text, saying the smallest that can.
struct PlotWritten {
  std::string Error;
  bool Refused = false;
};

// Writes the histogram of steps to synchronise over the successful runs of one
// shape.
PlotWritten PlotHistogram(const std::string& path, const LabSettings& settings, const MachineShape& shape,
                          const std::vector<RunRecord>& records);

// Writes, for the complete rows of each series, mean steps to synchronise
// against L with their 95% bars and the fitted power law; with an attack,
// under it, the share of runs broken against L with the 95% Wilson intervals
// and the fitted exponential fall. The series are told apart by colour,
// line style and marker, and the legend names what differs and each fit, or
// why a series has no line: no fit (with the reason), or a fit with 0
// degrees of freedom, which passes through its cells whatever the law and
// is not drawn. Series with the same steps in every cell (differing only in
// the attack) are one series of the steps chart. Each L of the rows has its
// tick while the labels fit. The legend goes under each chart, in as many
// columns as make it lowest, or beside the charts on a wide figure; the
// details the series share go in a caption line under the charts and, with
// the command line, in the file's metadata.
PlotWritten PlotOverL(const std::string& path, const LabSettings& settings, const std::vector<ShapeRow>& rows,
                      const std::vector<SeriesFit>& series);

// Why the plot of the rows and fits cannot be drawn at the size asked for
// (naming the smallest that holds its text); empty when it can.
std::string PlotOverLRefusal(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                             const std::vector<SeriesFit>& series);

// The same for a request before its runs, its fits taken to have
// parameters as wide as such fits usually have; the plot is checked again
// once the fits are known.
std::string PlotRequestRefusal(const LabSettings& settings);

} // namespace quorvan::lab
