#include "report.h"

#include "columns.h"
#include "heap_bytes.h"

namespace quorvan::lab {

namespace {

// A fit's record of a JSON document while the document waits for the end:
// its tree of some 30 members with the heap it leaves between them
// (measured), and its indented text (at most 850 bytes seen, with attacks,
// queries and 12-digit seeds).
inline constexpr std::uint64_t JsonRecordBytes = 3200;
inline constexpr std::uint64_t JsonTextBytes = 900;

// The capacity a string filled a little at a time reaches for `length`
// bytes: it doubles from 15. When it last doubled, the old text and its copy
// were in memory at once, as much as the new capacity; half of that is left
// mapped but untouched when the text is shorter.
std::uint64_t StringCapacity(std::uint64_t length) noexcept {
  std::uint64_t capacity = 15;
  while (capacity < length && capacity <= MostBytes / 2) {
    capacity *= 2;
  }
  return capacity;
}

} // namespace

WriterBytes ReportWriterBytes(OutputFormat format, std::uint64_t fits) noexcept {
  WriterBytes bytes{GrownBytes(fits, sizeof(FitRecord)), 0};
  if (format == OutputFormat::Json) {
    const std::uint64_t text = StringCapacity(BytesPlus(BytesTimes(fits, JsonTextBytes), 4096));
    bytes.Held = BytesPlus(bytes.Held, BytesTimes(fits, JsonRecordBytes), HeapBytes(text));
    bytes.Untouched = text / 2;
  }
  return bytes;
}

} // namespace quorvan::lab
