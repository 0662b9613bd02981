#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tpm.h"

namespace quorvan {

// The 37 characters a key is written with; position 1 is 'A'.
inline constexpr std::string_view KeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";

// The largest weight bound a key can be written for: one weight's 2L + 1
// values must fit in the 37 characters.
inline constexpr std::int32_t LargestKeyBound = 18;

// How many consecutive weights make one key character: 37 div (2L + 1).
constexpr std::int32_t GroupSize(std::int32_t L) noexcept {
  return static_cast<std::int32_t>(KeyAlphabet.size()) / (2 * L + 1);
}

// The key text of a machine: one character per group of GroupSize weights,
// the character at 1 + sum(weight + L) of KeyAlphabet. Trailing weights that
// fill no whole group are not used. Throws std::invalid_argument when L is
// outside 0..LargestKeyBound, where a group would have no weight.
std::string DeriveKey(const tTPM& Machine);

} // namespace quorvan
