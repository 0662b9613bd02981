#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QScatterSeries>

#include <cstddef>

// How each series of a plot is drawn: its colour, line style and marker.
namespace quorvan::lab::plotting {

// How series i is drawn.
struct SeriesLook {
  QColor Colour;
  Qt::PenStyle Line = Qt::SolidLine;
  QScatterSeries::MarkerShape Marker = QScatterSeries::MarkerShapeCircle;
};
SeriesLook LookOf(std::size_t i);

inline constexpr double MarkerPoints = 3.5;
inline constexpr double BarPoints = 0.6;
inline constexpr double FitPoints = 1.0;
inline constexpr QRgb LeftOutGrey = 0x707070;

// The outline of a marker `size` across about centre, as Qt Charts draws it.
QPainterPath MarkerPath(QScatterSeries::MarkerShape shape, QPointF centre, double size);

// The markers of a series, filled or hollow, for the cells to append.
QScatterSeries* Markers(const SeriesLook& look, bool filled);

} // namespace quorvan::lab::plotting
