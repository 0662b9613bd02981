#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "settings.h"

namespace quorvan::lab {

// A number written in decimal or, after 0x, in hexadecimal, as every number
// a user gives is; nothing when malformed or above 2^64 - 1.
std::optional<std::uint64_t> ParseNumber(std::string_view text) noexcept;

// A decimal number with or without an exponent, such as 0.5 or 2e-3, taken
// as the nearest double; nothing when malformed or beyond the doubles.
std::optional<double> ParseDecimal(std::string_view text) noexcept;

// The number of `text` when it lies in [least, most]; else the refusal
// "expected a number from least to most (why), got 'text'".
Expected<std::uint64_t> ReadNumberIn(std::string_view text, std::uint64_t least, std::uint64_t most,
                                     std::string_view why = {});

// The same, as the signed or unsigned integer type of the value it goes into.
template <class T> Expected<T> ReadNumber(std::string_view text, T least, T most, std::string_view why = {}) {
  auto number = ReadNumberIn(text, static_cast<std::uint64_t>(least), static_cast<std::uint64_t>(most), why);
  if (!number) {
    return number.refusal();
  }
  return static_cast<T>(*number);
}

// The items of a comma list such as "a,b,c", in the order written; refused
// when one is empty, as in "a,,b" or "a,".
Expected<std::vector<std::string>> ReadItems(std::string_view text);

// The most values one list of -K, -N, -L or attackers may hold.
inline constexpr std::int64_t MostValues = 100'000;

// The values of "8", "4..30", "3,4,5,6" or a mix such as "3,5..7", in the
// order written, or the reason they are refused: a malformed text, a value
// below 1 or above `most`, a value given twice, or more than MostValues values.
// A value above `most` is refused with `aboveMost`, by default the shapes'
// reason.
Expected<std::vector<std::int32_t>> ReadValueList(std::string_view text, std::int32_t most,
                                                  std::string_view aboveMost = {});

// H of queries: a decimal number from 0 to MostQueryField, with or without
// an exponent, taken as the nearest double. A positive number too small for a
// double is 0: an H so small makes the same queries as 0.
Expected<double> ReadQueryField(std::string_view text);

// The size of a plot, "WxHmm" or "WxHin" such as 89x60mm or 3.5x2.4in, in
// millimetres; each side from MinPlotSideMm to MaxPlotSideMm.
inline constexpr double MinPlotSideMm = 20.0;
inline constexpr double MaxPlotSideMm = 1000.0;
Expected<PlotSize> ReadPlotSize(std::string_view text);

// The axes of a plot over L: "auto", "linear" or "log" for all, or a comma
// list of x=SCALE, y=SCALE (both charts' values), steps=SCALE and
// attack=SCALE (one chart's values, over what y says), each at most once.
struct AxisChoice {
  AxisScale X = AxisScale::Auto;
  AxisScale Y = AxisScale::Auto;       // the steps chart's values
  AxisScale AttackY = AxisScale::Auto; // the attack chart's values
};
Expected<AxisChoice> ReadPlotAxis(std::string_view text);

// The L of the fits, "a..b" with 1 <= a < b.
struct FitRange {
  std::int32_t Low = 0;
  std::int32_t High = 0;
};
Expected<FitRange> ReadFitRange(std::string_view text);

} // namespace quorvan::lab
