#include "plot_markers.h"

#include <QGraphicsPathItem>
#include <QPen>
#include <QPolygonF>

#include <cmath>
#include <iterator>
#include <numbers>

#include "plot_scene.h"
#include "settings.h"

namespace quorvan::lab::plotting {

namespace {

// The colours, line styles and markers of the series, in order: colours a
// reader with any common colour blindness tells apart (Okabe and Ito), and
// no two series alike in any of the three up to MostPlotSeries.
inline constexpr QRgb SeriesColours[] = {0x0072b2, 0xd55e00, 0x009e73, 0xcc79a7,
                                         0xe69f00, 0x56b4e9, 0x000000, 0x8c6d00};
inline constexpr Qt::PenStyle SeriesLines[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                               Qt::DashDotDotLine};
inline constexpr MarkerShape SeriesMarkers[] = {MarkerShape::Circle,       MarkerShape::Square,   MarkerShape::Triangle,
                                                MarkerShape::Diamond,      MarkerShape::Pentagon, MarkerShape::Star,
                                                MarkerShape::TriangleDown, MarkerShape::Hexagon};
static_assert(std::size(SeriesColours) >= MostPlotSeries);
static_assert(std::size(SeriesMarkers) >= MostPlotSeries);

// A regular polygon of `corners` corners of radius r about centre, the first
// at angle `from` (radians, 0 to the right, clockwise on the screen); with
// inner above 0, a star whose inner corners are at inner times r.
QPolygonF Polygon(QPointF centre, double r, int corners, double from, double inner = 0) {
  QPolygonF points;
  const int steps = inner > 0 ? 2 * corners : corners;
  for (int k = 0; k < steps; ++k) {
    const double angle = from + 2 * std::numbers::pi * k / steps;
    const double radius = inner > 0 && k % 2 == 1 ? inner * r : r;
    points << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
  }
  return points;
}

} // namespace

SeriesLook LookOf(std::size_t i) {
  return {QColor(SeriesColours[i % std::size(SeriesColours)]), SeriesLines[i % std::size(SeriesLines)],
          SeriesMarkers[i % std::size(SeriesMarkers)]};
}

QPainterPath MarkerPath(MarkerShape shape, QPointF centre, double size) {
  QPainterPath path;
  const double r = size / 2, up = -std::numbers::pi / 2;
  switch (shape) {
  case MarkerShape::Circle:
    path.addEllipse(centre, r, r);
    return path;
  case MarkerShape::Square:
    path.addRect(QRectF(centre - QPointF(r * 0.8, r * 0.8), QSizeF(1.6 * r, 1.6 * r)));
    return path;
  case MarkerShape::Triangle:
    path.addPolygon(Polygon(centre, r * 1.1, 3, up));
    break;
  case MarkerShape::Diamond:
    path.addPolygon(Polygon(centre, r * 1.1, 4, up));
    break;
  case MarkerShape::Pentagon:
    path.addPolygon(Polygon(centre, r, 5, up));
    break;
  case MarkerShape::Star:
    path.addPolygon(Polygon(centre, r * 1.2, 5, up, 0.45));
    break;
  case MarkerShape::TriangleDown:
    path.addPolygon(Polygon(centre, r * 1.1, 3, -up));
    break;
  case MarkerShape::Hexagon:
    path.addPolygon(Polygon(centre, r, 6, 0));
    break;
  }
  path.closeSubpath();
  return path;
}

void PlaceMarkers(QGraphicsScene& scene, const std::vector<MarkerSet>& sets) {
  for (const auto& set : sets) {
    const QPen pen(set.Look.Colour, Pt(BarPoints));
    const QBrush brush(set.Filled ? set.Look.Colour : QColor(Qt::white));
    for (const QPointF& point : set.Points) {
      const QPointF at = set.Chart->mapToScene(set.Chart->mapToPosition(point, set.Reference));
      scene.addPath(MarkerPath(set.Look.Marker, at, Pt(MarkerPoints)), pen, brush)->setZValue(set.Chart->zValue() + 2);
    }
  }
}

} // namespace quorvan::lab::plotting
