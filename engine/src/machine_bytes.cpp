#include "machine_bytes.h"

#include <algorithm>

#include "heap_bytes.h"
#include "packed_tpm.h"
#include "run.h"

namespace quorvan {

namespace {

constexpr std::uint64_t Count(std::int64_t value) noexcept {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

// The bytes of the rows of weights, or of input bytes, of the fast form.
std::uint64_t RowBytes(std::int32_t K, std::int32_t N) noexcept {
  return BytesTimes(Count(PackedWeightRows(K, N)), Count(PackedStride(N)));
}

} // namespace

std::uint64_t MachineBytes(std::int32_t K, std::int32_t N) noexcept {
  return BytesPlus(HeapBytes(BytesTimes(BytesTimes(Count(K), Count(N)), sizeof(std::int32_t))),
                   HeapBytes(BytesTimes(Count(K), sizeof(std::int32_t))));
}

std::uint64_t InputBytes(std::int32_t K, std::int32_t N) noexcept {
  return HeapBytes(BytesTimes(BytesTimes(Count(K), Count(N)), sizeof(std::int32_t)));
}

std::uint64_t BlockHeapBytes(std::uint64_t bytes) noexcept {
  return bytes == 0 ? 0 : HeapBytes(BytesPlus(bytes, static_cast<std::uint64_t>(detail::BlockBytes)));
}

std::uint64_t PackedMachineBytes(std::int32_t K, std::int32_t N) noexcept {
  return BytesPlus(BlockHeapBytes(RowBytes(K, N)),
                   BytesTimes(2, HeapBytes(BytesTimes(Count(PackedRows(K)), sizeof(std::int32_t)))));
}

std::uint64_t PackedInputBytes(std::int32_t K, std::int32_t N) noexcept {
  // The sign bits, 64 a word, and a spare word (PackedInputInit).
  const std::uint64_t words = (BytesTimes(Count(K), Count(N)) + 63) / 64 + 1;
  return BytesPlus(BlockHeapBytes(RowBytes(K, N)), HeapBytes(BytesTimes(words, sizeof(std::uint64_t))));
}

std::uint64_t SyncRunBytes(std::int32_t K, std::int32_t N, std::int32_t L) noexcept {
  return RunsPacked(K, N, L) ? BytesPlus(BytesTimes(2, PackedMachineBytes(K, N)), PackedInputBytes(K, N)) : 0;
}

} // namespace quorvan
