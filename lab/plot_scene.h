#pragma once

#include <QFont>
#include <QGraphicsScene>
#include <QRectF>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

// The scene a plot's charts are built into, its units and its font, and the
// call that builds the charts one under the other and writes the file.
namespace quorvan::lab::plotting {

// The charts are laid out in units of a quarter point, LayoutPerInch to the
// inch, whatever the file: a PNG scales them to its dots per inch, an SVG
// and a PDF keep them as their physical size.
inline constexpr double LayoutPerInch = 288.0;
inline constexpr double UnitsPerPoint = LayoutPerInch / 72.0;
inline constexpr double MmPerInch = 25.4;
// A sans-serif face that every reader of the SVG knows by name (metric
// twin of Arial and Helvetica, Debian's fonts-liberation).
inline constexpr const char* FontFamily = "Liberation Sans";

inline double UnitsOfMm(double mm) noexcept { return mm / MmPerInch * LayoutPerInch; }
inline double Pt(double points) noexcept { return points * UnitsPerPoint; }

// The text of the figure at the options' size, to the nearest quarter point.
QFont TextFont(const PlotOptions& options);

// UTF-8 text as the toolkit's string.
inline QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Where a chart of a plot goes: its area, with its legend inside it at the
// bottom, or (for a plot whose height is not given) under it, the figure
// growing to hold it.
struct ChartSlot {
  QRectF Area;
  bool LegendBelow = false;
  double Bottom = 0.0; // the lowest the chart and its legend reach, once built
};

// One chart of a plot, built into its slot of the scene.
using ChartBuilder = std::function<void(QGraphicsScene&, ChartSlot&)>;

// Builds each chart with its builder, one under the other, renders them
// without a window and writes the file to path; empty when written, else why
// it was not.
std::string RenderCharts(const std::string& path, const PlotOptions& options,
                         const std::vector<ChartBuilder>& builders);

} // namespace quorvan::lab::plotting
