#pragma once

// What blocks of the heap cost: the allocator's header and rounding, and
// the growth of a vector filled an element at a time. Each part of the
// program reports the heap it holds in these terms, and the lab adds the
// reports up into the memory a request needs.

#include <cstdint>
#include <limits>

namespace quorvan {

inline constexpr std::uint64_t MostBytes = std::numeric_limits<std::uint64_t>::max();

// Byte counts that saturate: a count beyond 2^64 bytes is as far out of
// reach as one at it.
constexpr std::uint64_t BytesTimes(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > MostBytes / b ? MostBytes : a * b;
}
constexpr std::uint64_t BytesPlus(std::uint64_t a, std::uint64_t b) noexcept {
  return a > MostBytes - b ? MostBytes : a + b;
}
template <class... Rest> constexpr std::uint64_t BytesPlus(std::uint64_t a, std::uint64_t b, Rest... rest) noexcept {
  return BytesPlus(BytesPlus(a, b), rest...);
}

// The bytes the allocator takes for a block of `bytes`: its header and
// rounding, or whole pages for a block it maps on its own.
std::uint64_t HeapBytes(std::uint64_t bytes) noexcept;

// The bytes a vector of `count` elements of `size` bytes reaches when it is
// filled one element at a time: its capacity doubles from 1.
std::uint64_t GrownBytes(std::uint64_t count, std::uint64_t size) noexcept;

} // namespace quorvan
