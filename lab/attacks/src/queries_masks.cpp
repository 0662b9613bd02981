#include "queries_masks.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vector_clones.h"

namespace quorvan::lab::detail {

namespace {

// From a row of the fast form: a bit per weight above zero, and for each
// size l from 1 to L a bit per weight of that size, in sizes[(l - 1) * words ...].
// Bytes past N hold the weight 0: in no mask.
void RowMasks(const std::uint8_t* row, std::int32_t N, std::int32_t L, std::uint64_t* positive,
              std::uint64_t* sizes) noexcept {
  const std::int32_t words = UnitWords(N);
  const std::int32_t stride = PackedStride(N);
#if defined(__SSE2__)
  // A word of each mask at a time, from up to four 16-byte pieces of the row.
  const __m128i zero = _mm_set1_epi8(static_cast<char>(PackedWeight(0)));
  for (std::int32_t w = 0; w < words; ++w) {
    const std::int32_t pieces = std::min(4, (stride - 64 * w) / 16);
    __m128i size[4];
    std::uint64_t above = 0;
    for (std::int32_t p = 0; p < pieces; ++p) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64 * w + 16 * p));
      size[p] = _mm_or_si128(_mm_subs_epu8(bytes, zero), _mm_subs_epu8(zero, bytes));
      const __m128i up = _mm_cmpgt_epi8(_mm_xor_si128(bytes, zero), _mm_setzero_si128());
      above |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(up))} << (16 * p);
    }
    positive[w] = above;
    for (std::int32_t l = 1; l <= L; ++l) {
      const __m128i wanted = _mm_set1_epi8(static_cast<char>(l));
      std::uint64_t of = 0;
      for (std::int32_t p = 0; p < pieces; ++p) {
        of |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(size[p], wanted)))} << (16 * p);
      }
      sizes[static_cast<std::ptrdiff_t>(l - 1) * words + w] = of;
    }
  }
#else
  std::fill_n(positive, words, 0);
  std::fill_n(sizes, static_cast<std::ptrdiff_t>(L) * words, 0);
  for (std::int32_t j = 0; j < stride; ++j) {
    const std::int32_t w = UnpackedWeight(row[j]);
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    positive[j / 64] |= w > 0 ? bit : 0;
    if (w != 0) {
      sizes[static_cast<std::ptrdiff_t>(std::abs(w) - 1) * words + j / 64] |= bit;
    }
  }
#endif
}

// The counts of weights of each size l from 1 to L, from the masks of each size.
QUORVAN_QUERY_INLINE void CountSizes(const std::uint64_t* sizes, std::int32_t words, std::int32_t L,
                                     std::int32_t* counts) noexcept {
  for (std::int32_t l = 0; l < L; ++l) {
    std::int32_t n = 0;
    for (std::int32_t w = 0; w < words; ++w) {
      n += std::popcount(sizes[static_cast<std::ptrdiff_t>(l) * words + w]);
    }
    counts[l] = n;
  }
}

} // namespace

// The N sign bits of a unit from bit `first` of bits on, in words of their
// own (bits holds a spare word past its last).
void UnitBits(const std::uint64_t* bits, std::int64_t first, std::int32_t N, std::uint64_t* out) noexcept {
  const std::int32_t words = UnitWords(N);
  for (std::int32_t w = 0; w < words; ++w) {
    out[w] = UnitWord(bits, first, w);
  }
  if (N % 64 != 0) {
    out[words - 1] &= (std::uint64_t{1} << (N % 64)) - 1;
  }
}

bool DepositsFast() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool fast =
      __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_is("znver1") == 0 && __builtin_cpu_is("znver2") == 0;
  return fast;
#else
  return false;
#endif
}

