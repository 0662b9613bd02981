#include "GridView.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "LectureGeometry.h"

namespace {

// The smallest numbers a cell shows; below it a cell shows its colour alone.
constexpr int LeastCellPixels = 9;

} // namespace

GridView::GridView(Kind kind, const QString& title, QWidget* parent) : QWidget(parent), kind_(kind), title_(title) {
  // No higher than its rows need, leaving the rest of the height to the chart.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  setShape(1, 1, 1);
}

void GridView::setShape(std::int32_t K, std::int32_t N, std::int32_t L) {
  K_ = std::max(1, K);
  N_ = std::max(1, N);
  L_ = std::max(1, L);
  values_.assign(static_cast<std::size_t>(K_) * static_cast<std::size_t>(N_), 0);
  moved_.clear();
  Arrange();
  updateGeometry();
  update();
}

void GridView::setValues(const quorvan::tVector& values, const std::vector<std::uint8_t>& moved) {
  if (values.size() == values_.size()) {
    values_ = values;
  }
  moved_ = moved;
  update();
}

void GridView::setTitle(const QString& title) {
  title_ = title;
  update();
}

QSize GridView::sizeHint() const {
  const int line = fontMetrics().height();
  return {std::clamp(N_ * line * 2, line * 4, line * 30),
          std::max(RowsHeight(K_, fontMetrics()), minimumSizeHint().height())};
}

QSize GridView::minimumSizeHint() const {
  // Room for the numbers of a few inputs; wider inputs shrink to colours.
  const int line = fontMetrics().height();
  return {std::max(line * 3, std::min(N_, 4) * line * 3 / 2),
          LeastRowsHeight(K_, fontMetrics(), fontInfo().pixelSize())};
}

QString GridView::CellText(std::int32_t value) const {
  if (kind_ == Kind::Signs) {
    return value > 0 ? QStringLiteral("+") : (value < 0 ? QStringLiteral("\u2212") : QString());
  }
  return value < 0 ? QStringLiteral("\u2212") + QString::number(-value) : QString::number(value);
}

void GridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

void GridView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    Arrange();
    updateGeometry();
  }
}

void GridView::Arrange() {
  const RowBand band = RowsOf(height(), K_, fontMetrics());
  cellHeight_ = band.Height;
  // The widest number with a gap on both sides, at the size the row allows
  // or smaller to fit a narrow cell, down to a size still read at a glance.
  QFont cellFont = font();
  cellFont.setBold(true);
  const int room = width() / N_;
  int pixels = CellPixels(cellHeight_, fontInfo().pixelSize());
  const auto needed = [&cellFont, this](int size) {
    cellFont.setPixelSize(size);
    const QFontMetrics metrics(cellFont);
    return metrics.horizontalAdvance(CellText(-L_)) + metrics.height() / 3;
  };
  while (pixels > LeastCellPixels && needed(pixels) > room) {
    --pixels;
  }
  const int wide = needed(pixels);
  cellWidth_ = std::clamp(room, 1, std::max({cellHeight_ * 3 / 2, wide, 1}));
  top_ = band.Top;
  left_ = (width() - cellWidth_ * N_) / 2;
  // The numbers are drawn only where they fit with their gap and are large
  // enough to read; else the cells show their colours alone.
  cellPixels_ = pixels;
  numbers_ = cellWidth_ >= wide && pixels >= LeastCellPixels;
  // One picture of a cell for each value it can hold, made at the screen's
  // own resolution so that the numbers stay sharp at any zoom; a frame then
  // copies a picture per cell.
  const qreal ratio = devicePixelRatioF();
  cells_.clear();
  for (int v = -L_; v <= L_; ++v) {
    QPixmap picture(QSize(cellWidth_, cellHeight_) * ratio);
    picture.setDevicePixelRatio(ratio);
    const QColor background = CellColour(v);
    picture.fill(background);
    if (numbers_) {
      QPainter painter(&picture);
      painter.setFont(cellFont);
      painter.setPen(TextOn(background));
      painter.drawText(QRect(0, 0, cellWidth_, cellHeight_), Qt::AlignCenter, CellText(v));
    }
    cells_.push_back(picture);
  }
}

QColor GridView::CellColour(std::int32_t value) const {
  if (kind_ == Kind::Weights) {
    return WeightColour(value, L_);
  }
  return value > 0 ? QColor(40, 40, 40) : (value < 0 ? QColor(245, 245, 245) : QColor(200, 200, 200));
}

QRect GridView::CellRect(std::int32_t i, std::int32_t j) const {
  return {left_ + j * cellWidth_, top_ + i * cellHeight_, cellWidth_, cellHeight_};
}

void GridView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  painter.setFont(TitleFont(font(), fontInfo().pixelSize()));
  painter.setPen(palette().color(QPalette::WindowText));
  const RowBand band = RowsOf(height(), K_, fontMetrics());
  painter.drawText(QRect(0, 0, width(), band.Header), Qt::AlignHCenter | Qt::AlignVCenter, title_);

  const bool lines = cellWidth_ >= 4 && cellHeight_ >= 4;
  for (std::int32_t i = 0; i < K_; ++i) {
    for (std::int32_t j = 0; j < N_; ++j) {
      const std::size_t index =
          static_cast<std::size_t>(i) * static_cast<std::size_t>(N_) + static_cast<std::size_t>(j);
      const std::int32_t value = std::clamp(values_[index], -L_, L_);
      painter.drawPixmap(CellRect(i, j).topLeft(), cells_[static_cast<std::size_t>(value + L_)]);
    }
  }
  if (lines) {
    painter.setPen(QPen(QColor(160, 160, 160), 1));
    for (std::int32_t i = 0; i <= K_; ++i) {
      painter.drawLine(left_, top_ + i * cellHeight_, left_ + N_ * cellWidth_, top_ + i * cellHeight_);
    }
    for (std::int32_t j = 0; j <= N_; ++j) {
      painter.drawLine(left_ + j * cellWidth_, top_, left_ + j * cellWidth_, top_ + K_ * cellHeight_);
    }
  }
  // The moved weights last, so that their frames lie over the grid lines;
  // each frame is four filled strips, which cost less than a wide pen. A
  // cell too narrow for side strips keeps its colour between a strip at its
  // top and one at its bottom.
  if (moved_.size() == values_.size()) {
    // Thin enough to leave the number's gap clear.
    const int thickness = std::clamp(std::min(cellWidth_, cellHeight_) / 12, 1, 4);
    const bool sides = cellWidth_ >= 4 * thickness + 4;
    const int strip = sides ? thickness : std::max(2, cellHeight_ / 6);
    for (std::size_t index = 0; index < moved_.size(); ++index) {
      if (moved_[index] != 0) {
        const auto i = static_cast<std::int32_t>(index / static_cast<std::size_t>(N_));
        const auto j = static_cast<std::int32_t>(index % static_cast<std::size_t>(N_));
        const QRect cell = CellRect(i, j);
        painter.fillRect(cell.x(), cell.y(), cell.width(), strip, MovedColour);
        painter.fillRect(cell.x(), cell.bottom() + 1 - strip, cell.width(), strip, MovedColour);
        if (sides) {
          painter.fillRect(cell.x(), cell.y(), thickness, cell.height(), MovedColour);
          painter.fillRect(cell.right() + 1 - thickness, cell.y(), thickness, cell.height(), MovedColour);
        }
      }
    }
  }
}
