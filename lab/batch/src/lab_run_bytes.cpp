/*
 * Estimates the heap a lab run needs from its numbers of shapes and series; negative counts become
 * 0 first, as the unsigned cast would make them huge.
 */
#include "lab_run.h"

#include <algorithm>

#include "heap_bytes.h"

namespace quorvan::lab {

std::uint64_t LabRunBytes(std::int64_t shapes, std::int64_t series) noexcept {
  const auto rows = static_cast<std::uint64_t>(std::max<std::int64_t>(shapes, 0));
  const auto fits = static_cast<std::uint64_t>(std::max<std::int64_t>(series, 0));
  return BytesPlus(HeapBytes(BytesTimes(rows, sizeof(MachineShape))), HeapBytes(BytesTimes(rows, sizeof(ShapeRow))),
                   GrownBytes(fits, sizeof(SeriesFit)));
}

} // namespace quorvan::lab
