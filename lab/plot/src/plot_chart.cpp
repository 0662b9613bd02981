/*
 * Makes bare charts in a scene and puts bars and marker sets on them. A chart is made first and
 * given its axes by the caller; only then can bars and sets be attached, all in axis units.
 */
#include "plot_chart.h"

#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QStringList>

#include <algorithm>

namespace quorvan::lab::plotting {

QChart& AddChart(QGraphicsScene& scene, const QRectF& rect, const QFont& font) {
  auto* chart = new QChart; // owned by the scene
  scene.addItem(chart);
  chart->setGeometry(rect);
  chart->legend()->hide();
  chart->setBackgroundRoundness(0);
  chart->setBackgroundVisible(false);
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  const int margin = static_cast<int>(Pt(3));
  chart->setMargins(QMargins(margin, margin, margin * 3, 0));
  chart->setFont(font);
  return *chart;
}

void Attach(QChart& chart, QAbstractSeries* series, QAbstractAxis* x, QAbstractAxis* y) {
  // The series has to be in the chart before it can be attached to the chart's axes.
  chart.addSeries(series);
  series->attachAxis(x);
  series->attachAxis(y);
}

void AddErrorBar(QChart& chart, QAbstractAxis* xAxis, QAbstractAxis* yAxis, const ErrorBar& bar, double cap,
                 const QColor& colour) {
  auto* line = new QLineSeries;
  line->setPen(QPen(colour, Pt(BarPoints)));
  // The bar is one unbroken line: across the lower cap, back to the centre, up, then across the
  // upper cap. An open bar starts at the centre instead.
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

MarkerSet MarkersOn(QChart& chart, QAbstractAxis* x, QAbstractAxis* y, const SeriesLook& look, bool filled) {
  // An empty series on the axes, by which the markers are placed.
  auto* reference = new QLineSeries;
  Attach(chart, reference, x, y);
  return {&chart, reference, look, filled, {}};
}

} // namespace quorvan::lab::plotting
