#pragma once

#include <QColor>
#include <QFont>
#include <QGraphicsScene>
#include <QPointF>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "plot_markers.h"
#include "settings.h"
#include "statistics.h"

// The legend of a chart: its entries, their texts and their arrangement.
namespace quorvan::lab::plotting {

// One entry of a chart's legend: a sample of the line and the marker, or of
// a bar, and its text (rich text, whose values hold no breaking space).
struct LegendEntry {
  QString Label;
  QColor Colour;
  Qt::PenStyle Line = Qt::NoPen; // the fit's line; NoPen: none drawn
  bool Marker = true;
  MarkerShape Shape = MarkerShape::Circle;
  bool Filled = true;
  bool Bar = false;  // a bar up from the line, for a cell without a marker
  bool Note = false; // says what a kind of marker means, after the series' entries
};

// How a run of a legend's entries is set in a width: in Columns columns,
// each entry's text TextWidth wide and wrapped between words only.
struct LegendBlock {
  int Columns = 1;
  double TextWidth = 0.0;
  double Height = 0.0;
  std::size_t First = 0; // the block's entries, from First to before End
  std::size_t End = 0;
};

// How a legend is set: the series' entries in one block and the notes in
// another, each in its own columns. Fits is false when an entry holds a
// piece that no break may split wider than one column.
struct LegendShape {
  std::vector<LegendBlock> Blocks;
  double Height = 0.0;
  bool Fits = false;
};

// The lowest arrangement of the entries in the width, each block in one to
// MostLegendColumns columns (the fewer of two equally low); with
// oneColumn, each block in one column.
inline constexpr int MostLegendColumns = 3;
LegendShape ArrangeLegend(const std::vector<LegendEntry>& entries, const QFont& font, double width,
                          bool oneColumn = false);

// The width the entries need in one column without wrapping, and the
// narrowest that holds each one's widest unbreakable piece.
struct LegendWidths {
  double Natural = 0.0;
  double Narrowest = 0.0;
};
LegendWidths LegendWidthsOf(const std::vector<LegendEntry>& entries, const QFont& font);

// Draws the entries as arranged, from the top left corner.
void DrawLegend(QGraphicsScene& scene, QPointF topLeft, const LegendShape& shape, const QFont& font,
                const std::vector<LegendEntry>& entries);

// The legend's entry for the hollow markers: the cells left out of the fit
// for a reason of their own, or outside the options' range of L, or both.
QString LeftOutText(const QString& reason, bool outside, const FitOptions& options);

// A fit's reason for having none, as the legend says it: "fewer than two
// values of L" (and its range of L) as "under two values of L", with L the
// symbol and without the condition after " with " on those values, which
// the fit's record keeps; any other reason whole.
QString ShortReason(std::string_view missing);

// What the legend says of a series' fit: its parameters after its name (or
// alone for a single series), why it has none (ShortReason), or that its 0
// degrees of freedom draw no line.
QString FitEntryText(const std::string& name, bool valid, std::string_view missing, const FitQuality& quality,
                     const QString& parameters);

} // namespace quorvan::lab::plotting
