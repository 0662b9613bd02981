#include "heap_bytes.h"

#include <bit>

#include "packed_tpm.h"

namespace quorvan::lab {

namespace {

using namespace saturating;

// Blocks from this size up the allocator maps on its own, in whole pages.
inline constexpr std::uint64_t MappedBlockBytes = 128 * 1024;

} // namespace

std::uint64_t HeapBytes(std::uint64_t bytes) noexcept {
  if (bytes == 0) {
    return 0;
  }
  // A block carries an 8-byte header and is rounded up to 16 bytes, at
  // least 32; a block mapped on its own takes 8 bytes more, in whole pages.
  const std::uint64_t block = std::max<std::uint64_t>(32, RoundUp(Plus(bytes, 8), 16));
  return bytes >= MappedBlockBytes ? RoundUp(Plus(block, 8), PageBytes) : block;
}

std::uint64_t BlockHeapBytes(std::uint64_t bytes) noexcept {
  return bytes == 0 ? 0 : HeapBytes(Plus(bytes, static_cast<std::uint64_t>(quorvan::detail::BlockBytes)));
}

std::uint64_t GrownBytes(std::uint64_t count, std::uint64_t size) noexcept {
  return count == 0 ? 0 : HeapBytes(Times(count > Most / 2 ? Most : std::bit_ceil(count), size));
}

std::uint64_t MachineBytes(const MachineShape& shape) noexcept {
  const auto K = Count(shape.K);
  return Plus(HeapBytes(Times(Times(K, Count(shape.N)), sizeof(std::int32_t))),
              HeapBytes(Times(K, sizeof(std::int32_t))));
}

} // namespace quorvan::lab
