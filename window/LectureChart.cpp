#include "LectureChart.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "LectureGeometry.h"

namespace {

// The smallest of 1, 2 and 5 times a power of ten that is at least value.
std::int64_t RoundUp(std::int64_t value) {
  std::int64_t power = 1;
  for (;;) {
    for (const std::int64_t step : {1, 2, 5}) {
      if (step * power >= value) {
        return step * power;
      }
    }
    power *= 10;
  }
}

// A tick spacing that puts at most `ticks` ticks on a span.
std::int64_t TickSpacing(std::int64_t span, std::int64_t ticks) {
  return RoundUp(std::max<std::int64_t>(1, span / ticks));
}

} // namespace

LectureChart::LectureChart(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LectureChart::reset(bool eavesdropper) {
  eavesdropper_ = eavesdropper;
  points_.clear();
  stepSpan_ = 10;
  distanceSpan_ = 10;
  Rebuild();
  update();
}

void LectureChart::addPoints(const std::vector<LecturePoint>& points) {
  if (points.empty()) {
    return;
  }
  const std::size_t before = points_.size();
  points_.insert(points_.end(), points.begin(), points.end());
  std::int32_t highest = distanceSpan_;
  for (const LecturePoint& point : points) {
    highest = std::max({highest, point.Distance, point.EveDistance});
  }
  const std::int64_t span = RoundUp(std::max<std::int64_t>(10, points_.back().Iteration));
  const auto distances = static_cast<std::int32_t>(RoundUp(highest));
  if (span != stepSpan_ || distances != distanceSpan_) {
    stepSpan_ = span;
    distanceSpan_ = distances;
    Rebuild();
  } else {
    for (std::size_t p = before; p < points_.size(); ++p) {
      Place(points_[p]);
    }
  }
  update();
}

void LectureChart::setShownStep(std::int64_t step) {
  if (step != cursor_) {
    cursor_ = step;
    update();
  }
}

QSize LectureChart::sizeHint() const {
  const int line = fontMetrics().height();
  return {line * 40, line * 12};
}

QSize LectureChart::minimumSizeHint() const {
  // Two distance ticks apart at the least.
  const int line = fontMetrics().height();
  return {line * 14, line * 11 / 2};
}

void LectureChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Rebuild();
}

QRect LectureChart::PlotArea() const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const int left = line / 2 + metrics.horizontalAdvance(QString::number(distanceSpan_)) + line / 2;
  // Room on the right for half the widest step label, centred on its tick.
  const int right = std::max(line, metrics.horizontalAdvance(QString::number(stepSpan_)) / 2 + line / 4);
  return QRect(QPoint(left, line * 3 / 2), QPoint(width() - right, height() - line * 5 / 2));
}

void LectureChart::Rebuild() {
  const int columns = std::max(1, PlotArea().width() + 1);
  pair_.assign(static_cast<std::size_t>(columns), {});
  eve_.assign(static_cast<std::size_t>(columns), {});
  for (const LecturePoint& point : points_) {
    Place(point);
  }
}

void LectureChart::Place(const LecturePoint& point) {
  const auto columns = static_cast<std::int64_t>(pair_.size());
  const auto column = static_cast<std::size_t>(
      std::clamp<std::int64_t>(point.Iteration * (columns - 1) / std::max<std::int64_t>(1, stepSpan_), 0, columns - 1));
  const auto merge = [](Column& into, std::int32_t distance) {
    if (distance < 0) {
      return;
    }
    if (into.Low < 0) {
      into.Low = into.High = into.First = into.Last = distance;
      return;
    }
    into.Low = std::min(into.Low, distance);
    into.High = std::max(into.High, distance);
    into.Last = distance;
  };
  merge(pair_[column], point.Distance);
  merge(eve_[column], point.EveDistance);
  pair_[column].Disagreed = pair_[column].Disagreed || !point.Agreed;
}

