#include "SpinText.h"

namespace quorvan {

std::optional<std::int32_t> ParseSpinText(QStringView text) noexcept {
  qsizetype at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    negative = text[at] == u'-';
    ++at;
  }
  if (at == text.size()) {
    return std::nullopt;
  }
  // Accumulate as a negative number so that the minimum of the range fits.
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const char16_t c = text[at].unicode();
    if (c < u'0' || c > u'9') {
      return std::nullopt;
    }
    value = value * 10 - (c - u'0');
    if (value < -std::int64_t{2147483648}) {
      return std::nullopt;
    }
  }
  if (!negative) {
    value = -value;
    if (value > 2147483647) {
      return std::nullopt;
    }
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t ReadSpinText(QStringView text, std::int32_t minimum) noexcept {
  return ParseSpinText(text).value_or(minimum);
}

} // namespace quorvan
