#pragma once

#include <QAbstractAxis>
#include <QAbstractSeries>
#include <QChart>
#include <QColor>
#include <QFont>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QPen>
#include <QString>
#include <QValueAxis>

#include <vector>

#include "plot_axes.h"
#include "plot_legend.h"
#include "plot_markers.h"
#include "plot_scene.h"

// A chart of a plot in its slot, and the bars and curves drawn on it.
namespace quorvan::lab::plotting {

// A chart in the rect, drawn in the font, without a title or a legend of
// its own (the figure's layout places those).
QChart& AddChart(QGraphicsScene& scene, const QRectF& rect, const QFont& font);

// Adds the series to the chart on both axes.
void Attach(QChart& chart, QAbstractSeries* series, QAbstractAxis* x, QAbstractAxis* y);

// A vertical bar of a chart from Low to High at X, in axis units.
struct ErrorBar {
  double X = 0.0;
  double Low = 0.0;
  double High = 0.0;
  bool OpenBelow = false; // the interval reaches 0, below the log axis: no cap at Low
};

// Adds the bar with caps `cap` wide on each side.
void AddErrorBar(QChart& chart, QAbstractAxis* xAxis, QAbstractAxis* yAxis, const ErrorBar& bar, double cap,
                 const QColor& colour);

// Adds the fitted curve, value(L) mapped by the axes' scales: in the
// series' line over [fitLow, fitHigh], the L the fit used, and faint out to
// the ends of the axis.
template <class Value>
void AddFitCurve(QChart& chart, QAbstractAxis* x, const Scale& xScale, QAbstractAxis* y, const Scale& yScale,
                 double fitLow, double fitHigh, const Value& value, const SeriesLook& look) {
  const auto* range = static_cast<QValueAxis*>(x);
  const double ends[] = {range->min(), xScale(fitLow), xScale(fitHigh), range->max()};
  for (int piece = 0; piece < 3; ++piece) {
    const double from = ends[piece], to = ends[piece + 1];
    if (!(to > from)) {
      continue;
    }
    QColor colour = look.Colour;
    colour.setAlphaF(piece == 1 ? 1.0f : 0.3f);
    auto* line = new QLineSeries;
    line->setPen(QPen(colour, Pt(FitPoints), look.Line));
    for (int i = 0; i <= 100; ++i) {
      const double u = from + (to - from) * i / 100.0;
      line->append(u, yScale(value(xScale.Back(u))));
    }
    Attach(chart, line, x, y);
  }
}

// The markers of a series on the chart over the axes, filled or hollow, for
// the cells to append and the set to keep until the chart is laid out.
MarkerSet MarkersOn(QChart& chart, QAbstractAxis* x, QAbstractAxis* y, const SeriesLook& look, bool filled);

} // namespace quorvan::lab::plotting
