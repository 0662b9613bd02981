/*
 * Turns numbers and report cells into text with std::to_chars, whose output ignores the locale.
 * CsvText and TableText pick the form from the type a cell holds and pass reals to Fixed or
 * Shortest. Both of those end in Unsigned, so no zero reaches a report with a sign.
 */
#include "report_text.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace quorvan::lab {

namespace {

// A zero is written without a sign, whatever its sign bit or the rounding
// that made it.
std::string Unsigned(std::string text) {
  // Rounding can make the zero: -0.001 to 2 decimals is "-0.00" and becomes "0.00", while "-0.01"
  // holds a digit other than 0 and keeps its sign.
  if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

} // namespace

std::string Fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so sign and point leave room for 89
  // decimals.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc{} ? Unsigned(std::string(buffer, end)) : std::string("nan");
}

std::string Shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? Unsigned(std::string(buffer, end)) : std::string("nan");
}

double UnsignedZero(double value) noexcept { return value == 0 ? 0.0 : value; }

// A negative count is measured as 0 and gives 1.
std::size_t Digits(std::int64_t value) noexcept { return std::to_string(std::max<std::int64_t>(value, 0)).size(); }

std::string CsvText(const Cell& cell, const Column& column) {
  return std::visit(
      [&column](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, double>) {
          return column.Decimals == ExactDecimals ? Shortest(v) : Fixed(v, column.Decimals);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return std::to_string(v);
        }
      },
      cell);
}

std::string TableText(const Cell& cell, const Column& column) {
  if (const auto* real = std::get_if<double>(&cell)) {
    // A share of 0.25 shows as 25.
    return Fixed(column.Percent ? 100 * *real : *real, column.TableDecimals);
  }
  return std::holds_alternative<std::monostate>(cell) ? "-" : CsvText(cell, column);
}

} // namespace quorvan::lab
