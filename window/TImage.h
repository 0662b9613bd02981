#pragma once

#include <QImage>
#include <QWidget>

// An image control: shows its own bitmap, unscaled, at its top-left corner.
class TImage final : public QWidget {
  Q_OBJECT

public:
  explicit TImage(QWidget* parent = nullptr);

  // The bitmap to draw on, made at the control's size on first use; the
  // control is marked for repainting, since the caller is about to draw.
  QImage& Canvas();
  // The bitmap as it stands; null before the first use of Canvas().
  const QImage& Picture() const noexcept { return Bitmap; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QImage Bitmap;
};
