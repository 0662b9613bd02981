#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "LectureGeometry.h"
#include "tpm.h"

// The outputs of one machine for the shown step, beside its weight grids and
// lined up with their rows (RowsOf): each hidden unit's local field h, from
// the weights before the step, and its output sigma = sgn(h) (h = 0 gives
// -1); the machine's output tau, the product of the sigmas, is the window's
// to show beside both machines'. On an agreeing step the units that learn
// are marked.
class OutputsPanel final : public QWidget {
  Q_OBJECT

public:
  explicit OutputsPanel(const QString& machine, QWidget* parent = nullptr);

  // Sizes the panel for K hidden units with fields of at most fieldBound in size; clears it.
  void setShape(std::int32_t K, std::int32_t fieldBound);
  // The step's fields and unit outputs (empty for no step yet), the output
  // the units whose sigma equals it learn with (0 when no one learns), and
  // the unit whose sigma a correction flips before learning (-1 for none),
  // which is framed.
  void setOutputs(const quorvan::tVector& field, const quorvan::tVector& sigma, std::int32_t learnsWith,
                  std::int32_t flipped = -1);
  // Whether unit i learns on the step shown.
  bool Learns(std::int32_t i) const;

  // Where the field and the output of unit i are drawn, for tests.
  QRect FieldRect(std::int32_t i) const;
  QRect SigmaRect(std::int32_t i) const;
  // The text a field or an output is drawn with.
  static QString Signed(std::int32_t value, bool plus);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  // The width of one of the two columns for the view's font.
  int ColumnWidth() const;
  // The place of unit i's field (c = 0) or output (c = 1) in rows of the band and columns of that width.
  QRect CellRect(const RowBand& band, int column, std::int32_t i, int c) const;

  QString machine_;
  std::int32_t K_ = 1;
  std::int32_t fieldBound_ = 1;
  quorvan::tVector field_, sigma_;
  std::int32_t learnsWith_ = 0;
  std::int32_t flipped_ = -1;
};
