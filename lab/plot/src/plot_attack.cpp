/*
 * Turns the counts of broken runs into the plan of one chart over L: a title and a legend made at
 * once, and a function that draws the axes, curves, bars and markers when it is later given a
 * chart. Legend and drawing both take their cells from AttackedPoints and their look from the
 * series' index in the full list, so series without an attack are skipped but still counted. At
 * least one series must have an attack, and the plan's inputs must outlive it.
 */
#include "plot_charts.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>

#include "plot.h"
#include "plot_chart.h"
#include "plot_math.h"
#include "plot_names.h"

namespace quorvan::lab::plotting {

namespace {

// The share of a cell's runs broken.
double Share(const CountPoint& cell) { return static_cast<double>(cell.Successes) / static_cast<double>(cell.Trials); }

// The cells of a series with eavesdroppers; none for a series without.
std::vector<CountPoint> AttackedPoints(const std::vector<ShapeRow>& rows, const SeriesFit& series) {
  return series.Batch.Attack != nullptr ? BrokenPoints(rows, series) : std::vector<CountPoint>();
}

// Whether the attack chart's values are on a log axis: as the options choose,
// else by the span of the shares broken.
Scale AttackScale(const PlotOptions& options, const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  // Cells with no broken run stay out of the extent: a share of 0 would make the low end 0, and
  // LogScale under Auto then refuses a log axis however wide the other shares spread.
  Extent shares;
  for (const auto& s : series) {
    for (const auto& cell : AttackedPoints(rows, s)) {
      if (cell.Successes > 0) {
        shares.Add(Share(cell));
      }
    }
  }
  // With no broken run in any cell the axis is linear even when the options ask for a log one, as
  // there is no positive share to place on it.
  return {!shares.Empty() && LogScale(options.AttackY, shares.Low, shares.High)};
}

// The legend: each attacked series' fit, what the hollow markers are, and
// what a bar alone is.
std::vector<LegendEntry> AttackLegend(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                                      const std::vector<SeriesFit>& series) {
  const auto names = SeriesNames(series);
  std::vector<LegendEntry> entries;
  bool noneBroken = false;
  std::optional<FitOptions> outside;
  std::vector<double> plateaus; // of the series with cells on their plateau
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i].Batch.Attack == nullptr) {
      continue; // a series without eavesdroppers, on the steps chart only
    }
    const FitOptions options = FitOptionsOf(settings.Fit, series[i].Batch.Attack);
    for (const auto& cell : AttackedPoints(rows, series[i])) {
      // The first series with a broken cell outside its fit range supplies the options for the
      // legend text; later ones do not replace it.
      if (cell.Successes > 0 && !InFitRange(cell.L, options) && !outside) {
        outside = options;
      }
      // A cell inside the range of L that the exponential fit still leaves out counts as on the
      // plateau. Each distinct plateau is kept once, so two series that both use 0.9 give one
      // entry.
      if (cell.Successes > 0 && InFitRange(cell.L, options) && !InExponentialFit(cell, options) &&
          std::find(plateaus.begin(), plateaus.end(), options.Plateau) == plateaus.end()) {
        plateaus.push_back(options.Plateau);
      }
      noneBroken = noneBroken || cell.Successes == 0;
    }
    const auto& fit = series[i].Broken;
    const SeriesLook look = LookOf(i);
    // FillAttack draws the curve under this same condition. Change both together, or the legend
    // will show a line that the chart lacks.
    const bool line = fit.Valid && fit.Quality.Dof > 0;
    entries.push_back({FitEntryText(names[i], fit.Valid, fit.Missing, fit.Quality,
                                    ParameterText(Symbol("y"), fit.Y) + ", " + ParameterText(Symbol("L", "0"), fit.L0)),
                       look.Colour, line ? look.Line : Qt::NoPen, true, look.Marker});
  }
  if (outside || !plateaus.empty()) {
    QStringList shares;
    for (const double share : plateaus) {
      shares << QString::number(100 * share) + "%";
    }
    // One plateau of 0.9 reads "over 90% broken"; plateaus of 0.9 and 0.5 read "over its attack's
    // plateau (90%, 50%)"; none leaves the text empty, and only the range is explained.
    const QString plateau = plateaus.empty()       ? QString()
                            : plateaus.size() == 1 ? Unbroken("over " + shares.front() + " broken")
                                                   : "over its attack's plateau (" + shares.join(", ") + ")";
    entries.push_back({LeftOutText(plateau, outside.has_value(), outside.value_or(settings.Fit)), QColor(LeftOutGrey),
                       Qt::NoPen, true, MarkerShape::Circle, false, false, true});
  }
  if (noneBroken) {
    entries.push_back({"bar alone: no run broken, up to the interval's top", QColor(LeftOutGrey), Qt::NoPen, false,
                       MarkerShape::Circle, true, true, true});
  }
  return entries;
}

