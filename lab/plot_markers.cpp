/*
 * Gives each series its look and supplies the marker shapes. LookOf picks colour, line and marker
 * from the series' index alone, so a legend and a chart that use the same index agree. MarkerPath
 * outlines a marker for drawing straight into a scene, while Markers makes a chart series that
 * draws its own.
 */
#include "plot_markers.h"

#include <QPen>
#include <QPolygonF>

#include <cmath>
#include <iterator>
#include <numbers>

#include "plot_scene.h"

namespace quorvan::lab::plotting {

namespace {

// The colours, line styles and markers of the series, in order: colours a
// reader with any common colour blindness tells apart (Okabe and Ito), and
// no two series alike in all three.
inline constexpr QRgb SeriesColours[] = {0x0072b2, 0xd55e00, 0x009e73, 0xcc79a7,
                                         0xe69f00, 0x56b4e9, 0x000000, 0x8c6d00};
inline constexpr Qt::PenStyle SeriesLines[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                               Qt::DashDotDotLine};
inline constexpr QScatterSeries::MarkerShape SeriesMarkers[] = {
    QScatterSeries::MarkerShapeCircle,   QScatterSeries::MarkerShapeRectangle,
    QScatterSeries::MarkerShapeTriangle, QScatterSeries::MarkerShapeRotatedRectangle,
    QScatterSeries::MarkerShapePentagon, QScatterSeries::MarkerShapeStar};
static_assert(std::size(SeriesColours) >= MostPlotSeries);

} // namespace

// The tables have 8, 5 and 6 entries and wrap separately, so a full combination returns only after
// 120 series. Series 8 has the colour of series 0 again, but line style 3 and marker 2.
SeriesLook LookOf(std::size_t i) {
  return {QColor(SeriesColours[i % std::size(SeriesColours)]), SeriesLines[i % std::size(SeriesLines)],
          SeriesMarkers[i % std::size(SeriesMarkers)]};
}

QPainterPath MarkerPath(QScatterSeries::MarkerShape shape, QPointF centre, double size) {
  QPainterPath path;
  const double r = size / 2;
  // The first corner points up, as y grows downwards. With inner above 0 the corners alternate
  // between r and inner * r, so a star of 5 corners takes 10 steps.
  const auto polygon = [&](int corners, double inner) {
    QPolygonF points;
    const int steps = inner > 0 ? 2 * corners : corners;
    for (int k = 0; k < steps; ++k) {
      const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * k / steps;
      const double radius = inner > 0 && k % 2 == 1 ? inner * r : r;
      points << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    }
    path.addPolygon(points);
    // A polygon added to a path stays open; without this the last edge would be missing from the
    // outline.
    path.closeSubpath();
  };
  switch (shape) {
  case QScatterSeries::MarkerShapeRectangle:
    path.addRect(QRectF(centre - QPointF(r * 0.8, r * 0.8), QSizeF(1.6 * r, 1.6 * r)));
    break;
  case QScatterSeries::MarkerShapeRotatedRectangle:
    polygon(4, 0);
    break;
  case QScatterSeries::MarkerShapeTriangle:
    polygon(3, 0);
    break;
  case QScatterSeries::MarkerShapePentagon:
    polygon(5, 0);
    break;
  case QScatterSeries::MarkerShapeStar:
    polygon(5, 0.45);
    break;
  case QScatterSeries::MarkerShapeCircle:
    path.addEllipse(centre, r, r);
    break;
  }
  return path;
}

// The caller owns the series until Attach adds it to a chart, which then takes it over.
QScatterSeries* Markers(const SeriesLook& look, bool filled) {
  auto* points = new QScatterSeries;
  points->setMarkerShape(look.Marker);
  points->setMarkerSize(Pt(MarkerPoints));
  points->setColor(filled ? look.Colour : QColor(Qt::white));
  points->setBorderColor(look.Colour);
  points->setPen(QPen(look.Colour, Pt(BarPoints)));
  return points;
}

} // namespace quorvan::lab::plotting
