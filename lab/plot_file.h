#pragma once

#include <QByteArray>
#include <QGraphicsScene>
#include <QSize>

#include <string>

#include "settings.h"

namespace quorvan::lab::plotting {

// Draws the scene onto a painter of the file that path names by its
// extension, at the scene's size in layout units, and returns the file's
// bytes, empty when it cannot be encoded.
QByteArray Render(QGraphicsScene& scene, const std::string& path, const PlotOptions& options, const QSize& size,
                  const std::string& description);

} // namespace quorvan::lab::plotting
