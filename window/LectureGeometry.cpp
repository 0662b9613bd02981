#include "LectureGeometry.h"

#include <algorithm>
#include <cmath>

namespace {

// The title above the rows and the margin below them.
int HeaderOf(int line) { return line; }
int FooterOf(int line) { return line / 6; }

} // namespace

RowBand RowsOf(int viewHeight, int K, const QFontMetrics& metrics) {
  RowBand band;
  const int line = metrics.height();
  band.Header = HeaderOf(line);
  band.Footer = FooterOf(line);
  band.Top = band.Header;
  const int room = std::max(1, viewHeight - band.Header - band.Footer);
  band.Height = std::clamp(room / std::max(1, K), 1, line * 2);
  return band;
}

int RowsHeight(int K, const QFontMetrics& metrics) {
  const int line = metrics.height();
  // Rows as high as RowsOf lets them be, up to about half a tall window.
  return HeaderOf(line) + FooterOf(line) + std::min(K * line * 2, line * 12);
}

QFont TitleFont(const QFont& lesson, int lessonPixels) {
  QFont title = lesson;
  title.setBold(true);
  title.setPixelSize(std::max(ControlPixels(lessonPixels), lessonPixels * 3 / 4));
  return title;
}

int ControlPixels(int lessonPixels) {
  return std::min(lessonPixels, static_cast<int>(std::lround(BasePixels * MostControlZoom)));
}

int LeastRowsHeight(int K, const QFontMetrics& metrics, int lessonPixels) {
  // Rows whose numbers (CellPixels) are no smaller than the controls' text,
  // which the zoom enlarges less than the lesson's.
  const int row = (ControlPixels(lessonPixels) * 10 + 6) / 7 + 1;
  return HeaderOf(metrics.height()) + FooterOf(metrics.height()) + std::max(3, K) * row;
}

int CellPixels(int rowHeight, int textPixels) { return std::clamp(rowHeight * 7 / 10, 1, textPixels * 5 / 4); }

QColor WeightColour(int w, int L) {
  const double share = L > 0 ? std::min(1.0, std::abs(w) / double(L)) : 0.0;
  // From white to a strong blue or red, through lighter tints.
  const QColor full = w > 0 ? QColor(33, 102, 172) : QColor(178, 24, 43);
  const auto mix = [share](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * share)); };
  return {mix(255, full.red()), mix(255, full.green()), mix(255, full.blue())};
}

QColor TextOn(const QColor& background) {
  const double luminance = 0.299 * background.red() + 0.587 * background.green() + 0.114 * background.blue();
  return luminance < 140 ? QColor(Qt::white) : QColor(Qt::black);
}
