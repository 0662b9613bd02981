#include "TImage.h"

#include <QPaintEvent>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {}

QImage& TImage::Canvas() {
  if (Bitmap.isNull()) {
    Bitmap = QImage(size(), QImage::Format_RGB32);
    Bitmap.fill(Qt::white);
  }
  update();
  return Bitmap;
}

void TImage::paintEvent(QPaintEvent* event) {
  if (Bitmap.isNull()) {
    return;
  }
  QPainter painter(this);
  painter.drawImage(event->rect().topLeft(), Bitmap, event->rect());
}
