/*
 * Turns the figures of each cell into line curves and draws them as three charts stacked in one
 * scene, which is rendered to bytes and written to the path. CurvesOf sorts the curves by chart,
 * RangeOf and fixed bounds give the vertical ranges, and AddChart lays each chart into its slot
 * from the top down. The texts, ranges and curves are matched by the chart's index, so their order
 * must stay the same. Failures come back as text.
 */
#include "plot_dynamics.h"

#include <QApplication>
#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegend>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "attack.h"
#include "output.h"
#include "plot_file.h"
#include "plot_scene.h"

namespace quorvan::lab {

namespace {

const QColor CellColours[] = {QColor(0x00, 0x72, 0xb2), QColor(0xd5, 0x5e, 0x00), QColor(0x00, 0x9e, 0x73),
                              QColor(0xcc, 0x79, 0xa7), QColor(0x56, 0xb4, 0xe9), QColor(0xe6, 0x9f, 0x00),
                              QColor(0x00, 0x00, 0x00), QColor(0x99, 0x99, 0x99)};

// What tells the cells apart: each key of the cell that differs between them.
std::vector<QString> CellNames(const std::vector<CellDynamics>& cells) {
  using Facet = std::function<std::string(const CellDynamics&)>;
  // Each facet gives one key of a cell as text, and cells are compared by that text. The query
  // field therefore counts only where queries are on; two cells without them both read "random"
  // whatever their fields hold.
  const Facet facets[] = {
      [](const CellDynamics& c) { return "K=" + std::to_string(c.Shape.K); },
      [](const CellDynamics& c) { return "N=" + std::to_string(c.Shape.N); },
      [](const CellDynamics& c) { return "L=" + std::to_string(c.Shape.L); },
      [](const CellDynamics& c) { return std::string(RuleName(c.Batch.Rule)); },
      [](const CellDynamics& c) {
        return std::string(AttackName(c.Batch.Attack)) + ":" + std::to_string(c.Batch.Attackers);
      },
      [](const CellDynamics& c) { return c.Batch.Queries ? "H=" + std::to_string(c.Batch.QueryField) : "random"; },
      [](const CellDynamics& c) { return "steps<=" + std::to_string(c.Batch.MaxSteps); },
  };
  std::vector<QString> names(cells.size());
  for (const auto& facet : facets) {
    // Comparing with the first cell is enough to find a difference. Cells with K=3 N=100 and K=3
    // N=200 are named "N=100" and "N=200"; a single cell, or cells alike in every facet, keep an
    // empty name.
    const bool differs = std::any_of(cells.begin(), cells.end(),
                                     [&](const CellDynamics& c) { return facet(c) != facet(cells.front()); });
    for (std::size_t i = 0; differs && i < cells.size(); ++i) {
      names[i] += (names[i].isEmpty() ? "" : " ") + QString::fromStdString(facet(cells[i]));
    }
  }
  return names;
}

struct Curve {
  QString Name;
  QColor Colour;
  Qt::PenStyle Style = Qt::SolidLine;
  double Width = 1.0; // in points
  QList<QPointF> Points;
};

// Bins of fewer unit steps than this are left out of the charts against the
// overlap: their shares swing too far to read.
constexpr std::int64_t FewestDrawnSteps = 100;

// What a chart shows.
struct ChartTexts {
  QString X, Y;
  const char* XFormat;
  bool Legend;
};

// A chart of line curves in the slot of the scene, its legend (when it has one) at the bottom.
void AddChart(QGraphicsScene& scene, const QRectF& slot, const QFont& font, const ChartTexts& texts,
              const std::vector<Curve>& curves, std::pair<double, double> yRange) {
  // The chart passes to the scene at the end of this function, and the axes and series pass to the
  // chart as they are added, so nothing is deleted here.
  auto* chart = new QChart;
  chart->setBackgroundRoundness(0);
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->legend()->setFont(font);
  chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
  chart->legend()->setVisible(texts.Legend);
  auto* xAxis = new QValueAxis;
  auto* yAxis = new QValueAxis;
  for (auto* axis : {xAxis, yAxis}) {
    axis->setLabelsFont(font);
    axis->setTitleFont(font);
    axis->setGridLineVisible(false);
  }
  xAxis->setTitleText(texts.X);
  yAxis->setTitleText(texts.Y);
  xAxis->setLabelFormat(texts.XFormat);
  yAxis->setLabelFormat("%.2f");
  chart->addAxis(xAxis, Qt::AlignBottom);
  chart->addAxis(yAxis, Qt::AlignLeft);
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const Curve& curve : curves) {
    auto* series = new QLineSeries;
    series->setName(curve.Name);
    series->append(curve.Points);
    QPen pen(curve.Colour, plotting::Pt(curve.Width), curve.Style);
    series->setPen(pen);
    chart->addSeries(series);
    series->attachAxis(xAxis);
    series->attachAxis(yAxis);
    for (const QPointF& p : curve.Points) {
      low = std::min(low, p.x());
      high = std::max(high, p.x());
    }
  }
  // When all points share one x, say 5, the range becomes 5 to 6 instead of empty. The round
  // numbers applied next may widen it.
  xAxis->setRange(low, high > low ? high : low + 1);
  xAxis->applyNiceNumbers();
  yAxis->setRange(yRange.first, yRange.second);
  yAxis->applyNiceNumbers();
  chart->setGeometry(slot);
  scene.addItem(chart);
}

// The curves of each chart: overlaps against the step; the change, and the
// shares of steps, against the overlap.
std::array<std::vector<Curve>, 3> CurvesOf(const std::vector<CellDynamics>& cells) {
  const auto names = CellNames(cells);
  std::array<std::vector<Curve>, 3> charts;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const CellDynamics& cell = cells[i];
    // The colours repeat after the eighth cell, so a ninth would look like the first.
    const QColor colour = CellColours[i % std::size(CellColours)];
    const QString name = names[i].isEmpty() ? QString() : names[i] + " ";
    const bool attacked = cell.Batch.Attack != nullptr;
    Curve ab{name + "A-B", colour, Qt::SolidLine, 1.0, {}};
    Curve ae{name + "A-E", colour, Qt::DashLine, 1.0, {}};
    for (const StepFigures& s : cell.Steps) {
      ab.Points.append(QPointF(static_cast<double>(s.Step), s.Ab));
      ae.Points.append(QPointF(static_cast<double>(s.Step), s.Ae));
    }
    charts[0].push_back(ab);
    // The eavesdropper's curve is left out without an attack, so the legend has one entry for such
    // a cell and two for an attacked one.
    if (attacked) {
      charts[0].push_back(ae);
    }
    for (const auto& [pair, bins, style] :
         {std::tuple{"A-B", &cell.Ab, Qt::SolidLine}, std::tuple{"A-E", &cell.Ae, Qt::DashLine}}) {
      // For the charts against the overlap, it is the presence of bins, not the attack, that
      // decides whether a pair is drawn.
      if (bins->empty()) {
        continue;
      }
      Curve delta{name + pair, colour, style, 1.0, {}};
      // The two kinds of step share a colour and are told apart by width and dash. These charts
      // show no legend, so the thickness named in the axis title is the reader's key.
      Curve repulsive{name + pair + " repulsive", colour, style, 1.5, {}};
      Curve attractive{
          name + pair + " attractive", colour, style == Qt::SolidLine ? Qt::DotLine : Qt::DashDotLine, 0.75, {}};
      for (const BinFigures& b : *bins) {
        // A bin of 99 steps is dropped and one of 100 is kept. The line then joins the
        // neighbouring bins directly, with no gap to mark the missing one.
        if (b.Count < FewestDrawnSteps) {
          continue;
        }
        // A bin is drawn at its middle: one from 0.2 to 0.4 stands at 0.3.
        const double rho = (b.Low + b.High) / 2;
        delta.Points.append(QPointF(rho, b.Delta));
        repulsive.Points.append(QPointF(rho, b.Repulsive));
        attractive.Points.append(QPointF(rho, b.Attractive));
      }
      charts[1].push_back(delta);
      charts[2].push_back(repulsive);
      charts[2].push_back(attractive);
    }
  }
  return charts;
}