// The SizeMasks of one row of the fast form: masks, then counts.
QUORVAN_VECTOR_CLONES void UnitSizeMasks(const std::uint8_t* row, std::int32_t N, std::int32_t L, std::uint64_t* masks,
                                         std::int32_t* counts) noexcept {
  const std::int32_t words = UnitWords(N);
  std::uint64_t* zero = masks + words;
  std::uint64_t* sizes = zero + words;
  RowMasks(row, N, L, masks, sizes);
  CountSizes(sizes, words, L, counts);
  for (std::int32_t w = 0; w < words; ++w) {
    std::uint64_t nonzero = 0;
    for (std::int32_t l = 0; l < L; ++l) {
      nonzero |= sizes[static_cast<std::ptrdiff_t>(l) * words + w];
    }
    zero[w] = InsideUnit(N, w) & ~nonzero;
  }
}

std::int32_t SetBitOf(std::uint64_t word, std::int32_t r, bool deposit) noexcept {
  return SetBitAt(word, r, deposit && DepositsFast());
}

void BuildSizeMasks(const tWeightRows& rows, SizeMasks& masks) {
  masks.K = rows.K;
  masks.N = rows.N;
  masks.L = rows.L;
  const std::ptrdiff_t unitWords = UnitMaskWords(rows.N, rows.L);
  masks.Masks.resize(static_cast<std::size_t>(rows.K * unitWords));
  masks.Counts.resize(static_cast<std::size_t>(rows.K) * static_cast<std::size_t>(rows.L));
  for (std::int32_t i = 0; i < rows.K; ++i) {
    UnitSizeMasks(rows.Packed + static_cast<std::ptrdiff_t>(i) * PackedStride(rows.N), rows.N, rows.L,
                  masks.Masks.data() + i * unitWords, masks.Counts.data() + static_cast<std::ptrdiff_t>(i) * rows.L);
  }
  masks.Current = true;
}

QUORVAN_VECTOR_CLONES void MoveSizeMasks(SizeMasks& masks, std::int32_t i, const std::uint64_t* bits,
                                         std::int64_t first, std::int32_t step) noexcept {
  const std::int32_t N = masks.N;
  const std::int32_t L = masks.L;
  const std::int32_t words = UnitWords(N);
  std::uint64_t* positive = masks.Masks.data() + i * UnitMaskWords(N, L);
  std::uint64_t* zeros = positive + words;
  std::uint64_t* sizes = zeros + words;
  std::int32_t* counts = masks.Counts.data() + static_cast<std::ptrdiff_t>(i) * L;
  std::fill_n(counts, L, 0);
  const std::uint64_t down = step > 0 ? 0 : ~std::uint64_t{0};
  for (std::int32_t w = 0; w < words; ++w) {
    // The weights that go up, and those of 0 and of other sizes among the unit's N.
    const std::uint64_t up = UnitWord(bits, first, w) ^ down;
    const std::uint64_t above = positive[w];
    const std::uint64_t zero = zeros[w];
    const std::uint64_t nonzero = InsideUnit(N, w) & ~zero;
    const std::uint64_t sizeOne = sizes[w];
    // The weights that grow in size: those that move away from 0, and those at 0.
    const std::uint64_t out = (above & up) | (nonzero & ~above & ~up) | zero;
    // Size l takes the weights of size l - 1 that grow and those of l + 1
    // that shrink; L keeps those that would grow past it.
    std::uint64_t smaller = zero;
    for (std::int32_t l = 1; l <= L; ++l) {
      std::uint64_t& mask = sizes[static_cast<std::ptrdiff_t>(l - 1) * words + w];
      const std::uint64_t now = mask;
      const std::uint64_t kept = l < L ? sizes[static_cast<std::ptrdiff_t>(l) * words + w] & ~out : now & out;
      mask = (smaller & out) | kept;
      counts[l - 1] += std::popcount(mask);
      smaller = now;
    }
    // A weight of 1 going down leaves the positive ones; one of 0 going up
    // joins them. The weights of 1 that shrink reach 0.
    positive[w] = (above & ~(sizeOne & ~up)) | (zero & up);
    zeros[w] = sizeOne & ~out;
  }
}

} // namespace quorvan::lab::detail