std::vector<LectureChart::Tick> LectureChart::StepTicks(const QRect& plot) const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  // Each label as wide as the widest, with a gap of a line.
  const int wide = metrics.horizontalAdvance(QString::number(stepSpan_)) + line;
  const std::int64_t spacing = TickSpacing(stepSpan_, std::max(1, plot.width() / wide));
  std::vector<Tick> ticks;
  int lastRight = std::numeric_limits<int>::min();
  for (std::int64_t step = 0; step <= stepSpan_; step += spacing) {
    const int x = plot.left() + static_cast<int>(step * plot.width() / std::max<std::int64_t>(1, stepSpan_));
    const QString text = QString::number(step);
    const int textWide = metrics.horizontalAdvance(text);
    const QRect label(x - textWide / 2, plot.bottom() + line / 4, textWide, line);
    if (label.left() > lastRight + line / 2) {
      ticks.push_back({x, label, text});
      lastRight = label.right();
    }
  }
  return ticks;
}

std::vector<LectureChart::Tick> LectureChart::DistanceTicks(const QRect& plot) const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const std::int64_t spacing = TickSpacing(distanceSpan_, std::max(1, plot.height() / (line * 3 / 2)));
  std::vector<Tick> ticks;
  int lastTop = std::numeric_limits<int>::max();
  for (std::int64_t distance = 0; distance <= distanceSpan_; distance += spacing) {
    const int y = plot.bottom() - static_cast<int>(distance * plot.height() / std::max(1, distanceSpan_));
    const QRect label(0, y - line / 2, plot.left() - line / 3, line);
    if (label.bottom() < lastTop - line / 4) {
      ticks.push_back({y, label, QString::number(distance)});
      lastTop = label.top();
    }
  }
  return ticks;
}

std::vector<QRect> LectureChart::TickLabels() const {
  const QRect plot = PlotArea();
  std::vector<QRect> labels;
  for (const Tick& tick : StepTicks(plot)) {
    labels.push_back(tick.Label);
  }
  for (const Tick& tick : DistanceTicks(plot)) {
    labels.push_back(tick.Label);
  }
  return labels;
}

void LectureChart::DrawCurve(QPainter& painter, const QRect& plot, const std::vector<Column>& columns,
                             const QColor& colour, int thickness, bool dashed) const {
  const auto yOf = [&](std::int64_t distance) {
    return plot.bottom() - static_cast<int>(distance * plot.height() / std::max(1, distanceSpan_));
  };
  // In each column a bar over its range of distances; a column after a gap
  // is reached by a level run from the last column's end, then a rise or
  // fall, as the distance held between the steps. Bars fill fast however
  // many columns there are, where a wide pen's outline would not. A dashed
  // curve leaves out every other stretch of a few lines' width.
  const int dash = std::max(4, thickness * 4);
  const auto bar = [&](int x0, int x1, int top, int bottom) {
    for (int x = x0; x <= x1; ++x) {
      if (dashed && ((x - plot.left()) / dash) % 2 == 1) {
        continue;
      }
      const int run = dashed ? std::min(x1, x + dash - 1 - (x - plot.left()) % dash) : x1;
      painter.fillRect(x - thickness / 2, top - thickness / 2, run - x + thickness, bottom - top + thickness, colour);
      x = run;
    }
  };
  int previousX = -1;
  int previousY = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Column& column = columns[c];
    if (column.Low < 0) {
      continue;
    }
    const int x = plot.left() + static_cast<int>(c);
    int top = yOf(column.High);
    int bottom = yOf(column.Low);
    if (previousX >= 0) {
      if (previousX < x - 1) {
        bar(previousX + 1, x - 1, previousY, previousY);
      }
      top = std::min(top, previousY);
      bottom = std::max(bottom, previousY);
    }
    bar(x, x, top, bottom);
    previousX = x;
    previousY = yOf(column.Last);
  }
}

