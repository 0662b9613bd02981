/*
 * Paints a widget into a PNG, SVG or PDF file. The path's extension picks the format before a file
 * is opened, then one drawing routine paints into the paint device for that format, with only the
 * scale differing. The bytes go through a QSaveFile, which puts them under the path's name only on
 * commit. A failure comes back as text, success as an empty string.
 */
#include "LectureExport.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWidget>
#include <algorithm>
#include <cctype>

ExportFormat ExportFormatOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot makes a hidden file's name, not an extension: "lectures.v2/.png" has the name
  // ".png" and gives None.
  if (dot == std::string_view::npos || dot == 0) {
    return ExportFormat::None;
  }
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") {
    return ExportFormat::Png;
  }
  if (extension == "svg") {
    return ExportFormat::Svg;
  }
  return extension == "pdf" ? ExportFormat::Pdf : ExportFormat::None;
}

namespace {

// Renders the widget into the device, scaled to fill it.
void Draw(QWidget& widget, QPaintDevice& device, double scale) {
  QPainter painter(&device);
  painter.scale(scale, scale);
  // DrawChildren without DrawWindowBackground leaves out the window's own background, so the PNG
  // image needs its white fill first.
  widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

bool WritePicture(QWidget& widget, ExportFormat format, QSaveFile& file) {
  const QSize size = widget.size();
  if (format == ExportFormat::Png) {
    QImage image(size * 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    Draw(widget, image, 2);
    return image.save(&file, "PNG");
  }
  if (format == ExportFormat::Svg) {
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(), size));
    svg.setTitle(widget.window()->windowTitle());
    Draw(widget, svg, 1);
    return true;
  }
  QPdfWriter pdf(&file);
  pdf.setResolution(96);
  // One widget pixel becomes one point: a widget 720 wide gets a page of 720 points, 960 dots at
  // 96 an inch, which the scale of 4/3 fills.
  pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
  pdf.setPageMargins(QMarginsF());
  pdf.setTitle(widget.window()->windowTitle());
  // A point is 1/72 inch and the page is drawn at 96 dots an inch.
  Draw(widget, pdf, 96.0 / 72.0);
  return true;
}

} // namespace

std::string ExportWidget(QWidget& widget, const QString& path) {
  const ExportFormat format = ExportFormatOf(path.toStdString());
  if (format == ExportFormat::None) {
    return "the file name must end in .png, .svg or .pdf: " + path.toStdString();
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
  }
  // When drawing fails, commit is not reached and the QSaveFile drops what was written, leaving an
  // existing file as it was.
  if (!WritePicture(widget, format, file) || !file.commit()) {
    return "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
  }
  return {};
}