// Starting both ends at 0 keeps the zero line in the range: changes from 0.01 to 0.04 give 0 to
// 0.04, and changes from -0.03 to -0.01 give -0.03 to 0. Without points, or with all of them at 0,
// the range is 0 to 1.
std::pair<double, double> RangeOf(const std::vector<Curve>& curves) {
  double low = 0, high = 0;
  for (const Curve& curve : curves) {
    for (const QPointF& p : curve.Points) {
      low = std::min(low, p.y());
      high = std::max(high, p.y());
    }
  }
  return {low, high > low ? high : low + 1};
}

} // namespace

std::string PlotDynamics(const std::string& path, const LabSettings& settings, const std::vector<CellDynamics>& cells) {
  // This comes first because the code below counts on having curves to draw.
  if (cells.empty()) {
    return "no cell finished";
  }
  // The scene and its charts live and die inside this call; only the encoded bytes come out, to be
  // written once the drawing is gone.
  const QByteArray bytes = plotting::WithToolkit([&] {
    const auto charts = CurvesOf(cells);
    const double width = plotting::UnitsOfMm(settings.Plot.WidthMm);
    // A height in the settings is shared by the three charts, so 150 mm gives 50 mm each; at 0 or
    // below, each takes the default. The legend's lines are added on top of that.
    const double height = plotting::UnitsOfMm(settings.Plot.HeightMm > 0 ? settings.Plot.HeightMm / 3 : ChartHeightMm);
    const QFont font = plotting::TextFont(settings.Plot);
    QGraphicsScene scene;
    const ChartTexts texts[] = {{"step", "mean overlap", "%.0f", true},
                                {"overlap of a unit before a step", "mean change of overlap", "%.1f", false},
                                {"overlap of a unit before a step", "repulsive (thick), attractive", "%.1f", false}};
    // Overlaps run up to 1 and down to 0, or lower if a mean is negative. Shares are fixed at 0 to
    // 1, and only the change takes its whole range from the data.
    const std::pair<double, double> ranges[] = {
        {std::min(0.0, RangeOf(charts[0]).first), 1.0}, RangeOf(charts[1]), {0.0, 1.0}};
    // The first chart, with the legend, is taller by the legend's lines.
    const double legend = plotting::UnitsOfMm(LegendLineMm) * std::ceil(static_cast<double>(charts[0].size()) / 2);
    double top = 0;
    for (std::size_t c = 0; c < charts.size(); ++c) {
      const double tall = height + (c == 0 ? legend : 0.0);
      AddChart(scene, QRectF(0, top, width, tall), font, texts[c], charts[c], ranges[c]);
      top += tall;
    }
    // Pending layout work of the charts is handled here, before the scene is rendered; otherwise
    // they could be drawn before they are fully arranged.
    QApplication::processEvents();
    // By now top has grown to the height of all three charts, so it serves as the height of the
    // image.
    return plotting::Render(scene, path, settings.Plot, QSizeF(width, top).toSize(),
                            "The dynamics of synchronisation; made by " + settings.Origin.CommandLine);
  });
  if (bytes.isEmpty()) {
    return "the image could not be encoded";
  }
  // The length is passed explicitly because image data may contain zero bytes, at which a plain C
  // string would end. The result of WriteFile becomes the result of this function.
  return WriteFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace quorvan::lab
