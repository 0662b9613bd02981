/*
 * Plans the chart of how many steps the runs took to synchronise. The histogram is computed when
 * the plan is made, while the drawing waits in the plan's callback until a chart exists to fill.
 * The bins become one stepped outline, filled as an area, rather than separate bars.
 */
#include "plot_charts.h"

#include <QAreaSeries>
#include <QChart>
#include <QLineSeries>
#include <QPen>

#include <algorithm>

#include "histogram.h"
#include "plot_chart.h"

namespace quorvan::lab::plotting {

namespace {

// Draws the histogram's bins into the chart.
void FillHistogram(QChart& chart, const QFont& font, const Histogram& histogram) {
  const QColor fill(70, 110, 200), border(30, 50, 120);
  // The area series does not own its outline, so the chart is made its parent and frees it.
  auto* upper = new QLineSeries(&chart);
  // Starting at 1 keeps the value axis from collapsing when there are no bins or all are empty.
  std::int64_t tallest = 1;
  const std::int64_t low = histogram.Low;
  // The end of the last bin: Low 10 with 4 bins of Width 5 gives 30.
  const std::int64_t high = low + static_cast<std::int64_t>(histogram.Counts.size()) * histogram.Width;
  if (!histogram.Counts.empty()) {
    upper->append(double(low), 0);
    // Two points per bin, at its left and right edge, give flat tops with upright steps between
    // them.
    for (std::size_t b = 0; b < histogram.Counts.size(); ++b) {
      const double from = double(low) + double(b) * double(histogram.Width);
      upper->append(from, double(histogram.Counts[b]));
      upper->append(from + double(histogram.Width), double(histogram.Counts[b]));
      tallest = std::max(tallest, histogram.Counts[b]);
    }
    upper->append(double(high), 0);
  }
  auto* area_ = new QAreaSeries(upper);
  area_->setColor(fill);
  area_->setPen(QPen(border, Pt(BarPoints)));
  chart.addSeries(area_);
  // A bin's width of room on either side, so that a lone bin stands in the middle.
  auto* x = WholeNumberAxis(font, "steps to synchronise", std::max<std::int64_t>(0, low - histogram.Width),
                            std::max(high, low + 1) + histogram.Width);
  // Headroom of a twentieth, at least 1: a tallest bin of 7 ends the axis at 8, one of 100 at 105.
  auto* y = WholeNumberAxis(font, "runs", 0, tallest + std::max<std::int64_t>(1, tallest / 20));
  chart.addAxis(x, Qt::AlignBottom);
  chart.addAxis(y, Qt::AlignLeft);
  // Attaching works only once the series and the axes belong to the same chart.
  area_->attachAxis(x);
  area_->attachAxis(y);
}

} // namespace

ChartPlan HistogramChart(const LabSettings& settings, const std::vector<RunRecord>& records) {
  const Histogram histogram = HistogramOf(records);
  const QColor border(30, 50, 120);
  const QFont font = TextFont(settings.Plot);
  // Font and histogram are captured by value, because the callback runs after this function's
  // locals are gone.
  return {"Steps to synchronise",
          "runs",
          {{QString("%1 of %2 runs synchronised").arg(histogram.Runs).arg(records.size()), border, Qt::NoPen, true,
            MarkerShape::Square}},
          [font, histogram](QChart& chart, QSizeF, std::vector<MarkerSet>&) { FillHistogram(chart, font, histogram); }};
}

} // namespace quorvan::lab::plotting
