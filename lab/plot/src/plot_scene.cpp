#include "plot_scene.h"

#include <QApplication>
#include <QByteArray>
#include <QGraphicsTextItem>
#include <QHashFunctions>
#include <QTextDocument>
#include <QTextOption>

#include <unistd.h>

#include <cmath>
#include <memory>

#include "message_text.h"
#include "output.h"
#include "plot_chart.h"
#include "plot_file.h"
#include "plot_layout.h"

namespace quorvan::lab::plotting {

// The lab draws no window: the toolkit's messages about displays, runtime
// folders or fonts say nothing about the chart and are dropped. A fatal one
// ends the program, so it is said on one line first.
void DropMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    const QByteArray text = message.simplified().toUtf8();
    WriteAll(STDERR_FILENO, "quorvan-lab: " +
                                OneLine("cannot draw the plot: " +
                                        std::string(text.constData(), static_cast<std::size_t>(text.size()))) +
                                "\n");
  }
}

// The text of the figure at the options' size, to the nearest quarter point.
QFont TextFont(const PlotOptions& options) {
  QFont font(FontFamily);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(Pt(options.FontPt)))));
  return font;
}

namespace {

// A document of the rich text in the font, wrapped between words only.
void SetUp(QTextDocument& document, const QString& html, const QFont& font, double width) {
  document.setDefaultFont(font);
  document.setDocumentMargin(0);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  document.setDefaultTextOption(option);
  document.setHtml(html);
  document.setTextWidth(width);
}

} // namespace

QSizeF RichTextSize(const QString& html, const QFont& font, double width) {
  QTextDocument document;
  SetUp(document, html, font, width);
  return {width < 0 ? document.size().width() : document.idealWidth(), document.size().height()};
}

void AddRichText(QGraphicsScene& scene, const QString& html, const QFont& font, double width, QPointF at) {
  auto* item = new QGraphicsTextItem; // owned by the scene
  SetUp(*item->document(), html, font, width);
  item->setDefaultTextColor(Qt::black);
  item->setPos(at);
  scene.addItem(item);
}

namespace {

// The figure laid out with its caption, or without it where the size holds
// the charts' text only (the caption stays in the file's metadata); the
// refusal names the smallest size that holds the charts' text.
FigureLayout LayOut(const std::vector<ChartPlan>& plans, const QString& caption, const PlotOptions& options,
                    const QFont& font) {
  FigureLayout layout = LayOutFigure(plans, caption, options, font);
  return layout.Refusal.empty() ? layout : LayOutFigure(plans, QString(), options, font);
}

} // namespace

std::string LayoutRefusal(const PlotOptions& options, const std::vector<ChartPlan>& plans, const QString& caption) {
  return WithToolkit([&] { return LayOut(plans, caption, options, TextFont(options)).Refusal; });
}

PlotWritten RenderCharts(const std::string& path, const PlotOptions& options, const std::vector<ChartPlan>& plans,
                         const QString& caption, const std::string& description) {
  std::string refusal;
  const QByteArray bytes = WithToolkit([&] {
    const QFont font = TextFont(options);
    const FigureLayout layout = LayOut(plans, caption, options, font);
    refusal = layout.Refusal;
    if (!refusal.empty()) {
      return QByteArray();
    }
    QGraphicsScene scene;
    std::vector<MarkerSet> markers;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const ChartBox& box = layout.Charts[i];
      AddRichText(scene, plans[i].Title, font, box.Title.width(), box.Title.topLeft());
      QChart& chart = AddChart(scene, box.Chart, font);
      plans[i].Fill(chart, box.Plot, markers);
      for (QAbstractAxis* axis : chart.axes(Qt::Horizontal)) {
        axis->setTitleVisible(NamesItsLAxis(i, plans.size()));
      }
      DrawLegend(scene, box.Legend, box.Shape, font, plans[i].Legend);
    }
    if (layout.Caption.height() > 0) {
      AddRichText(scene, caption, font, layout.Caption.width(), layout.Caption.topLeft());
    }
    QApplication::processEvents();
    PlaceMarkers(scene, markers);
    return Render(scene, path, options, layout.Size.toSize(), description);
  });
  if (!refusal.empty()) {
    return {refusal, true};
  }
  if (bytes.isEmpty()) {
    return {"the image could not be encoded"};
  }
  return {WriteFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))};
}

} // namespace quorvan::lab::plotting
