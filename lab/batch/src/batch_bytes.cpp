/*
 * Adds up a batch's memory from its run count; the kept records clamp a negative count to zero
 * before the unsigned cast.
 */
#include "batch.h"

#include <algorithm>

#include "heap_bytes.h"

namespace quorvan::lab {

std::uint64_t GatheringBytes(std::int64_t runs, std::int64_t mostSteps) noexcept {
  return BytesPlus(TallyBytes(runs, mostSteps), EarlyRecordBytes(runs, sizeof(RunRecord)));
}

std::uint64_t KeptRecordBytes(std::int64_t runs) noexcept {
  return HeapBytes(BytesTimes(static_cast<std::uint64_t>(std::max<std::int64_t>(runs, 0)), sizeof(RunRecord)));
}

} // namespace quorvan::lab
