#pragma once

#include <QAbstractSeries>
#include <QChart>
#include <QColor>
#include <QGraphicsScene>
#include <QPainterPath>
#include <QPointF>

#include <cstddef>
#include <vector>

// How each series of a plot is drawn: its colour, line style and marker.
namespace quorvan::lab::plotting {

// The markers of the series, each told apart by its outline alone, so that
// eight series stay apart in grey print.
enum class MarkerShape { Circle, Square, Triangle, Diamond, Pentagon, Star, TriangleDown, Hexagon };

// How series i is drawn.
struct SeriesLook {
  QColor Colour;
  Qt::PenStyle Line = Qt::SolidLine;
  MarkerShape Marker = MarkerShape::Circle;
};
SeriesLook LookOf(std::size_t i);

inline constexpr double MarkerPoints = 3.5;
inline constexpr double BarPoints = 0.6;
inline constexpr double FitPoints = 1.0;
inline constexpr QRgb LeftOutGrey = 0x707070;

// The outline of a marker `size` across about centre.
QPainterPath MarkerPath(MarkerShape shape, QPointF centre, double size);

// The markers of one series of a chart, filled or hollow, at points in the
// units of the axes that Reference (a series of the chart) is attached to.
// They are drawn over the chart once it is laid out, where its axes map the
// points to the scene.
struct MarkerSet {
  QChart* Chart = nullptr;
  QAbstractSeries* Reference = nullptr;
  SeriesLook Look;
  bool Filled = true;
  std::vector<QPointF> Points;
};

// Draws each set's markers into the scene over its laid-out chart.
void PlaceMarkers(QGraphicsScene& scene, const std::vector<MarkerSet>& sets);

} // namespace quorvan::lab::plotting
