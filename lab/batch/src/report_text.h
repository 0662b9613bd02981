#pragma once

#include <cstdint>
#include <string>

#include "columns.h"

namespace quorvan::lab {

// A real to `decimals` digits after the point, a zero without a sign.
std::string Fixed(double value, int decimals);

// The shortest decimal text that reads back as the value, a zero without a sign.
std::string Shortest(double value);

// The value with a negative zero made positive, since JSON writes one as -0.0.
double UnsignedZero(double value) noexcept;

// The digits of a count, at least one.
std::size_t Digits(std::int64_t value) noexcept;

// The text of a cell in CSV: nothing for no figure, reals to the column's decimals.
std::string CsvText(const Cell& cell, const Column& column);

// The text of a cell in the table: "-" for no figure, percentages scaled.
std::string TableText(const Cell& cell, const Column& column);

} // namespace quorvan::lab
