#pragma once

#include <QColor>
#include <QFont>
#include <QGraphicsScene>
#include <QRectF>
#include <QScatterSeries>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "settings.h"
#include "statistics.h"

// The legend of a chart: its entries, their texts and their layout.
namespace quorvan::lab::plotting {

// One entry of a chart's legend: a sample of the line and the marker, or of
// a bar, and its text.
struct LegendEntry {
  QString Label;
  QColor Colour;
  Qt::PenStyle Line = Qt::NoPen; // the fit's line; NoPen: none drawn
  bool Marker = true;
  QScatterSeries::MarkerShape Shape = QScatterSeries::MarkerShapeCircle;
  bool Filled = true;
  bool Bar = false; // a bar up from the line, for a cell without a marker
};

// Lays the legend's entries out at the bottom of area, or under it, in two
// columns when every label fits half the width, else in one with long
// labels wrapped; returns the height it takes.
double AddLegend(QGraphicsScene& scene, const QRectF& area, bool below, const QFont& font,
                 const std::vector<LegendEntry>& entries);

// The text of an estimate for a chart, with a real plus-minus sign.
QString ChartText(const Estimate& estimate);

// The legend's entry for the hollow markers: the cells left out of the fit
// for a reason of their own, or outside the options' range of L, or both.
QString LeftOutText(const char* reason, bool outside, const FitOptions& options);

// What the legend says of a series' fit: its parameters after the name and
// law, why it has none, or that its 0 degrees of freedom draw no line.
QString FitEntryText(const std::string& name, const QString& law, bool valid, std::string_view missing,
                     const FitQuality& quality, const QString& parameters);

} // namespace quorvan::lab::plotting
