/*
 * Plots the share of runs broken against L with its fitted exponential fall, for the series that
 * have an attack. A first pass over the cells settles the scale and the legend's notes, since
 * title and legend must be complete when the chart is added. A second pass gathers the bars and
 * the value range, from which the axes are made, and a last one draws curves, bars and markers. At
 * least one series must have an attack, because the title reads the first such one.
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

void BuildAttackChart(QGraphicsScene& scene, ChartSlot& slot, const LabSettings& settings,
                      const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  const QFont font = TextFont(settings.Plot);
  const auto names = SeriesNames(series);
  Extent shares;
  bool outside = false, plateau = false, noneBroken = false;
  for (const auto& s : series) {
    for (const auto& cell : s.Batch.Attack != nullptr ? BrokenPoints(rows, s) : std::vector<CountPoint>()) {
      // Only cells with a broken run count towards the scale and the two left-out notes; a share
      // of 0 has no logarithm and gets a note of its own.
      if (cell.Successes > 0) {
        shares.Add(static_cast<double>(cell.Successes) / static_cast<double>(cell.Trials));
        outside = outside || !InFitRange(cell.L, settings.Fit);
        plateau = plateau || (InFitRange(cell.L, settings.Fit) && !InExponentialFit(cell, settings.Fit));
      }
      noneBroken = noneBroken || cell.Successes == 0;
    }
  }
  // With no run broken in any cell the axis is linear, whatever the options say.
  const Scale yScale{!shares.Empty() && LogScale(settings.Plot.Y, shares.Low, shares.High)};
  std::vector<LegendEntry> entries;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i].Batch.Attack == nullptr) {
      continue; // a series without eavesdroppers, on the steps chart only
    }
    const auto& fit = series[i].Broken;
    // The index counts the skipped series too, so a series has the same look here as on the steps
    // chart when both are given the same list.
    const SeriesLook look = LookOf(i);
    const bool line = fit.Valid && fit.Quality.Dof > 0;
    entries.push_back({FitEntryText(names[i], "exp(-y (L - L0))", fit.Valid, fit.Missing, fit.Quality,
                                    "y = " + ChartText(fit.Y) + ", L0 = " + ChartText(fit.L0)),
                       look.Colour, line ? look.Line : Qt::NoPen, true, look.Marker});
  }
  if (outside || plateau) {
    char share[32];
    // A Plateau of 0.9 gives "over 90% broken".
    std::snprintf(share, sizeof share, "over %g%% broken", 100 * settings.Fit.Plateau);
    entries.push_back({LeftOutText(plateau ? share : "", outside, settings.Fit), QColor(LeftOutGrey), Qt::NoPen, true,
                       QScatterSeries::MarkerShapeCircle, false});
  }
  if (noneBroken) {
    entries.push_back({"bar alone: no run broken, up to the interval's top", QColor(LeftOutGrey), Qt::NoPen, false,
                       QScatterSeries::MarkerShapeCircle, true, true});
  }
  // The attack in the title when the series share it, else in the legend.
  std::vector<SeriesFit> attacked;
  std::copy_if(series.begin(), series.end(), std::back_inserter(attacked),
               [](const SeriesFit& s) { return s.Batch.Attack != nullptr; });
  // Only attacked series are compared: AttackFacets[0] writes "no attack" for the others, which
  // would make a single shared attack seem to differ.
  const bool oneAttack = !Differs(AttackFacets[0], attacked) && !Differs(AttackFacets[1], attacked);
  const auto& first = attacked.front().Batch;
  QChart& chart = AddChart(scene, slot, font,
                           (oneAttack ? QString("Runs broken by %1 %2 attacker%3 ~ exp(-y (L - L0))<br>95% intervals; ")
                                            .arg(first.Attackers)
                                            .arg(Text(AttackName(first.Attack)))
                                            .arg(first.Attackers == 1 ? "" : "s")
                                      : QString("Runs broken by each attack ~ exp(-y (L - L0))<br>95% intervals; ")) +
                               SharedText(settings, series),
                           entries);
  const std::vector<double> Ls = LsOf(rows, series);
  LFrame frame = MakeLFrame(font, slot.Area, settings.Plot, Ls, series.size());

  Extent ys;
  std::vector<std::vector<ErrorBar>> bars(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i].Batch.Attack == nullptr) {
      continue; // a series without eavesdroppers, on the steps chart only
    }
    for (const auto& cell : BrokenPoints(rows, series[i])) {
      // The Wilson interval has a top above 0 even when nothing was broken: 0 of 100 runs gives
      // about 0 to 0.037 at 95%. Such a cell can therefore be shown as a bar alone.
      const Interval interval = WilsonInterval(cell.Successes, cell.Trials);
      bars[i].push_back({frame.X(cell.L) + frame.Shift[i], interval.Low, interval.High, cell.Successes == 0});
      // On a log axis the low end of 0 of an unbroken cell must stay out of the range; its top
      // still counts.
      if (cell.Successes > 0 || !yScale.Log) {
        ys.Add(interval.Low);
      }
      ys.Add(interval.High);
    }
    const auto& fit = series[i].Broken;
    if (fit.Valid && fit.Quality.Dof > 0) {
      // Makes room for the curve's value at the last L: y = 0.5 and L0 = 10 at L = 30 add
      // exp(-10), about 0.000045.
      ys.Add(std::exp(-fit.Y.Value * (Ls.empty() ? 0 : Ls.back() - fit.L0.Value)));
    }
  }
  if (ys.Empty()) {
    ys = {0, 1};
  }
  // Half the lowest value leaves space under it on a log axis, and the bound of 1e-12 keeps the
  // logarithm finite.
  double floor = yScale.Log ? std::max(ys.Low / 2, 1e-12) : ys.Low;
  auto* y = ValueAxis(font, PlotHeight(chart), "share of runs broken", yScale, floor, ys.High, 1.0);
  if (yScale.Log) {
    // The axis may start elsewhere than asked, so the floor is read back from it; its minimum is
    // an exponent, and -3 gives 0.001. The cast relies on ValueAxis making a QCategoryAxis for a
    // log scale.
    floor = std::pow(10.0, static_cast<QCategoryAxis*>(y)->min());
  }
  chart.addAxis(frame.Axis, Qt::AlignBottom);
  chart.addAxis(y, Qt::AlignLeft);
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i].Batch.Attack == nullptr) {
      continue; // a series without eavesdroppers, on the steps chart only
    }
    const SeriesLook look = LookOf(i);
    const auto& fit = series[i].Broken;
    if (fit.Valid && fit.Quality.Dof > 0) {
      AddFitCurve(
          chart, frame.Axis, frame.X, y, yScale, fit.Quality.LowL, fit.Quality.HighL,
          [&fit](double L) { return std::exp(-fit.Y.Value * (L - fit.L0.Value)); }, look);
    }
    for (auto bar : bars[i]) {
      // Low ends under the floor are raised to the bottom of the log axis, so a bar from 0 can be
      // drawn. On a linear axis this changes nothing, as the floor is already the lowest value
      // gathered.
      bar.Low = yScale(std::max(bar.Low, floor));
      bar.High = yScale(bar.High);
      AddErrorBar(chart, frame.Axis, y, bar, frame.Cap, look.Colour);
    }
    auto* used = Markers(look, true);
    auto* unused = Markers(look, false);
    for (const auto& cell : BrokenPoints(rows, series[i])) {
      // A cell with no broken run gets no marker, as the legend's "bar alone" note says; on a log
      // axis its share of 0 could not be placed.
      if (cell.Successes > 0) {
        const double share = static_cast<double>(cell.Successes) / static_cast<double>(cell.Trials);
        (InExponentialFit(cell, settings.Fit) ? used : unused)->append(frame.X(cell.L) + frame.Shift[i], yScale(share));
      }
    }
    Attach(chart, used, frame.Axis, y);
    Attach(chart, unused, frame.Axis, y);
  }
}

} // namespace quorvan::lab::plotting
