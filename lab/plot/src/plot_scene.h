#pragma once

#include <QApplication>
#include <QFont>
#include <QGraphicsScene>
#include <QHashFunctions>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plot.h"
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

// Drops the toolkit's messages, saying a fatal one on one line first.
void DropMessage(QtMsgType type, const QMessageLogContext&, const QString& message);

// A QApplication on the offscreen platform is made for the call when none
// exists, whatever platform the environment names, so that neither a
// display nor its absence matters.
template <class Work> auto WithToolkit(const Work& work) {
  const QtMessageHandler previous = qInstallMessageHandler(DropMessage);
  // The application keeps its arguments until it goes, at the end of the call.
  int argc = 1;
  char name[] = "quorvan-lab";
  char* argv[] = {name, nullptr};
  // The PDF writer lists its fonts in the order of a hash, whose seed is
  // random in each process unless made deterministic: the same request
  // must give the same bytes.
  QHashSeed::setDeterministicGlobalSeed();
  std::unique_ptr<QApplication> app;
  if (QApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(argc, argv);
  }
  auto result = work();
  app.reset();
  qInstallMessageHandler(previous);
  return result;
}

// The text of the figure at the options' size, to the nearest quarter point.
QFont TextFont(const PlotOptions& options);

// UTF-8 text as the toolkit's string.
inline QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The size of rich text in the font, wrapped between words at `width`
// (-1: unwrapped; below its widest unbreakable piece: that piece's width).
QSizeF RichTextSize(const QString& html, const QFont& font, double width);

// Adds the rich text to the scene at `at`, wrapped as RichTextSize measures it.
void AddRichText(QGraphicsScene& scene, const QString& html, const QFont& font, double width, QPointF at);

// Lays the charts of the plans out one under the other with the caption
// under them, renders them without a window and writes the file to path,
// its title and description in the file's metadata; empty when written,
// else why it was not. A size too small for the text is refused and
// nothing is written.
struct ChartPlan;
PlotWritten RenderCharts(const std::string& path, const PlotOptions& options, const std::vector<ChartPlan>& plans,
                         const QString& caption, const std::string& description);

// Why the charts cannot be laid out at the options' size, naming the
// smallest that holds their text; empty when they can.
std::string LayoutRefusal(const PlotOptions& options, const std::vector<ChartPlan>& plans, const QString& caption);

} // namespace quorvan::lab::plotting
