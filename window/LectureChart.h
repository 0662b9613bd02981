#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "LectureRun.h"

// The chart of a lecture run: the distance of A and B, and of the
// eavesdropper to A, against the step, on axes with a scale, every step
// drawn: a distance holds from one step to the next, so the curves are
// stairs, and the steps on which the outputs differed are marked under the
// axis. The eavesdropper's curve is dashed, over A-B's, so that both show
// where they meet. The steps span a round number above the run's last step
// so far, the distances one above the largest; each pixel column holds the
// range of distances of the points that fall in it, so that a frame costs
// the same whatever the run's length.
class LectureChart final : public QWidget {
  Q_OBJECT

public:
  explicit LectureChart(QWidget* parent = nullptr);

  // Empties the chart; whether an eavesdropper's curve is to come.
  void reset(bool eavesdropper);
  // Adds steps to the curves, in step order.
  void addPoints(const std::vector<LecturePoint>& points);
  // Marks the step shown on the chart; -1 for none.
  void setShownStep(std::int64_t step);
  // Where the tick labels of each axis are drawn, for tests: none overlaps another.
  std::vector<QRect> TickLabels() const;
  // The points so far.
  const std::vector<LecturePoint>& points() const noexcept { return points_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  // The range of one curve's distances within a pixel column.
  struct Column {
    std::int32_t Low = -1; // -1: no point in the column
    std::int32_t High = -1;
    std::int32_t First = -1;
    std::int32_t Last = -1;
    bool Disagreed = false; // a step of the column had outputs that differ
  };
  // A tick and its label.
  struct Tick {
    int At = 0; // x or y in the widget
    QRect Label;
    QString Text;
  };
  // The ticks of the step axis and of the distance axis, their labels apart.
  std::vector<Tick> StepTicks(const QRect& plot) const;
  std::vector<Tick> DistanceTicks(const QRect& plot) const;
  // Draws one curve's columns, as stairs; dashed when asked.
  void DrawCurve(QPainter& painter, const QRect& plot, const std::vector<Column>& columns, const QColor& colour,
                 int thickness, bool dashed) const;
  void DrawLegend(QPainter& painter, const QRect& plot) const;
  // The plot area inside the axes' labels.
  QRect PlotArea() const;
  // Recomputes every column from the points, for the plot's width and step span.
  void Rebuild();
  // Adds one point to its columns.
  void Place(const LecturePoint& point);

  bool eavesdropper_ = false;
  std::vector<LecturePoint> points_;
  std::int64_t stepSpan_ = 10;     // the steps the horizontal axis spans
  std::int32_t distanceSpan_ = 10; // the distances the vertical axis spans
  std::vector<Column> pair_;       // A-B, a column a pixel of the plot's width
  std::vector<Column> eve_;        // eavesdropper-A
  std::int64_t cursor_ = -1;
};
