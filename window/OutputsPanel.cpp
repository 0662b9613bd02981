#include "OutputsPanel.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "LectureGeometry.h"

OutputsPanel::OutputsPanel(const QString& machine, QWidget* parent) : QWidget(parent), machine_(machine) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
}

QString OutputsPanel::Signed(std::int32_t value, bool plus) {
  if (value < 0) {
    return QStringLiteral("\u2212") + QString::number(-static_cast<std::int64_t>(value));
  }
  return (plus && value > 0 ? QStringLiteral("+") : QString()) + QString::number(value);
}

void OutputsPanel::setShape(std::int32_t K, std::int32_t fieldBound) {
  K_ = std::max(1, K);
  fieldBound_ = std::max(1, fieldBound);
  field_.clear();
  sigma_.clear();
  learnsWith_ = 0;
  flipped_ = -1;
  updateGeometry();
  update();
}

void OutputsPanel::setOutputs(const quorvan::tVector& field, const quorvan::tVector& sigma, std::int32_t learnsWith,
                              std::int32_t flipped) {
  field_ = field;
  sigma_ = sigma;
  learnsWith_ = learnsWith;
  flipped_ = flipped;
  update();
}

bool OutputsPanel::Learns(std::int32_t i) const {
  if (learnsWith_ == 0 || i < 0 || i >= static_cast<std::int32_t>(sigma_.size())) {
    return false;
  }
  const std::int32_t sigma = sigma_[static_cast<std::size_t>(i)];
  return (i == flipped_ ? -sigma : sigma) == learnsWith_;
}

int OutputsPanel::ColumnWidth() const {
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  return std::max(metrics.horizontalAdvance(Signed(-fieldBound_, false)), metrics.horizontalAdvance("h " + machine_)) +
         metrics.height() / 2;
}

QRect OutputsPanel::FieldRect(std::int32_t i) const {
  return CellRect(RowsOf(height(), K_, fontMetrics()), ColumnWidth(), i, 0);
}

QRect OutputsPanel::SigmaRect(std::int32_t i) const {
  return CellRect(RowsOf(height(), K_, fontMetrics()), ColumnWidth(), i, 1);
}

QRect OutputsPanel::CellRect(const RowBand& band, int column, std::int32_t i, int c) const {
  return {(width() - 2 * column) / 2 + c * column + 1, band.Top + i * band.Height + 1, column - 2, band.Height - 2};
}

QSize OutputsPanel::sizeHint() const {
  return {2 * ColumnWidth() + fontMetrics().height() / 2,
          std::max(RowsHeight(K_, fontMetrics()), LeastRowsHeight(K_, fontMetrics(), fontInfo().pixelSize()))};
}

QSize OutputsPanel::minimumSizeHint() const {
  return {sizeHint().width(), LeastRowsHeight(K_, fontMetrics(), fontInfo().pixelSize())};
}

void OutputsPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
  }
}

void OutputsPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const QColor text = palette().color(QPalette::WindowText);
  const RowBand band = RowsOf(height(), K_, fontMetrics());
  const int column = ColumnWidth();

  painter.setFont(TitleFont(font(), fontInfo().pixelSize()));
  painter.setPen(text);
  const int left = (width() - 2 * column) / 2;
  painter.drawText(QRect(left, 0, column, band.Header), Qt::AlignCenter, QStringLiteral("h ") + machine_);
  painter.drawText(QRect(left + column, 0, column, band.Header), Qt::AlignCenter, QStringLiteral("\u03c3 ") + machine_);

  QFont cells = font();
  cells.setBold(true);
  cells.setPixelSize(CellPixels(band.Height, fontInfo().pixelSize()));
  painter.setFont(cells);
  const bool shown = static_cast<std::int32_t>(sigma_.size()) == K_ && static_cast<std::int32_t>(field_.size()) == K_;
  for (std::int32_t i = 0; shown && i < K_; ++i) {
    const auto unit = static_cast<std::size_t>(i);
    const bool learns = Learns(i);
    const QRect sigmaPlace = CellRect(band, column, i, 1);
    painter.setPen(text);
    painter.drawText(CellRect(band, column, i, 0), Qt::AlignCenter, Signed(field_[unit], false));
    if (learns) {
      painter.fillRect(sigmaPlace, AgreeColour);
    }
    painter.setPen(learns ? QColor(Qt::white) : text);
    painter.drawText(sigmaPlace, Qt::AlignCenter, Signed(sigma_[unit], true));
    if (i == flipped_) {
      const QRect place = sigmaPlace;
      const int thickness = std::max(2, place.height() / 12);
      painter.setPen(QPen(MovedColour, thickness));
      painter.drawRect(place.adjusted(thickness / 2, thickness / 2, -(thickness + 1) / 2, -(thickness + 1) / 2));
    }
  }
}
