#include "heap_bytes.h"

#include <algorithm>
#include <bit>

namespace quorvan {

namespace {

// glibc's allocator: pages of 4 kB, and blocks from 128 kB up mapped on
// their own.
inline constexpr std::uint64_t PageBytes = 4096;
inline constexpr std::uint64_t MappedBlockBytes = 128 * 1024;

constexpr std::uint64_t RoundUp(std::uint64_t bytes, std::uint64_t unit) noexcept {
  return bytes > MostBytes - unit ? MostBytes : (bytes + unit - 1) / unit * unit;
}

} // namespace

std::uint64_t HeapBytes(std::uint64_t bytes) noexcept {
  if (bytes == 0) {
    return 0;
  }
  // A block carries an 8-byte header and is rounded up to 16 bytes, at
  // least 32; a block mapped on its own takes 8 bytes more, in whole pages.
  const std::uint64_t block = std::max<std::uint64_t>(32, RoundUp(BytesPlus(bytes, 8), 16));
  return bytes >= MappedBlockBytes ? RoundUp(BytesPlus(block, 8), PageBytes) : block;
}

std::uint64_t GrownBytes(std::uint64_t count, std::uint64_t size) noexcept {
  return count == 0 ? 0 : HeapBytes(BytesTimes(count > MostBytes / 2 ? MostBytes : std::bit_ceil(count), size));
}

} // namespace quorvan
