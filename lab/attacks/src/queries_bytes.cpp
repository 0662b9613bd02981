#include "queries.h"

#include <algorithm>

#include "heap_bytes.h"

namespace quorvan::lab {

namespace {

// The uniform construction's counts of inputs by field sum, a long double
// for each sum of each layer: about N*L^2/6 for groups of about 2N/(2L + 1)
// weights of each size, with a vector of n + 1 binomials and one of counts.
std::uint64_t UniformBytes(std::uint64_t N, std::uint64_t L) noexcept {
  const auto sums = BytesPlus(BytesTimes(N, BytesTimes(L, L)) / 6, BytesPlus(L, 1));
  return BytesPlus(GrownBytes(sums, sizeof(long double)),
                   GrownBytes(BytesPlus(BytesTimes(2, N) / BytesPlus(BytesTimes(2, L), 1), 2), sizeof(long double)),
                   GrownBytes(std::min(L, N), sizeof(std::int64_t)) + GrownBytes(std::min(L, N), sizeof(std::int32_t)));
}

// In the fast form by the greedy construction: each machine's masks of its
// weights above 0, of 0 and of each size, with the counts of each size,
// kept for A and B up to MostKeptSize, else made for one unit at a time. Of
// a unit, the inputs that agree with their weights and a part of them, the
// set bits before each word (a multiple of 8), and a shuffle's slots, first
// entries and moves.
std::uint64_t MaskBytes(std::uint64_t K, std::uint64_t N, std::uint64_t L, std::uint64_t words) noexcept {
  const auto masks = HeapBytes(BytesTimes(BytesTimes(BytesPlus(L, 2), words), sizeof(std::uint64_t)));
  const auto counts = HeapBytes(BytesTimes(L, sizeof(std::int32_t)));
  const auto kept = BytesTimes(
      2, BytesPlus(HeapBytes(BytesTimes(BytesTimes(K, BytesPlus(L, 2)), BytesTimes(words, sizeof(std::uint64_t)))),
                   HeapBytes(BytesTimes(BytesTimes(K, L), sizeof(std::int32_t)))));
  return BytesPlus(L <= static_cast<std::uint64_t>(MostKeptSize) ? kept : BytesPlus(masks, counts),
                   HeapBytes(BytesTimes(2 * words, sizeof(std::uint64_t))),
                   HeapBytes(BytesTimes((words + 7) / 8 * 8, sizeof(std::int32_t))),
                   BytesTimes(3, HeapBytes(BytesTimes(N, sizeof(std::int32_t)))));
}

// On the records, or by the uniform construction: the unit's weights and
// inputs, its positions and the part of each, and its groups of weights of
// one size (at most min(L, N)); the parts are counted into 2L + 3 buckets
// when L <= N, else the positions of weights that are not 0 are sorted.
std::uint64_t GroupBytes(std::uint64_t N, std::uint64_t L) noexcept {
  return BytesPlus(BytesTimes(4, HeapBytes(BytesTimes(N, sizeof(std::int32_t)))),
                   GrownBytes(std::min(L, N), sizeof(QueryGroup)),
                   L <= N ? HeapBytes(BytesTimes(BytesPlus(BytesTimes(2, L), 3), sizeof(std::int32_t)))
                          : GrownBytes(N, sizeof(std::int64_t)));
}

} // namespace

std::uint64_t QuerySourceBytes(std::int32_t K, std::int32_t N, std::int32_t L, bool uniform) noexcept {
  const auto k = static_cast<std::uint64_t>(std::max(K, 0));
  const auto n = static_cast<std::uint64_t>(std::max(N, 0));
  const auto l = static_cast<std::uint64_t>(std::max(L, 0));
  // A unit's input bits, 64 a word.
  const std::uint64_t words = (n + 63) / 64;
  const std::uint64_t bits = HeapBytes(BytesTimes(words, sizeof(std::uint64_t)));
  const bool masks = RunsPacked(K, N, L) && !uniform;
  return BytesPlus(bits, uniform ? UniformBytes(n, l) : 0, masks ? MaskBytes(k, n, l, words) : GroupBytes(n, l));
}

} // namespace quorvan::lab
