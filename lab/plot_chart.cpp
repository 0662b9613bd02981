/*
 * Prepares a chart in its slot and draws the pieces its builder hands over. AddChart lays the
 * legend out first, because the legend's height decides how tall the chart may be and where the
 * slot ends. Axes must be added to the returned chart before Attach or AddErrorBar ties a series
 * to them.
 */
#include "plot_chart.h"

#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QStringList>

#include <algorithm>

namespace quorvan::lab::plotting {

// Fills each line greedily. The first word of a line is taken unmeasured, so a word wider than
// width gets a line to itself instead of an empty line before it.
QString WrappedTitle(const QString& title, const QFont& font, double width) {
  const QFontMetricsF metrics(font);
  QStringList lines;
  for (const QString& paragraph : title.split("<br>")) {
    QString line;
    for (const QString& word : paragraph.split(' ', Qt::SkipEmptyParts)) {
      const QString longer = line.isEmpty() ? word : line + ' ' + word;
      if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    lines << line;
  }
  return lines.join("<br>");
}

QChart& AddChart(QGraphicsScene& scene, ChartSlot& slot, const QFont& font, const QString& title,
                 const std::vector<LegendEntry>& entries) {
  const QRectF& area = slot.Area;
  const double legend = AddLegend(scene, area, slot.LegendBelow, font, entries);
  slot.Bottom = area.bottom() + (slot.LegendBelow ? legend : 0);
  auto* chart = new QChart; // owned by the scene
  scene.addItem(chart);
  // A legend inside the area takes its height from the chart, but leaves it at least a third: an
  // area 300 high with a legend of 240 gives the chart 100, not 60.
  const double height = slot.LegendBelow ? area.height() : std::max(area.height() - legend, area.height() / 3);
  chart->setGeometry(area.x(), area.y(), area.width(), height);
  chart->legend()->hide();
  chart->setBackgroundRoundness(0);
  chart->setBackgroundVisible(false);
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  const int margin = static_cast<int>(Pt(3));
  chart->setMargins(QMargins(margin, margin / 2, margin * 3, 0));
  chart->setTitleFont(font);
  chart->setTitleBrush(Qt::black);
  chart->setTitle(WrappedTitle(title, font, 0.93 * area.width()));
  return *chart;
}

double PlotHeight(const QChart& chart) { return 0.7 * chart.size().height(); }

void Attach(QChart& chart, QAbstractSeries* series, QAbstractAxis* x, QAbstractAxis* y) {
  chart.addSeries(series);
  series->attachAxis(x);
  series->attachAxis(y);
}

void AddErrorBar(QChart& chart, QAbstractAxis* xAxis, QAbstractAxis* yAxis, const ErrorBar& bar, double cap,
                 const QColor& colour) {
  auto* line = new QLineSeries;
  line->setPen(QPen(colour, Pt(BarPoints)));
  // The points form one connected line, so their order matters: lower cap left to right, back to
  // the middle, up, then the upper cap. A bar open below starts at the middle and has no lower
  // cap.
  if (!bar.OpenBelow) {
    line->append(bar.X - cap, bar.Low);
    line->append(bar.X + cap, bar.Low);
  }
  for (const auto& [px, py] :
       {std::pair{bar.X, bar.Low}, {bar.X, bar.High}, {bar.X - cap, bar.High}, {bar.X + cap, bar.High}}) {
    line->append(px, py);
  }
  Attach(chart, line, xAxis, yAxis);
}

} // namespace quorvan::lab::plotting
