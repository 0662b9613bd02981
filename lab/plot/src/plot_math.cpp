/*
 * Puts the charts' formulas and values together as rich text: both formulas are joined from
 * Symbol's tagged pieces, and ParameterText ends in Unbroken, which must leave those tags intact.
 */
#include "plot_math.h"

namespace quorvan::lab::plotting {

namespace {

inline constexpr char16_t Minus = u'\u2212';
inline constexpr char16_t PlusMinus = u'\u00b1';
inline constexpr char16_t NoBreakSpace = u'\u00a0';
inline constexpr char16_t MiddleDot = u'\u00b7';

} // namespace

QString Escaped(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
}

QString Symbol(const QString& name, const QString& subscript) {
  return "<i>" + name + "</i>" + (subscript.isEmpty() ? QString() : "<sub>" + subscript + "</sub>");
}

QString PowerLawFormula() { return Symbol("a") + MiddleDot + Symbol("L") + "<sup>" + Symbol("b") + "</sup>"; }

QString ExponentialFormula() {
  return "e<sup>" + QString(Minus) + Symbol("y") + "(" + Symbol("L") + QString(Minus) + Symbol("L", "0") + ")</sup>";
}

QString ParameterText(const QString& symbol, const Estimate& estimate) {
  QString value = QString::fromStdString(EstimateText(estimate));
  // The pair goes first: once every '-' was replaced, no "+-" would be left to find. The symbol is
  // joined on afterwards, so its own text keeps any hyphen.
  value.replace("+-", QString(PlusMinus)).replace('-', QChar(Minus));
  return Unbroken(symbol + " = " + value);
}

QString Unbroken(const QString& words) {
  QString text = words;
  // Spaces inside tags separate their attributes and must stay.
  bool inTag = false;
  for (QChar& c : text) {
    // The '<' counts as inside and the '>' as outside, so in "<a b>c d" only the second space
    // changes.
    inTag = c == '<' || (inTag && c != '>');
    if (c == ' ' && !inTag) {
      c = QChar(NoBreakSpace);
    }
  }
  return text;
}

} // namespace quorvan::lab::plotting
