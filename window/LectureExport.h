#pragma once

#include <QString>
#include <string>
#include <string_view>

class QWidget;

// The formats a view can be exported in, by the file's extension.
enum class ExportFormat { None, Png, Svg, Pdf };
ExportFormat ExportFormatOf(std::string_view path);

// Draws the widget as it is shown into a picture of the format the path's
// extension names: PNG at twice the screen's resolution, so that it stays
// sharp on a slide, or SVG and PDF as vector drawings. Written beside the
// path and renamed onto it, so that an existing file stays whole until the
// new one replaces it. The reason when it cannot, else empty.
std::string ExportWidget(QWidget& widget, const QString& path);
