#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tpm.h"

namespace quorvan {

// The 37 characters a key is written with; position 1 is 'A'.
inline constexpr std::string_view KeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";

// How many consecutive weights make one key character: 37 div (2L + 1).
constexpr std::int32_t GroupSize(std::int32_t L) noexcept {
  return static_cast<std::int32_t>(KeyAlphabet.size()) / (2 * L + 1);
}

// The key text of a machine: one character per group of GroupSize weights,
// the character at 1 + sum(weight + L) of KeyAlphabet. Trailing weights that
// fill no whole group are not used.
std::string DeriveKey(const tTPM& Machine);

} // namespace quorvan
