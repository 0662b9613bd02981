/*
 * Builds the axes of the charts and places the values on them. MakeLFrame picks the scale over L,
 * has LAxis label it and works out the sideways shift of each series; ValueAxis chooses between a
 * padded linear axis and LogAxis. A log axis here is a plain axis in log10 units, so callers must
 * pass their points through the same Scale. The axes are returned without an owner until a chart
 * takes them.
 */
#include "plot_axes.h"

#include <QFontMetricsF>
#include <QPen>

#include <algorithm>

#include "histogram.h"
#include "plot.h"
#include "plot_math.h"
#include "plot_scene.h"

namespace quorvan::lab::plotting {

void StyleAxis(QAbstractAxis& axis, const QFont& font, const QString& title) {
  axis.setTitleText(title);
  axis.setTitleFont(font);
  axis.setLabelsFont(font);
  axis.setLabelsColor(Qt::black);
  axis.setTitleBrush(Qt::black);
  axis.setLinePen(QPen(Qt::black, Pt(0.5)));
  axis.setGridLinePen(QPen(QColor(0xdd, 0xdd, 0xdd), Pt(0.3)));
}

QValueAxis* WholeNumberAxis(const QFont& font, const QString& title, std::int64_t low, std::int64_t high) {
  const WholeAxis whole = WholeAxisOf(low, high);
  auto* axis = new QValueAxis;
  StyleAxis(*axis, font, title);
  axis->setLabelFormat("%d");
  axis->setRange(double(whole.Low), double(whole.High));
  // Ticks counted from the low end in whole steps fall on whole numbers; a fixed number of ticks
  // could divide the range at fractions.
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(double(whole.Low));
  axis->setTickInterval(double(whole.Step));
  return axis;
}

QCategoryAxis* LAxis(const QFont& font, double length, const std::vector<double>& Ls, const Scale& scale, double low,
                     double high) {
  auto* axis = new QCategoryAxis;
  StyleAxis(*axis, font, Symbol("L"));
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis->setRange(low, high);
  axis->setStartValue(low);
  // The last L is taken as the one with the longest label, which relies on Ls being sorted
  // upwards.
  const int digits = Ls.empty() ? 1 : static_cast<int>(QString::number(Ls.back()).size());
  // The label width is converted from scene units to axis units. Characters 6 wide, 3 digits, a
  // range of 100 and a length of 400 give 6 * 4 * 100 / 400 = 6, so of L spaced 5 apart every
  // second one is labelled.
  const double apart = QFontMetricsF(font).averageCharWidth() * (digits + 1) * (high - low) / length;
  double last = -std::numeric_limits<double>::infinity();
  for (const double L : Ls) {
    if (scale(L) - last >= apart) {
      axis->append(QString::number(L), scale(L));
      last = scale(L);
    }
  }
  return axis;
}

QCategoryAxis* LogAxis(const QFont& font, double length, const QString& title, double low, double high) {
  auto* axis = new QCategoryAxis;
  StyleAxis(*axis, font, title);
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // The low end must be above 0, or its logarithm is not finite and the loop over the powers has
  // no usable start.
  axis->setRange(std::log10(low), std::log10(high));
  axis->setStartValue(std::log10(low));
  // Values come out in rising order. From 0.015 to 0.7 the powers run from -2 to 0, and the
  // multiples 1, 2 and 5 give 0.02, 0.05, 0.1, 0.2 and 0.5.
  const auto labelsAt = [&](std::initializer_list<int> multiples) {
    std::vector<double> values;
    for (int power = static_cast<int>(std::floor(std::log10(low))); power <= std::ceil(std::log10(high)); ++power) {
      for (const int m : multiples) {
        const double value = m * std::pow(10.0, power);
        if (value >= low && value <= high) {
          values.push_back(value);
        }
      }
    }
    return values;
  };
  // At least two labels are allowed even on a very short axis, which also keeps the division below
  // from dividing by 0.
  const auto fit = static_cast<std::size_t>(std::max(2.0, length / (1.5 * QFontMetricsF(font).height())));
  auto values = labelsAt({1, 2, 5});
  if (values.size() < 3) {
    values = labelsAt({1, 2, 3, 4, 5, 6, 7, 8, 9});
  } else if (values.size() > fit) {
    values = labelsAt({1});
  }
  // Rounded up, so that no more than fit labels remain: 9 values with room for 4 give a stride of
  // 3 and 3 labels.
  const std::size_t every = (values.size() + fit - 1) / fit;
  for (std::size_t i = 0; i < values.size(); i += every) {
    axis->append(QString::number(values[i], 'g', 6), std::log10(values[i]));
  }
  return axis;
}

QAbstractAxis* ValueAxis(const QFont& font, double length, const QString& title, const Scale& scale, double low,
                         double high, double most) {
  if (scale.Log) {
    return LogAxis(font, length, title, low / 1.5, std::min(high * 1.5, most));
  }
  // The padding is 5% of the span, so 10 to 50 becomes 8 to 52. The tiny lower bound keeps the
  // range from being empty when all values are equal.
  const double pad = 0.05 * std::max(high - low, 1e-9 * std::max(1.0, std::abs(high)));
  auto* axis = new QValueAxis;
  StyleAxis(*axis, font, title);
  axis->setRange(low >= 0 ? std::max(0.0, low - pad) : low - pad, std::min(high + pad, most));
  axis->applyNiceNumbers();
  axis->setLabelFormat("%g");
  return axis;
}

std::vector<double> LsOf(const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  std::vector<double> Ls;
  for (const auto& s : series) {
    for (const auto& cell : BrokenPoints(rows, s)) {
      Ls.push_back(cell.L);
    }
  }
  // Sorting brings equal values together for unique, and MakeLFrame and LAxis read the ends of the
  // list as the smallest and largest L.
  std::sort(Ls.begin(), Ls.end());
  Ls.erase(std::unique(Ls.begin(), Ls.end()), Ls.end());
  return Ls;
}

LFrame MakeLFrame(const QFont& font, double length, const PlotOptions& options, const std::vector<double>& Ls,
                  std::size_t series) {
  LFrame frame;
  const double lowL = Ls.empty() ? 1 : Ls.front(), highL = Ls.empty() ? 2 : Ls.back();
  frame.X.Log = LogScale(options.X, lowL, highL);
  // The least span keeps the margin above 0, so that a chart with a single L still has an axis of
  // some width.
  const double span = std::max(frame.X(highL) - frame.X(lowL), frame.X.Log ? 0.2 : 1.0);
  const double margin = 0.06 * span;
  frame.Axis = LAxis(font, length, Ls, frame.X, frame.X(lowL) - margin, frame.X(highL) + margin);
  const double width = span + 2 * margin;
  frame.Cap = 0.008 * width;
  for (std::size_t i = 0; i < series; ++i) {
    // The shifts are centred on the true L: three series stand at -1, 0 and 1 times 1.2% of the
    // width, two at -0.5 and 0.5, and a lone series is not moved.
    frame.Shift.push_back(series > 1 ? (double(i) - double(series - 1) / 2) * 0.012 * width : 0.0);
  }
  return frame;
}

} // namespace quorvan::lab::plotting
