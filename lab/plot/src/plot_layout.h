#pragma once

#include <QChart>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "plot_legend.h"
#include "plot_markers.h"
#include "settings.h"

// Where the parts of a figure go: each chart's title, plot and legend, one
// chart under the other, and the caption line under them all.
namespace quorvan::lab::plotting {

// What a chart shows, before it has a place: its title and the title of its
// value axis (rich text), its legend, and how it fills its chart once placed,
// given about the size of its plot area, adding the markers to draw once
// the chart is laid out.
struct ChartPlan {
  QString Title;
  QString ValueTitle;
  std::vector<LegendEntry> Legend;
  std::function<void(QChart&, QSizeF, std::vector<MarkerSet>&)> Fill;
};

// Where one chart goes: its title, the chart with its axes, and its legend
// (under the chart, or beside it on a wide figure).
struct ChartBox {
  QRectF Title;
  QRectF Chart;
  QSizeF Plot; // about the plot area's size inside Chart
  QPointF Legend;
  LegendShape Shape;
};

// The figure laid out, or why it cannot be at the size asked for (naming
// the smallest size that holds its text). Sides in layout units, whole
// points.
struct FigureLayout {
  std::vector<ChartBox> Charts;
  QRectF Caption;
  QSizeF Size;
  std::string Refusal;
};

// The plot area of a chart is never lower than this, nor than its value
// axis' title, which would be cut.
inline constexpr double MinPlotMm = 20.0;

// A figure without a height given grows to hold its charts and legends,
// but no taller than a journal's column takes where its text allows.
inline constexpr double GrownMostMm = 110.0;

// Whether chart i of count, one under the other and all over L, titles its
// L axis: only the lowest does, the others keep their labels alone.
constexpr bool NamesItsLAxis(std::size_t i, std::size_t count) noexcept { return i + 1 == count; }

// Lays the charts out at the options' width and height (legends under the
// charts, else beside them where the width allows, whichever leaves the
// plots taller), or for a height not given, each chart at ChartHeightMm
// with its legend under it, the figure growing to hold it up to
// GrownMostMm, past which the plots shrink alike to their least.
FigureLayout LayOutFigure(const std::vector<ChartPlan>& plans, const QString& caption, const PlotOptions& options,
                          const QFont& font);

} // namespace quorvan::lab::plotting
