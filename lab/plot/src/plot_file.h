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

// Overwrites the creation date that Qt's PDF writer puts in a PDF's
// information with SOURCE_DATE_EPOCH's date when that is set, else with
// spaces (no date), so that the same request gives the same bytes.
void StampCreationDate(QByteArray& pdf);

} // namespace quorvan::lab::plotting
