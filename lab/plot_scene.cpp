#include "plot_scene.h"

#include <QApplication>
#include <QByteArray>

#include <unistd.h>

#include <cmath>
#include <memory>

#include "options.h"
#include "output.h"
#include "plot_file.h"

namespace quorvan::lab::plotting {

namespace {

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

} // namespace

// The text of the figure at the options' size, to the nearest quarter point.
QFont TextFont(const PlotOptions& options) {
  QFont font(FontFamily);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(Pt(options.FontPt)))));
  return font;
}

// Builds each chart with its builder, one under the other, renders them
// without a window and writes the file to path. A QApplication on the
// offscreen platform is made for the call when none exists, whatever
// platform the environment names, so that neither a display nor its absence
// matters.
std::string RenderCharts(const std::string& path, const PlotOptions& options,
                         const std::vector<ChartBuilder>& builders) {
  const QtMessageHandler previous = qInstallMessageHandler(DropMessage);
  // The application keeps its arguments until it goes, at the end of the call.
  int argc = 1;
  char name[] = "quorvan-lab";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> app;
  if (QApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(argc, argv);
  }

  QByteArray bytes;
  {
    const PlotSize mm = PlotSizeOf(options, static_cast<int>(builders.size()));
    // A whole number of points, as a PDF's page size is.
    const auto units = [](double side) {
      return static_cast<int>(UnitsPerPoint) * static_cast<int>(std::lround(side / UnitsPerPoint));
    };
    const double width = units(UnitsOfMm(mm.WidthMm));
    const bool grow = options.HeightMm <= 0;
    const double height = UnitsOfMm(mm.HeightMm) / double(builders.size());
    QGraphicsScene scene;
    double bottom = 0;
    for (const auto& builder : builders) {
      ChartSlot slot{QRectF(0, bottom, width, height), grow};
      builder(scene, slot);
      bottom = grow ? slot.Bottom : bottom + height;
    }
    QApplication::processEvents();
    bytes = Render(scene, path, options, QSize(static_cast<int>(width), units(bottom)));
  }
  app.reset();
  qInstallMessageHandler(previous);
  if (bytes.isEmpty()) {
    return "the image could not be encoded";
  }
  return WriteFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace quorvan::lab::plotting
