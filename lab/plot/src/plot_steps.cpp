/*
 * Plots the mean steps of each series against L with its fitted power law. StepsChart makes the
 * title and legend at once but leaves the drawing to a callback, which runs when the chart and its
 * plot size exist. The callback first gathers bars and value range in steps, then makes the axes
 * from that range, and only then converts values with the scale and draws. Markers are not drawn
 * here: they go back to the caller as sets of points in axis coordinates.
 */
#include "plot_charts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plot.h"
#include "plot_chart.h"
#include "plot_math.h"
#include "plot_names.h"

namespace quorvan::lab::plotting {

namespace {

// Whether the steps chart's values are on a log axis: as the options choose,
// else by the span of the cells' means.
Scale StepsScale(const PlotOptions& options, const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  // Means of 0 or below are passed over, as they have no logarithm; with no positive mean at all
  // the axis is logarithmic, whatever the options say.
  Extent means;
  for (const auto& s : series) {
    for (const auto& p : StepsPoints(rows, s)) {
      if (p.Mean > 0) {
        means.Add(p.Mean);
      }
    }
  }
  return {means.Empty() || LogScale(options.Y, means.Low, means.High)};
}

// The legend: each series' fit, and what the hollow markers are.
std::vector<LegendEntry> StepsLegend(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                                     const std::vector<SeriesFit>& series) {
  const auto names = SeriesNames(series);
  std::vector<LegendEntry> entries;
  bool outside = false, noSpread = false;
  for (std::size_t i = 0; i < series.size(); ++i) {
    for (const auto& p : StepsPoints(rows, series[i])) {
      outside = outside || !InFitRange(p.L, settings.Fit);
      // A cell outside the fit's range counts only as outside, so the second reason is given just
      // for cells in range that the fit still leaves out.
      noSpread = noSpread || (InFitRange(p.L, settings.Fit) && !InPowerLawFit(p, settings.Fit));
    }
    const auto& fit = series[i].Steps;
    const SeriesLook look = LookOf(i);
    // FillSteps draws the curve on the same test; the two must change together, or the legend
    // would show a line the chart lacks.
    const bool line = fit.Valid && fit.Quality.Dof > 0;
    entries.push_back({FitEntryText(names[i], fit.Valid, fit.Missing, fit.Quality,
                                    ParameterText(Symbol("a"), fit.A) + ", " + ParameterText(Symbol("b"), fit.B)),
                       look.Colour, line ? look.Line : Qt::NoPen, true, look.Marker});
  }
  if (outside || noSpread) {
    entries.push_back({LeftOutText(noSpread ? "under two successful runs or no spread" : "", outside, settings.Fit),
                       QColor(LeftOutGrey), Qt::NoPen, true, MarkerShape::Circle, false, false, true});
  }
  return entries;
}

// Draws the cells and fits of every series into the chart.
void FillSteps(QChart& chart, QSizeF plot, std::vector<MarkerSet>& markers, const LabSettings& settings,
               const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  const QFont font = TextFont(settings.Plot);
  const Scale yScale = StepsScale(settings.Plot, rows, series);
  const LFrame frame = MakeLFrame(font, plot.width(), settings.Plot, LsOf(rows, series), series.size());
  Extent ys;
  std::vector<std::vector<ErrorBar>> bars(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    for (const auto& p : StepsPoints(rows, series[i])) {
      // On a linear axis the bar is symmetric but cut at 0: a mean of 10 with Z95 * Error of 12
      // gives 0 to 22.
      const Interval ends =
          yScale.Log ? MeanStepsBar(p) : Interval{std::max(p.Mean - Z95 * p.Error, 0.0), p.Mean + Z95 * p.Error};
      bars[i].push_back({frame.X(p.L) + frame.Shift[i], ends.Low, ends.High});
      // A low end of 0 has no place on a log axis, so the mean stands in for it in the range.
      ys.Add(ends.Low > 0 || !yScale.Log ? ends.Low : p.Mean);
      ys.Add(ends.High);
    }
    const auto& fit = series[i].Steps;
    if (fit.Valid && fit.Quality.Dof > 0) {
      // A power law only rises or only falls over positive L, so its two ends bound the curve: a =
      // 2, b = 2 from L = 3 to 10 adds 18 and 200.
      ys.Add(fit.A.Value * std::pow(fit.Quality.LowL, fit.B.Value));
      ys.Add(fit.A.Value * std::pow(fit.Quality.HighL, fit.B.Value));
    }
  }
  // Without any values, or with a low end a log axis cannot take, the whole range becomes one
  // decade.
  if (ys.Empty() || (yScale.Log && !(ys.Low > 0))) {
    ys = {1, 10};
  }
  auto* y =
      ValueAxis(font, plot.height(), StepsValueTitle, yScale, ys.Low, ys.High, std::numeric_limits<double>::infinity());
  // Both axes join the chart before anything is drawn on them: Qt Charts attaches a series only to
  // an axis its chart already holds.
  chart.addAxis(frame.Axis, Qt::AlignBottom);
  chart.addAxis(y, Qt::AlignLeft);
  for (std::size_t i = 0; i < series.size(); ++i) {
    const SeriesLook look = LookOf(i);
    const auto& fit = series[i].Steps;
    if (fit.Valid && fit.Quality.Dof > 0) {
      AddFitCurve(
          chart, frame.Axis, frame.X, y, yScale, fit.Quality.LowL, fit.Quality.HighL,
          [&fit](double L) { return fit.A.Value * std::pow(L, fit.B.Value); }, look);
    }
    // Each bar is a copy, so converting its ends leaves the gathered values in steps.
    for (auto bar : bars[i]) {
      bar.Low = yScale(bar.Low);
      bar.High = yScale(bar.High);
      AddErrorBar(chart, frame.Axis, y, bar, frame.Cap, look.Colour);
    }
    MarkerSet used = MarkersOn(chart, frame.Axis, y, look, true);
    MarkerSet unused = MarkersOn(chart, frame.Axis, y, look, false);
    for (const auto& p : StepsPoints(rows, series[i])) {
      (InPowerLawFit(p, settings.Fit) ? used : unused)
          .Points.emplace_back(frame.X(p.L) + frame.Shift[i], yScale(p.Mean));
    }
    markers.push_back(std::move(used));
    markers.push_back(std::move(unused));
  }
}

} // namespace

// The callback holds references to all three arguments, so they must outlive the returned plan's
// last use.
ChartPlan StepsChart(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                     const std::vector<SeriesFit>& series) {
  return {"Mean steps to synchronise, fitted " + PowerLawFormula(), StepsValueTitle,
          StepsLegend(settings, rows, series),
          [&settings, &rows, &series](QChart& chart, QSizeF plot, std::vector<MarkerSet>& markers) {
            FillSteps(chart, plot, markers, settings, rows, series);
          }};
}

} // namespace quorvan::lab::plotting
