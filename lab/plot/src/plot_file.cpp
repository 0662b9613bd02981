/*
 * Turns a graphics scene into the bytes of an SVG, PDF or PNG document, building them in memory
 * and leaving the writing to the caller. One shared drawing lambda paints a white ground and then
 * the same area of the scene for each format, so the formats differ only in how the device is set
 * up. PDF output takes one more step, in which its creation date is overwritten once the document
 * is complete.
 */
#include "plot_file.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

#include "plot_scene.h"

namespace quorvan::lab::plotting {

void StampCreationDate(QByteArray& pdf) {
  const QByteArray key = "/CreationDate (D:";
  const qsizetype at = pdf.indexOf(key);
  // Without the key or its closing bracket, end is -1 and the bytes stay as they are.
  const qsizetype end = at < 0 ? -1 : pdf.indexOf(')', at);
  if (end < 0) {
    return;
  }
  // The entry keeps its length, so that the offsets of the file's objects hold.
  QByteArray entry(end + 1 - at, ' ');
  const QByteArray epoch = qgetenv("SOURCE_DATE_EPOCH");
  bool number = false;
  const qint64 seconds = epoch.toLongLong(&number);
  // An unset, non-numeric or negative value leaves the entry as spaces only.
  if (number && seconds >= 0) {
    const QByteArray date =
        key + QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyyMMddHHmmss").toLatin1() + "Z)";
    // A shorter date keeps trailing spaces after it; a longer one is dropped, since it would shift
    // the bytes behind it.
    if (date.size() <= entry.size()) {
      entry.replace(0, date.size(), date);
    }
  }
  pdf.replace(at, entry.size(), entry);
}

QByteArray Render(QGraphicsScene& scene, const std::string& path, const PlotOptions& options, const QSize& size,
                  const std::string& description) {
  const QString about = QString::fromStdString(description);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QRectF area(QPointF(0, 0), QSizeF(size));
  const auto draw = [&](QPaintDevice& device, const QRectF& target) {
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(target, Qt::white);
    scene.render(&painter, target, area);
    // Ending the painter here makes the device finish its output, so the bytes must not be read
    // before draw returns.
    return painter.end();
  };
  switch (PlotFormatOf(path)) {
  case PlotFormat::Svg: {
    // Width and height in millimetres, the drawing in layout units.
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setResolution(static_cast<int>(LayoutPerInch));
    svg.setSize(size);
    svg.setViewBox(area);
    svg.setTitle("quorvan-lab");
    svg.setDescription(about);
    draw(svg, area);
    return bytes;
  }
  case PlotFormat::Pdf: {
    QPdfWriter pdf(&buffer);
    pdf.setResolution(static_cast<int>(LayoutPerInch));
    pdf.setCreator("quorvan-lab");
    pdf.setTitle(about);
    const QSizeF mm(size.width() / LayoutPerInch * MmPerInch, size.height() / LayoutPerInch * MmPerInch);
    pdf.setPageLayout(QPageLayout(QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                                  QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    // The target is the page in the writer's own units, which rounding may set slightly apart from
    // the scene's area.
    if (!draw(pdf, QRectF(0, 0, pdf.width(), pdf.height()))) {
      return {};
    }
    // StampCreationDate edits the array that the buffer writes to, so the buffer is closed first.
    buffer.close();
    StampCreationDate(bytes);
    return bytes;
  }
  case PlotFormat::Png:
  case PlotFormat::Unknown:
    break;
  }
  // Pixels per layout unit: with Dpi at twice LayoutPerInch, a side of 600 units becomes 1200
  // pixels. An unknown format is drawn as PNG too.
  const double scale = options.Dpi / LayoutPerInch;
  QImage image(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
               std::max(1, static_cast<int>(std::lround(size.height() * scale))), QImage::Format_RGB32);
  // QImage is null when its pixels cannot be allocated.
  if (image.isNull()) {
    return {};
  }
  const int dotsPerMetre = static_cast<int>(std::lround(options.Dpi / MmPerInch * 1000));
  image.setDotsPerMeterX(dotsPerMetre);
  image.setDotsPerMeterY(dotsPerMetre);
  image.setText("Software", "quorvan-lab");
  image.setText("Description", about);
  draw(image, QRectF(image.rect()));
  image.save(&buffer, "PNG");
  return bytes;
}

} // namespace quorvan::lab::plotting
