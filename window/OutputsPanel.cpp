#include "OutputsPanel.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "LectureGeometry.h"

OutputsPanel::OutputsPanel(const QString& machine, QWidget* parent) : QWidget(parent), machine_(machine) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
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
  tau_ = 0;
  learns_ = false;
  updateGeometry();
  update();
}

void OutputsPanel::setOutputs(const quorvan::tVector& field, const quorvan::tVector& sigma, std::int32_t tau,
                              bool learns) {
  field_ = field;
  sigma_ = sigma;
  tau_ = tau;
  learns_ = learns;
  update();
}

int OutputsPanel::ColumnWidth() const {
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  return std::max(metrics.horizontalAdvance(Signed(-fieldBound_, false)), metrics.horizontalAdvance("h " + machine_)) +
         metrics.height() / 2;
}

int OutputsPanel::ColumnLeft(int c) const {
  const int column = ColumnWidth();
  return (width() - 2 * column) / 2 + c * column;
}

QRect OutputsPanel::FieldRect(std::int32_t i) const {
  const RowBand band = RowsOf(height(), K_, fontMetrics());
  return {ColumnLeft(0) + 1, band.Top + i * band.Height + 1, ColumnWidth() - 2, band.Height - 2};
}

QRect OutputsPanel::SigmaRect(std::int32_t i) const {
  return FieldRect(i).translated(ColumnWidth(), 0);
}

QSize OutputsPanel::sizeHint() const {
  return {2 * ColumnWidth() + fontMetrics().height() / 2, RowsHeight(K_, fontMetrics())};
}

QSize OutputsPanel::minimumSizeHint() const { return {sizeHint().width(), LeastRowsHeight(fontMetrics())}; }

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

  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.setPen(text);
  painter.drawText(QRect(ColumnLeft(0), 0, column, band.Header), Qt::AlignCenter, QStringLiteral("h ") + machine_);
  painter.drawText(QRect(ColumnLeft(1), 0, column, band.Header), Qt::AlignCenter,
                   QStringLiteral("\u03c3 ") + machine_);

  QFont cells = bold;
  cells.setPixelSize(CellPixels(band.Height, fontInfo().pixelSize()));
  painter.setFont(cells);
  const bool shown = tau_ != 0 && static_cast<std::int32_t>(sigma_.size()) == K_ &&
                     static_cast<std::int32_t>(field_.size()) == K_;
  for (std::int32_t i = 0; shown && i < K_; ++i) {
    const auto unit = static_cast<std::size_t>(i);
    const bool learns = learns_ && sigma_[unit] == tau_;
    painter.setPen(text);
    painter.drawText(FieldRect(i), Qt::AlignCenter, Signed(field_[unit], false));
    if (learns) {
      painter.fillRect(SigmaRect(i), AgreeColour);
    }
    painter.setPen(learns ? QColor(Qt::white) : text);
    painter.drawText(SigmaRect(i), Qt::AlignCenter, Signed(sigma_[unit], true));
  }
}
