/*
 * Places a chart's legend in the scene and words its entries. AddLegend works in passes, each
 * needing the one before: it creates and measures the labels, chooses the columns, wraps long
 * labels, adds up the row heights, and only then positions labels and samples. The text functions
 * turn estimates and fit results into the labels that chart builders put in their entries.
 */
#include "plot_legend.h"

#include <QFontMetricsF>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsTextItem>
#include <QPen>
#include <QTextDocument>

#include <algorithm>

#include "plot_markers.h"
#include "plot_scene.h"

namespace quorvan::lab::plotting {

namespace {

inline constexpr double SamplePoints = 16.0;
inline constexpr double SampleGapPoints = 3.0;

} // namespace

double AddLegend(QGraphicsScene& scene, const QRectF& area, bool below, const QFont& font,
                 const std::vector<LegendEntry>& entries) {
  if (entries.empty()) {
    return 0;
  }
  const double margin = Pt(4), sample = Pt(SamplePoints), gap = Pt(SampleGapPoints), columnGap = Pt(8);
  const double room = area.width() - 2 * margin;
  std::vector<QGraphicsTextItem*> labels;
  double widest = 0;
  for (const auto& entry : entries) {
    auto* label = new QGraphicsTextItem(entry.Label); // owned by the scene
    label->setFont(font);
    label->setDefaultTextColor(Qt::black);
    // The document's own margin would widen the measured label and push its text away from the
    // sample.
    label->document()->setDocumentMargin(0);
    scene.addItem(label);
    widest = std::max(widest, label->boundingRect().width());
    labels.push_back(label);
  }
  // Two columns must hold two samples with the widest label each. A sample is 64 units, its gap 12
  // and the column gap 32, so a widest label of 300 needs 2 * 376 + 32 = 784 units of room.
  const int columns = 2 * (sample + gap + widest) + columnGap <= room ? 2 : 1;
  const double columnWidth = (room - (columns - 1) * columnGap) / columns;
  std::vector<double> heights;
  for (auto* label : labels) {
    if (columns == 1 && label->boundingRect().width() > columnWidth - sample - gap) {
      label->setTextWidth(columnWidth - sample - gap);
    }
    // Read after the wrapping, which makes a label taller.
    heights.push_back(label->boundingRect().height());
  }
  // Rounds up: five entries in two columns take (5 + 1) / 2 = 3 rows, the last half empty.
  const std::size_t rows = (entries.size() + columns - 1) / columns;
  // One element more than there are rows: rowTops[row] is where a row starts, and the last element
  // is the height of them all.
  std::vector<double> rowTops(rows + 1, 0);
  for (std::size_t row = 0; row < rows; ++row) {
    double tallest = 0;
    for (std::size_t i = row * columns; i < std::min(entries.size(), (row + 1) * columns); ++i) {
      tallest = std::max(tallest, heights[i]);
    }
    rowTops[row + 1] = rowTops[row] + tallest + Pt(1);
  }
  const double height = rowTops[rows] + margin;
  const double top = below ? area.bottom() : area.bottom() - height;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const double x = area.left() + margin + double(i % columns) * (columnWidth + columnGap);
    const double y = top + rowTops[i / columns];
    labels[i]->setPos(x + sample + gap, y);
    const QFontMetricsF metrics(font);
    // Half of one text line, not of the label, so the sample stays beside the first line of a
    // wrapped label.
    const double middle = y + metrics.height() / 2;
    if (entry.Line != Qt::NoPen) {
      auto* line = scene.addLine(x, middle, x + sample, middle, QPen(entry.Colour, Pt(FitPoints), entry.Line));
      line->setZValue(1);
    }
    if (entry.Bar) {
      const double half = metrics.height() / 2.2, cap = Pt(1.5);
      const QPen pen(entry.Colour, Pt(BarPoints));
      scene.addLine(x + sample / 2, middle + half, x + sample / 2, middle - half, pen);
      scene.addLine(x + sample / 2 - cap, middle - half, x + sample / 2 + cap, middle - half, pen);
    }
    if (entry.Marker) {
      auto* marker = scene.addPath(MarkerPath(entry.Shape, QPointF(x + sample / 2, middle), Pt(MarkerPoints)),
                                   QPen(entry.Colour, Pt(BarPoints)), entry.Filled ? entry.Colour : QColor(Qt::white));
      // Above the line's value of 1, so that the white fill of a hollow marker hides the line
      // behind it.
      marker->setZValue(2);
    }
  }
  return height;
}

QString ChartText(const Estimate& estimate) {
  return QString::fromStdString(EstimateText(estimate)).replace("+-", QString::fromUtf8("\u00b1"));
}

// The word "or" joins the two reasons only when both apply; an empty reason leaves just the range.
QString LeftOutText(const char* reason, bool outside, const FitOptions& options) {
  QString why = reason;
  if (outside) {
    why += QString(why.isEmpty() ? "" : " or ") + QString("outside L = %1..%2").arg(options.LowL).arg(options.HighL);
  }
  return "hollow: left out of the fit, " + why;
}

QString FitEntryText(const std::string& name, const QString& law, bool valid, std::string_view missing,
                     const FitQuality& quality, const QString& parameters) {
  // The law names a single series; the title names it for several.
  const QString prefix = name.empty() ? law : QString::fromStdString(name);
  if (!valid) {
    return prefix + ": no fit, " + Text(missing);
  }
  // The steps chart draws its curve only for Dof above 0, so this text and the missing line go
  // together.
  if (quality.Dof <= 0) {
    return prefix + QString(" through %1 values of L, 0 dof, no line: ").arg(quality.Points) + parameters;
  }
  return prefix + ": " + parameters;
}

} // namespace quorvan::lab::plotting
