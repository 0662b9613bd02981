/*
 * Measures, arranges and draws a chart's legend, and words the entries that describe its fits.
 * Arranging splits the entries into runs of series and notes and picks a column count for each run
 * by measuring the wrapped labels. The resulting shape holds only index ranges, column counts and
 * sizes, so drawing needs the same entries and font again and measures the rows anew to place
 * them.
 */
#include "plot_legend.h"

#include <QFontMetricsF>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsTextItem>
#include <QPen>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

#include "plot_math.h"
#include "plot_scene.h"

namespace quorvan::lab::plotting {

namespace {

// These are in points and go through Pt before use. The margin stands left and right of the
// entries and once below the last block, not above the first.
inline constexpr double MarginPoints = 4.0;
inline constexpr double SamplePoints = 16.0;
inline constexpr double SampleGapPoints = 3.0;
inline constexpr double ColumnGapPoints = 8.0;
inline constexpr double RowGapPoints = 1.0;

// The room of an entry beside its text: its sample and the gap after it.
double SampleRoom() { return Pt(SamplePoints + SampleGapPoints); }

// The height of each row of the block's entries set in its columns.
std::vector<double> RowHeights(const std::vector<LegendEntry>& entries, const QFont& font, const LegendBlock& block) {
  const std::size_t columns = static_cast<std::size_t>(block.Columns);
  // Rounded up so that a part-filled last row counts: 5 entries in 2 columns give (5 + 1) / 2 = 3
  // rows.
  std::vector<double> rows((block.End - block.First + columns - 1) / columns, 0.0);
  for (std::size_t i = block.First; i < block.End; ++i) {
    const double height = RichTextSize(entries[i].Label, font, block.TextWidth).height();
    // Entries run across before down, and the tallest label of a row sets its height.
    auto& row = rows[(i - block.First) / columns];
    row = std::max(row, height + Pt(RowGapPoints));
  }
  return rows;
}

// The lowest arrangement of the block's entries in the width; Height 0 when
// they do not fit one column.
LegendBlock ArrangeBlock(const std::vector<LegendEntry>& entries, const QFont& font, double width, std::size_t first,
                         std::size_t end, int mostColumns) {
  const std::vector<LegendEntry> mine(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                      entries.begin() + static_cast<std::ptrdiff_t>(end));
  const double narrowest = LegendWidthsOf(mine, font).Narrowest;
  // A Height of 0 marks that nothing has fitted yet; ArrangeLegend reads it as a failure.
  LegendBlock best{1, 0, 0, first, end};
  for (int columns = 1; columns <= mostColumns && columns <= static_cast<int>(end - first); ++columns) {
    const double room = width - 2 * Pt(MarginPoints) - (columns - 1) * Pt(ColumnGapPoints);
    const double text = room / columns - SampleRoom();
    // Narrowest already includes the margins and the sample, so both are added back before
    // comparing. More columns only make the text narrower, hence the break instead of trying the
    // next count.
    if (text + SampleRoom() + 2 * Pt(MarginPoints) < narrowest) {
      break;
    }
    LegendBlock block{columns, text, 0, first, end};
    for (const double row : RowHeights(entries, font, block)) {
      block.Height += row;
    }
    // Another column must save more than half a layout unit: 39.7 against 40 keeps the fewer
    // columns, 39 does not.
    if (best.Height == 0 || block.Height < best.Height - 0.5) {
      best = block;
    }
  }
  return best;
}

} // namespace

LegendWidths LegendWidthsOf(const std::vector<LegendEntry>& entries, const QFont& font) {
  LegendWidths widths;
  for (const auto& entry : entries) {
    widths.Natural = std::max(widths.Natural, RichTextSize(entry.Label, font, -1).width());
    // A width of 1 forces a wrap at every permitted break, so the width that comes back is that of
    // the widest piece that cannot be split.
    widths.Narrowest = std::max(widths.Narrowest, RichTextSize(entry.Label, font, 1).width());
  }
  const double around = 2 * Pt(MarginPoints) + SampleRoom();
  return {widths.Natural + around, widths.Narrowest + around};
}

LegendShape ArrangeLegend(const std::vector<LegendEntry>& entries, const QFont& font, double width, bool oneColumn) {
  LegendShape shape{{}, 0, true};
  for (std::size_t first = 0; first < entries.size();) {
    std::size_t end = first;
    // The first entry equals itself, so each run holds at least one entry and the outer loop
    // advances. Only neighbours are grouped: a note between series entries would make three
    // blocks.
    while (end < entries.size() && entries[end].Note == entries[first].Note) {
      ++end;
    }
    const LegendBlock block = ArrangeBlock(entries, font, width, first, end, oneColumn ? 1 : MostLegendColumns);
    // One block that does not fit spoils the whole shape, though the rest are still arranged.
    shape.Fits = shape.Fits && block.Height > 0;
    shape.Height += block.Height;
    shape.Blocks.push_back(block);
    first = end;
  }
  // An empty legend takes no height at all and still counts as fitting.
  shape.Height += shape.Blocks.empty() ? 0 : Pt(MarginPoints);
  return shape;
}

void DrawLegend(QGraphicsScene& scene, QPointF topLeft, const LegendShape& shape, const QFont& font,
                const std::vector<LegendEntry>& entries) {
  const double sample = Pt(SamplePoints);
  const QFontMetricsF metrics(font);
  double top = topLeft.y();
  for (const LegendBlock& block : shape.Blocks) {
    const auto rows = RowHeights(entries, font, block);
    for (std::size_t i = block.First; i < block.End; ++i) {
      const auto& entry = entries[i];
      const std::size_t k = i - block.First, columns = static_cast<std::size_t>(block.Columns);
      const double x =
          topLeft.x() + Pt(MarginPoints) + double(k % columns) * (block.TextWidth + SampleRoom() + Pt(ColumnGapPoints));
      AddRichText(scene, entry.Label, font, block.TextWidth, QPointF(x + SampleRoom(), top));
      // Half a line below the row's top, so the sample stays beside the first line of a label that
      // wraps.
      const double middle = top + metrics.height() / 2;
      if (entry.Line != Qt::NoPen) {
        scene.addLine(x, middle, x + sample, middle, QPen(entry.Colour, Pt(FitPoints), entry.Line))->setZValue(1);
      }
      if (entry.Bar) {
        const double half = metrics.height() / 2.2, cap = Pt(1.5);
        const QPen pen(entry.Colour, Pt(BarPoints));
        scene.addLine(x + sample / 2, middle + half, x + sample / 2, middle - half, pen);
        scene.addLine(x + sample / 2 - cap, middle - half, x + sample / 2 + cap, middle - half, pen);
      }
      // The marker lies above the line sample, and a hollow one is filled white so that the line
      // does not show through it.
      if (entry.Marker) {
        scene
            .addPath(MarkerPath(entry.Shape, QPointF(x + sample / 2, middle), Pt(MarkerPoints)),
                     QPen(entry.Colour, Pt(BarPoints)), entry.Filled ? entry.Colour : QColor(Qt::white))
            ->setZValue(2);
      }
      // Moves down after the last column, or after the block's last entry if its row is not full.
      // With 5 entries in 2 columns, k = 4 adds rows[2], and the next block starts below it.
      if ((k + 1) % columns == 0 || i + 1 == block.End) {
        top += rows[k / columns];
      }
    }
  }
}

QString ShortReason(std::string_view missing) {
  constexpr std::string_view fewer = "fewer than two values of L";
  if (missing.substr(0, fewer.size()) != fewer) {
    return Escaped(missing);
  }
  // Keeps what stands between the opening words and " with ": a tail of " in 8..64 with errors"
  // leaves " in 8..64". Without " with ", find gives npos, the count exceeds what remains, and
  // substr takes the whole tail.
  const std::string_view range = missing.substr(fewer.size(), missing.find(" with ") - fewer.size());
  return "under two values " + Unbroken("of " + Symbol("L")) + Escaped(range);
}

QString LeftOutText(const QString& reason, bool outside, const FitOptions& options) {
  QString why = reason;
  // With a reason "r" and a range of 8 to 64, the text ends in "r or outside L = 8..64"; without a
  // reason the " or " is left out.
  if (outside) {
    why += QString(why.isEmpty() ? "" : " or ") + "outside " +
           Unbroken(Symbol("L") + QString(" = %1..%2").arg(options.LowL).arg(options.HighL));
  }
  return "hollow: left out of the fit, " + why;
}

QString FitEntryText(const std::string& name, bool valid, std::string_view missing, const FitQuality& quality,
                     const QString& parameters) {
  const QString prefix = name.empty() ? QString() : Escaped(name) + ": ";
  // Validity is tested before the degrees of freedom, so a failed fit gives its reason whatever
  // its quality holds. The name is escaped here, but parameters go in as they are and must already
  // be rich text.
  if (!valid) {
    return prefix + "no fit, " + ShortReason(missing);
  }
  if (quality.Dof <= 0) {
    return prefix + QString("no line, 0 dof (%1 values of ").arg(quality.Points) + Symbol("L") + ")";
  }
  return prefix + parameters;
}

} // namespace quorvan::lab::plotting
