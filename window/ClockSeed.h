#pragma once

#include <cstdint>

namespace quorvan {

// The seed of the random source: the low 32 bits of the high-resolution
// monotonic counter, or the millisecond tick count where it cannot be read.
std::uint32_t ClockSeed() noexcept;

} // namespace quorvan