void LectureChart::DrawLegend(QPainter& painter, const QRect& plot) const {
  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  const QFontMetrics metrics(bold);
  const int line = metrics.height();
  const QColor text = palette().color(QPalette::WindowText);
  const int swatch = line * 2;
  int x = plot.right();
  const auto entry = [&](const QString& name, const QColor& colour, bool dashed) {
    const int wide = metrics.horizontalAdvance(name);
    x -= wide;
    painter.setPen(text);
    painter.drawText(QRect(x, 0, wide, line * 5 / 4), Qt::AlignVCenter, name);
    x -= swatch + line / 3;
    const int thickness = std::max(2, line / 8);
    for (int part = 0; part < (dashed ? 3 : 1); ++part) {
      const int length = dashed ? swatch / 5 : swatch;
      painter.fillRect(QRect(x + part * 2 * swatch / 5, line * 5 / 8 - thickness / 2, length, thickness), colour);
    }
    x -= line;
  };
  if (eavesdropper_) {
    entry(QStringLiteral("eavesdropper \u2194 A"), EveColour, true);
  }
  entry(QStringLiteral("A \u2194 B"), PairColour, false);
  // The mark of the steps that differ, left of the curves' names.
  const QString differ = QStringLiteral("outputs differ");
  const int wide = metrics.horizontalAdvance(differ);
  x -= wide;
  painter.setPen(text);
  painter.drawText(QRect(x, 0, wide, line * 5 / 4), Qt::AlignVCenter, differ);
  painter.fillRect(QRect(x - line / 2, line / 4, std::max(2, line / 8), line * 3 / 4), DisagreeColour);
}

void LectureChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QRect plot = PlotArea();
  const int line = fontMetrics().height();
  const QColor text = palette().color(QPalette::WindowText);

  // Grid lines and the scale of both axes.
  const QPen gridPen(QColor(225, 225, 225), 1);
  for (const Tick& tick : StepTicks(plot)) {
    painter.setPen(gridPen);
    painter.drawLine(tick.At, plot.top(), tick.At, plot.bottom());
    painter.setPen(text);
    painter.drawLine(tick.At, plot.bottom(), tick.At, plot.bottom() + line / 4);
    painter.drawText(tick.Label, Qt::AlignHCenter | Qt::AlignTop, tick.Text);
  }
  for (const Tick& tick : DistanceTicks(plot)) {
    painter.setPen(gridPen);
    painter.drawLine(plot.left(), tick.At, plot.right(), tick.At);
    painter.setPen(text);
    painter.drawLine(plot.left() - line / 4, tick.At, plot.left(), tick.At);
    painter.drawText(tick.Label, Qt::AlignRight | Qt::AlignVCenter, tick.Text);
  }
  painter.setPen(QPen(text, 1));
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  painter.drawLine(plot.bottomLeft(), plot.topLeft());
  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(QRect(plot.left(), plot.bottom() + line * 5 / 4, plot.width(), line), Qt::AlignHCenter,
                   QStringLiteral("step"));
  // The distance's name above its axis, where it reads however low the chart is.
  painter.drawText(QRect(line / 4, 0, plot.left() + line * 6, line * 5 / 4), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("distance"));

  // The steps whose outputs differed: a short mark under the axis.
  const int mark = std::max(4, line / 2);
  const int markWide = std::max(3, line / 4);
  // Neighbouring marked columns are one mark, so that a long run costs few rectangles.
  for (std::size_t c = 0; c < pair_.size(); ++c) {
    if (pair_[c].Disagreed) {
      std::size_t end = c + 1;
      while (end < pair_.size() && pair_[end].Disagreed) {
        ++end;
      }
      painter.fillRect(plot.left() + static_cast<int>(c) - markWide / 2, plot.bottom() + 1,
                       static_cast<int>(end - c) - 1 + markWide, mark, DisagreeColour);
      c = end;
    }
  }
  const int thickness = std::max(2, line / 8);
  DrawCurve(painter, plot, pair_, PairColour, thickness + 2, false);
  if (eavesdropper_) {
    DrawCurve(painter, plot, eve_, EveColour, thickness, true);
  }
  if (cursor_ >= 0 && cursor_ <= stepSpan_) {
    const int x = plot.left() + static_cast<int>(cursor_ * plot.width() / std::max<std::int64_t>(1, stepSpan_));
    painter.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    painter.drawLine(x, plot.top(), x, plot.bottom());
  }
  DrawLegend(painter, plot);
}