// The title: the attack when the series share it, else "each attack".
QString AttackTitle(const std::vector<SeriesFit>& series) {
  // Only attacked series are compared, so one without eavesdroppers cannot turn a shared attack
  // into "each attack". The list must not be empty, because its front is read below; PlanOverL
  // asks for this chart only when some series has an attack.
  std::vector<SeriesFit> attacked;
  std::copy_if(series.begin(), series.end(), std::back_inserter(attacked),
               [](const SeriesFit& s) { return s.Batch.Attack != nullptr; });
  const bool oneAttack = !Differs(AttackFacets[0], attacked) && !Differs(AttackFacets[1], attacked);
  const auto& first = attacked.front().Batch;
  const QString by = oneAttack ? QString("%1 %2 attacker%3")
                                     .arg(first.Attackers)
                                     .arg(Text(AttackName(first.Attack)))
                                     .arg(first.Attackers == 1 ? "" : "s")
                               : QString("each attack");
  return "Runs broken by " + by + ", fitted " + ExponentialFormula();
}

// Draws the cells and fits of every attacked series into the chart.
void FillAttack(QChart& chart, QSizeF plot, std::vector<MarkerSet>& markers, const LabSettings& settings,
                const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  const QFont font = TextFont(settings.Plot);
  const Scale yScale = AttackScale(settings.Plot, rows, series);
  // The L come from all series, attacked or not, and the frame is made for the full count, so that
  // Shift[i] matches series i in the loops below.
  const std::vector<double> Ls = LsOf(rows, series);
  const LFrame frame = MakeLFrame(font, plot.width(), settings.Plot, Ls, series.size());
  Extent ys;
  std::vector<std::vector<ErrorBar>> bars(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    for (const auto& cell : AttackedPoints(rows, series[i])) {
      const Interval interval = WilsonInterval(cell.Successes, cell.Trials);
      bars[i].push_back({frame.X(cell.L) + frame.Shift[i], interval.Low, interval.High, cell.Successes == 0});
      // On a log axis the low end of a cell without broken runs is not counted: it lies at 0 and
      // would pull the bottom of the axis down to the 1e-12 limit.
      if (cell.Successes > 0 || !yScale.Log) {
        ys.Add(interval.Low);
      }
      ys.Add(interval.High);
    }
    const auto& fit = series[i].Broken;
    if (series[i].Batch.Attack != nullptr && fit.Valid && fit.Quality.Dof > 0) {
      // The curve's value at the largest L is counted too, so that its far end stays in view. With
      // y = 0.1, L0 = 5 and a largest L of 45 it is exp(-4), about 0.018.
      ys.Add(std::exp(-fit.Y.Value * (Ls.empty() ? 0 : Ls.back() - fit.L0.Value)));
    }
  }
  if (ys.Empty()) {
    ys = {0, 1};
  }
  // Half the lowest value leaves room below it, and the 1e-12 limit keeps the logarithm finite.
  double floor = yScale.Log ? std::max(ys.Low / 2, 1e-12) : ys.Low;
  // On a log axis the top stands a little above all broken, so that no
  // marker sits on the frame.
  auto* y = ValueAxis(font, plot.height(), AttackValueTitle, yScale, floor, ys.High, yScale.Log ? 1.25 : 1.0);
  // ValueAxis lowers the bottom of a log axis further, so the floor is read back from the axis:
  // 0.03 becomes 0.02. The cast holds because a log scale yields a QCategoryAxis, whose minimum is
  // a log10.
  if (yScale.Log) {
    floor = std::pow(10.0, static_cast<QCategoryAxis*>(y)->min());
  }
  // Both axes must belong to the chart before any series is attached to them.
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
    // Each bar is copied and mapped from shares to axis units. Raising Low to the floor first
    // keeps log10 away from 0, so the bar of a cell without broken runs ends at the bottom of the
    // axis.
    for (auto bar : bars[i]) {
      bar.Low = yScale(std::max(bar.Low, floor));
      bar.High = yScale(bar.High);
      AddErrorBar(chart, frame.Axis, y, bar, frame.Cap, look.Colour);
    }
    MarkerSet used = MarkersOn(chart, frame.Axis, y, look, true);
    MarkerSet unused = MarkersOn(chart, frame.Axis, y, look, false);
    for (const auto& cell : AttackedPoints(rows, series[i])) {
      // A cell without broken runs gets no marker on either scale; its bar alone stands for it, as
      // the legend says.
      if (cell.Successes > 0) {
        (InExponentialFit(cell, FitOptionsOf(settings.Fit, series[i].Batch.Attack)) ? used : unused)
            .Points.emplace_back(frame.X(cell.L) + frame.Shift[i], yScale(Share(cell)));
      }
    }
    markers.push_back(std::move(used));
    markers.push_back(std::move(unused));
  }
}

} // namespace

ChartPlan AttackChart(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                      const std::vector<SeriesFit>& series) {
  // The drawing function holds references, not copies, and runs after this call has returned, so
  // settings, rows and series must stay alive and unchanged until the chart is drawn.
  return {AttackTitle(series), AttackValueTitle, AttackLegend(settings, rows, series),
          [&settings, &rows, &series](QChart& chart, QSizeF plot, std::vector<MarkerSet>& markers) {
            FillAttack(chart, plot, markers, settings, rows, series);
          }};
}

} // namespace quorvan::lab::plotting
