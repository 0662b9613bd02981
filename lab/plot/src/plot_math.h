#pragma once

#include <QString>

#include <string_view>

#include "statistics.h"

// The figures' formulas and values set as mathematics, in the rich text the
// charts' text items take: italic symbols, superscripts and subscripts, true
// minus and plus-minus signs, and no line break inside a value.
namespace quorvan::lab::plotting {

// Plain text made safe inside rich text.
QString Escaped(std::string_view text);

// An italic symbol, with an upright subscript when given ("L", "0": L₀).
QString Symbol(const QString& name, const QString& subscript = {});

// The power law of the steps chart, a·L^b.
QString PowerLawFormula();

// The exponential fall of the attack chart, e^(−y(L − L₀)).
QString ExponentialFormula();

// "symbol = value ± error", held on one line, with a true minus sign.
QString ParameterText(const QString& symbol, const Estimate& estimate);

// Words that stay on one line: their spaces made non-breaking.
QString Unbroken(const QString& words);

} // namespace quorvan::lab::plotting
