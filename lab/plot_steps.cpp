/*
 * Draws mean steps against L for several series, with error bars and fitted power laws. A first
 * pass over the points picks the y scale and finds why points are left out of the fits, since the
 * legend must be complete before AddChart can size the chart. A second pass collects the bars and
 * the y range, from which the axis is made; only then are curves, bars and markers attached.
 */
#include "plot_charts.h"

#include <QChart>
#include <QScatterSeries>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "plot.h"
#include "plot_chart.h"
#include "plot_names.h"

namespace quorvan::lab::plotting {

void BuildStepsChart(QGraphicsScene& scene, ChartSlot& slot, const LabSettings& settings,
                     const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  const QFont font = TextFont(settings.Plot);
  const auto names = SeriesNames(series);
  Extent means;
  bool outside = false, noSpread = false;
  for (const auto& s : series) {
    for (const auto& p : StepsPoints(rows, s)) {
      // A logarithmic scale has no place for zero or less, so such means have no say in choosing
      // the scale.
      if (p.Mean > 0) {
        means.Add(p.Mean);
      }
      outside = outside || !InFitRange(p.L, settings.Fit);
      // Counts only points inside the range of L, so a point outside it does not also bring the
      // other reason into the legend.
      noSpread = noSpread || (InFitRange(p.L, settings.Fit) && !InPowerLawFit(p, settings.Fit));
    }
  }
  const Scale yScale{means.Empty() || LogScale(settings.Plot.Y, means.Low, means.High)};
  std::vector<LegendEntry> entries;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const auto& fit = series[i].Steps;
    const SeriesLook look = LookOf(i);
    const bool line = fit.Valid && fit.Quality.Dof > 0;
    entries.push_back({FitEntryText(names[i], QString::fromUtf8("a\u00b7L^b"), fit.Valid, fit.Missing, fit.Quality,
                                    "a = " + ChartText(fit.A) + ", b = " + ChartText(fit.B)),
                       look.Colour, line ? look.Line : Qt::NoPen, true, look.Marker});
  }
  if (outside || noSpread) {
    entries.push_back({LeftOutText(noSpread ? "under two successful runs or no spread" : "", outside, settings.Fit),
                       QColor(LeftOutGrey), Qt::NoPen, true, QScatterSeries::MarkerShapeCircle, false});
  }
  QChart& chart =
      AddChart(scene, slot, font,
               QString::fromUtf8("Mean steps ~ a\u00b7L^b<br>95% intervals; ") + SharedText(settings, series), entries);
  const std::vector<double> Ls = LsOf(rows, series);
  LFrame frame = MakeLFrame(font, slot.Area, settings.Plot, Ls, series.size());

  Extent ys;
  std::vector<std::vector<ErrorBar>> bars(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    for (const auto& p : StepsPoints(rows, series[i])) {
      // The linear bar is symmetric but cut at zero: a mean of 10 with a half-width of 12 runs
      // from 0 to 22.
      const Interval ends =
          yScale.Log ? MeanStepsBar(p) : Interval{std::max(p.Mean - Z95 * p.Error, 0.0), p.Mean + Z95 * p.Error};
      bars[i].push_back({frame.X(p.L) + frame.Shift[i], ends.Low, ends.High});
      // On a logarithmic scale a low end of 0 cannot be shown, so the mean stands in for it in the
      // range.
      ys.Add(ends.Low > 0 || !yScale.Log ? ends.Low : p.Mean);
      ys.Add(ends.High);
    }
    const auto& fit = series[i].Steps;
    if (fit.Valid && fit.Quality.Dof > 0) {
      // A power law only rises or only falls with L, so its two ends are enough to keep the whole
      // curve in range.
      ys.Add(fit.A.Value * std::pow(fit.Quality.LowL, fit.B.Value));
      ys.Add(fit.A.Value * std::pow(fit.Quality.HighL, fit.B.Value));
    }
  }
  // With no points, or a low end a logarithmic axis cannot take, the axis still needs a usable
  // range.
  if (ys.Empty() || (yScale.Log && !(ys.Low > 0))) {
    ys = {1, 10};
  }
  auto* y = ValueAxis(font, PlotHeight(chart), "mean steps", yScale, ys.Low, ys.High,
                      std::numeric_limits<double>::infinity());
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
    // A copy, because the stored bars stay in data units; the scale is applied only now, after the
    // axis range was found from the unscaled ends.
    for (auto bar : bars[i]) {
      bar.Low = yScale(bar.Low);
      bar.High = yScale(bar.High);
      AddErrorBar(chart, frame.Axis, y, bar, frame.Cap, look.Colour);
    }
    auto* used = Markers(look, true);
    auto* unused = Markers(look, false);
    for (const auto& p : StepsPoints(rows, series[i])) {
      (InPowerLawFit(p, settings.Fit) ? used : unused)->append(frame.X(p.L) + frame.Shift[i], yScale(p.Mean));
    }
    // Both are attached even when empty, as the chart takes ownership of them here.
    Attach(chart, used, frame.Axis, y);
    Attach(chart, unused, frame.Axis, y);
  }
}

} // namespace quorvan::lab::plotting
