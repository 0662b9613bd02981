#pragma once

#include <QStringView>
#include <cstdint>
#include <optional>

namespace quorvan {

// The 32-bit decimal integer a spin edit's text stands for: optional leading
// blanks, at most one sign, one or more digits and nothing after them. Any
// other text, or a number outside the 32-bit range, gives nothing.
std::optional<std::int32_t> ParseSpinText(QStringView text) noexcept;

// The value a spin edit reads from its text: the parsed number, or the
// minimum when the text is no number. Not clamped to the range.
std::int32_t ReadSpinText(QStringView text, std::int32_t minimum) noexcept;

} // namespace quorvan
