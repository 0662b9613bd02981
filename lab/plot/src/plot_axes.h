#pragma once

#include <QAbstractAxis>
#include <QCategoryAxis>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QValueAxis>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "settings.h"
#include "statistics.h"

// The axes of the charts: over L, over the charts' values, linear or log.
namespace quorvan::lab::plotting {

// Gives the axis the figure's font and thin lines.
void StyleAxis(QAbstractAxis& axis, const QFont& font, const QString& title);

// How a chart's axis maps values: log10 of them or themselves.
struct Scale {
  bool Log = false;
  double operator()(double value) const { return Log ? std::log10(value) : value; }
  double Back(double u) const { return Log ? std::pow(10.0, u) : u; }
};

// A value axis over whole numbers, labelled at whole numbers only.
QValueAxis* WholeNumberAxis(const QFont& font, const QString& title, std::int64_t low, std::int64_t high);

// An axis over L, `length` long, with a tick and a label at every L, each at
// scale(L), from low to high in axis units; where labels would touch (many
// L, or the top of a log axis), an L is left unlabelled unless it stands a
// label's width and a character from the last one labelled.
QCategoryAxis* LAxis(const QFont& font, double length, const std::vector<double>& Ls, const Scale& scale, double low,
                     double high);

// An axis of log10 of the values from low to high, `length` long: the
// charts give it log10 of their values, and it labels the values 1, 2 and 5
// times the powers of ten inside the range, or every whole multiple of them
// when a range is too narrow for three of those, or only the powers of ten
// (every few of them) when a wide range has more labels than the length
// holds at a line and a half of text a label.
QCategoryAxis* LogAxis(const QFont& font, double length, const QString& title, double low, double high);

// The axis of a chart's values from low to high, at most `most`, about
// `length` long: on a log scale, LogAxis a little wider; linear, a value
// axis at round numbers, from 0 up when the values are all 0 or above and
// near it.
QAbstractAxis* ValueAxis(const QFont& font, double length, const QString& title, const Scale& scale, double low,
                         double high, double most);

// The L of the complete rows of every series, smallest first, each once.
std::vector<double> LsOf(const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series);

// The extent of values seen, for an axis.
struct Extent {
  double Low = std::numeric_limits<double>::infinity();
  double High = -std::numeric_limits<double>::infinity();
  void Add(double value) {
    if (std::isfinite(value)) {
      Low = std::min(Low, value);
      High = std::max(High, value);
    }
  }
  bool Empty() const { return !(High >= Low); }
};

// The axis over L of a chart and the shift of each series' cells along it,
// so that the bars of several series at one L stand apart.
struct LFrame {
  Scale X;
  QCategoryAxis* Axis = nullptr;
  double Cap = 0.0; // half the width of a bar's cap, in axis units
  std::vector<double> Shift;
};

// The axis over L, `length` long, for the series of a chart.
LFrame MakeLFrame(const QFont& font, double length, const PlotOptions& options, const std::vector<double>& Ls,
                  std::size_t series);

} // namespace quorvan::lab::plotting
