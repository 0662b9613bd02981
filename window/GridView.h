#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "tpm.h"

// A K x N grid of one machine's weights or of the common input, a hidden
// unit a row, lined up with the other views of the lecture window (RowsOf).
// Each cell is coloured by its value and, where it is large enough to read,
// shows the number; the weights that moved on the shown step are framed.
class GridView final : public QWidget {
  Q_OBJECT

public:
  // What the cells hold: weights in [-L, L], or input signs +1/-1.
  enum class Kind { Weights, Signs };

  explicit GridView(Kind kind, const QString& title, QWidget* parent = nullptr);

  // Sizes the grid to K rows of N cells for weights bounded by L, all zero.
  void setShape(std::int32_t K, std::int32_t N, std::int32_t L);
  // The cells' values, K*N row by row, and which of them moved (empty: none).
  void setValues(const quorvan::tVector& values, const std::vector<std::uint8_t>& moved);

  // The title over the cells.
  void setTitle(const QString& title);
  // Where cell (i, j) is drawn, and the text a cell of that value shows, for tests.
  QRect CellRect(std::int32_t i, std::int32_t j) const;
  QString CellText(std::int32_t value) const;
  // Whether the cells are large enough to show their numbers.
  bool showsNumbers() const noexcept { return numbers_; }
  // The pixel size of the cells' numbers.
  int cellPixels() const noexcept { return cellPixels_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  // The cells' places and the texts of the values they can show, for the
  // view's size, font and shape.
  void Arrange();
  // The background of a cell holding the value.
  QColor CellColour(std::int32_t value) const;

  Kind kind_;
  QString title_;
  std::int32_t K_ = 1;
  std::int32_t N_ = 1;
  std::int32_t L_ = 1;
  quorvan::tVector values_;
  std::vector<std::uint8_t> moved_;
  // From Arrange.
  int left_ = 0;
  int top_ = 0;
  int cellWidth_ = 1;
  int cellHeight_ = 1;
  bool numbers_ = false;
  int cellPixels_ = 1;
  std::vector<QPixmap> cells_; // the picture of a cell holding value v at v + L
};
