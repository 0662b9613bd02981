#include "plot_layout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot_scene.h"

namespace quorvan::lab::plotting {

namespace {

// The chart's room below its plot area for the L axis' labels and title
// (named) or its labels alone, and above it for the top label's overhang.
double AxisRoom(const QFont& font, bool named) {
  return (named ? 2.2 : 1.2) * QFontMetricsF(font).lineSpacing() + Pt(4);
}

// The legend beside a chart takes at most this share of the width, and
// leaves the chart at least BesideChartMm.
inline constexpr double BesideShare = 0.42;
inline constexpr double BesideChartMm = 70.0;

// The titles and the caption stand in from the figure's left edge.
inline constexpr double TextInsetPoints = 3.0;

// A side in layout units to a whole number of points, as a PDF's page is.
double WholePoints(double side) { return UnitsPerPoint * std::round(side / UnitsPerPoint); }

// The parts of one chart's height apart from its plot area, for a legend
// under it or beside it, and the least plot area it takes.
struct ChartNeeds {
  double Title = 0.0;
  double Fixed = 0.0; // the title, the axes' room and a legend under the chart
  double LeastPlot = 0.0;
  double Axes = 0.0;  // the axes' room
  double Width = 0.0; // of the chart, the legend's beside it
  LegendShape Legend;
};

// The needs of a chart at the figure's width, its legend beside it
// legendWidth wide when above 0, else under it.
ChartNeeds NeedsOf(const ChartPlan& plan, const QFont& font, double width, double legendWidth, bool named) {
  ChartNeeds needs;
  const double title = RichTextSize(plan.Title, font, width - Pt(TextInsetPoints)).height();
  const double axes = AxisRoom(font, named);
  needs.Axes = axes;
  const double valueTitle = RichTextSize(plan.ValueTitle, font, -1).width() + Pt(6);
  needs.Title = title;
  needs.LeastPlot = std::max(UnitsOfMm(MinPlotMm), valueTitle);
  needs.Width = width;
  if (legendWidth > 0) {
    needs.Legend = ArrangeLegend(plan.Legend, font, legendWidth, true);
    needs.Width = width - legendWidth;
    needs.Legend.Fits = needs.Legend.Fits && needs.Width >= UnitsOfMm(BesideChartMm) && !plan.Legend.empty();
    needs.Fixed = title + axes;
    needs.LeastPlot = std::max(needs.LeastPlot, needs.Legend.Height - axes);
  } else {
    needs.Legend = ArrangeLegend(plan.Legend, font, width);
    needs.Fixed = title + axes + needs.Legend.Height;
  }
  return needs;
}

// The millimetres of a side in layout units, rounded up.
long CeilMm(double units) { return std::lround(std::ceil(units / LayoutPerInch * MmPerInch - 1e-6)); }

// Why the options' size cannot hold the figure's text: too narrow for the
// legends' widest unbreakable piece (narrowest above 0), or too low.
std::string SizeRefusal(const PlotOptions& options, double narrowest, double leastHeight) {
  char asked[64], text[256];
  if (options.HeightMm > 0) {
    std::snprintf(asked, sizeof asked, "--plot-size %gx%gmm", options.WidthMm, options.HeightMm);
  } else {
    std::snprintf(asked, sizeof asked, "a --plot-size width of %g mm", options.WidthMm);
  }
  if (narrowest > 0) {
    std::snprintf(text, sizeof text, "%s is too narrow for the figure's text at %g pt: it needs a width of %ld mm",
                  asked, options.FontPt, CeilMm(narrowest));
  } else {
    std::snprintf(text, sizeof text,
                  "%s is too small for the figure's text at %g pt: the smallest that holds it at this width is "
                  "%gx%ldmm",
                  asked, options.FontPt, options.WidthMm, CeilMm(leastHeight));
  }
  return text;
}

// The height of each chart's plot area: `given` for a figure of a given
// height, else each chart at ChartHeightMm with its title and axes (its
// legend under it), all shrunk alike, none below its least, where the
// figure would be taller than GrownMostMm.
std::vector<double> PlotHeights(const std::vector<ChartNeeds>& charts, double captionHeight, double given) {
  std::vector<double> plots;
  double height = captionHeight + Pt(1);
  for (const auto& needs : charts) {
    plots.push_back(given >= 0 ? given
                               : std::max(UnitsOfMm(ChartHeightMm) - needs.Title - needs.Axes, needs.LeastPlot));
    height += needs.Fixed + plots.back();
  }
  if (given < 0 && height > UnitsOfMm(GrownMostMm)) {
    const double cut = (height - UnitsOfMm(GrownMostMm)) / static_cast<double>(charts.size());
    for (std::size_t i = 0; i < charts.size(); ++i) {
      plots[i] = std::max(charts[i].LeastPlot, plots[i] - cut);
    }
  }
  return plots;
}

} // namespace

FigureLayout LayOutFigure(const std::vector<ChartPlan>& plans, const QString& caption, const PlotOptions& options,
                          const QFont& font) {
  FigureLayout layout;
  const double width = WholePoints(UnitsOfMm(options.WidthMm));
  const double captionHeight =
      caption.isEmpty() ? 0.0 : RichTextSize(caption, font, width - Pt(TextInsetPoints)).height() + Pt(3);
  const bool grow = options.HeightMm <= 0;
  const double height = grow ? 0.0 : WholePoints(UnitsOfMm(options.HeightMm));
  // Each arrangement in turn, legends under the charts first; the one that
  // holds the text with the tallest plots is kept.
  std::vector<ChartNeeds> best;
  double bestPlot = -1, leastHeight = std::numeric_limits<double>::infinity();
  // Beside the charts, one width for every legend, so that the charts' L
  // axes stand one over the other.
  LegendWidths beside;
  for (const auto& plan : plans) {
    const LegendWidths widths = LegendWidthsOf(plan.Legend, font);
    beside = {std::max(beside.Natural, widths.Natural), std::max(beside.Narrowest, widths.Narrowest)};
  }
  const double besideWidth = std::max(std::min(beside.Natural, BesideShare * width), beside.Narrowest);
  for (const double legendWidth : {0.0, besideWidth}) {
    std::vector<ChartNeeds> needs;
    double fixed = captionHeight, least = 0;
    bool fits = true;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      needs.push_back(NeedsOf(plans[i], font, width, legendWidth, NamesItsLAxis(i, plans.size())));
      fits = fits && needs.back().Legend.Fits;
      fixed += needs.back().Fixed;
      least = std::max(least, needs.back().LeastPlot);
    }
    if (!fits) {
      continue;
    }
    const double count = static_cast<double>(plans.size());
    const double plot = grow ? UnitsOfMm(ChartHeightMm) - AxisRoom(font, true) : (height - fixed) / count;
    leastHeight = std::min(leastHeight, fixed + count * least);
    if (plot >= least && plot > bestPlot && !(grow && legendWidth > 0)) {
      best = needs;
      bestPlot = plot;
    }
  }
  if (best.empty()) {
    layout.Refusal = SizeRefusal(options, std::isfinite(leastHeight) ? 0 : beside.Narrowest, leastHeight);
    return layout;
  }
  const std::vector<double> plots = PlotHeights(best, captionHeight, grow ? -1.0 : bestPlot);
  double top = 0;
  for (std::size_t i = 0; i < best.size(); ++i) {
    const ChartNeeds& needs = best[i];
    const double plot = plots[i];
    ChartBox box;
    const double legendHeight = needs.Fixed - needs.Title - needs.Axes;
    box.Title = QRectF(Pt(TextInsetPoints), top, width - Pt(TextInsetPoints), needs.Title);
    box.Chart = QRectF(0, top + needs.Title, needs.Width, plot + needs.Axes);
    box.Plot = QSizeF(0.8 * needs.Width, plot);
    box.Shape = needs.Legend;
    box.Legend = needs.Width < width ? QPointF(needs.Width, top + needs.Title) : QPointF(0, box.Chart.bottom());
    top =
        std::max(box.Chart.bottom() + (needs.Width < width ? 0.0 : legendHeight), box.Legend.y() + needs.Legend.Height);
    layout.Charts.push_back(box);
  }
  layout.Caption = QRectF(Pt(TextInsetPoints), top + Pt(3), width - Pt(TextInsetPoints), captionHeight);
  layout.Size = QSizeF(width, grow ? WholePoints(top + captionHeight + Pt(1)) : height);
  return layout;
}

} // namespace quorvan::lab::plotting
