#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "settings.h"

namespace quorvan::lab {

// Byte counts of the heap, as glibc's allocator takes them: what each part
// of a run reports of its own memory, and what the estimate of a request adds
// up. Counts saturate: an estimate beyond 2^64 bytes is as refused as one at it.
namespace saturating {

inline constexpr std::uint64_t Most = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t PageBytes = 4096;

constexpr std::uint64_t Times(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > Most / b ? Most : a * b;
}
constexpr std::uint64_t Plus(std::uint64_t a, std::uint64_t b) noexcept { return a > Most - b ? Most : a + b; }
template <class... Rest> constexpr std::uint64_t Plus(std::uint64_t a, std::uint64_t b, Rest... rest) noexcept {
  return Plus(Plus(a, b), rest...);
}
constexpr std::uint64_t RoundUp(std::uint64_t bytes, std::uint64_t unit) noexcept {
  return bytes > Most - unit ? Most : (bytes + unit - 1) / unit * unit;
}
constexpr std::uint64_t Count(std::int64_t value) noexcept {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

} // namespace saturating

// The bytes the allocator takes for a block of `bytes`: its header and
// rounding, or whole pages for a block it maps on its own.
std::uint64_t HeapBytes(std::uint64_t bytes) noexcept;

// The heap a block of the fast form takes for `bytes`: a block's bytes more,
// to start on a boundary (see tBlockAllocator).
std::uint64_t BlockHeapBytes(std::uint64_t bytes) noexcept;

// The bytes a vector of `count` elements of `size` bytes reaches when it is
// filled one element at a time: its capacity doubles from 1.
std::uint64_t GrownBytes(std::uint64_t count, std::uint64_t size) noexcept;

// The heap a machine of the shape holds: its weights and its Sigma.
std::uint64_t MachineBytes(const MachineShape& shape) noexcept;

} // namespace quorvan::lab
