#include "packed_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>
#include <type_traits>
#include <vector>

// Everything up to the choice of the kernels at the end is built for AVX2.
// The standard library's inline functions come from the headers above, so
// they stay on the baseline instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif

#include "packed_entry_points.h"
#include "packed_steps.h"

// The building blocks are inlined into each kernel that uses them.
#define QUORVAN_INLINE __attribute__((always_inline)) inline

// The kernels copy every field they use into locals first: their vector
// stores may alias anything, so a field would be read again after each.
//
// Units are taken eight at a time, a group. Rows of 16 bytes (N up to 16)
// are worked in pairs, one block per pair of units, and rows of one block a
// block per unit; for both, a run's step expands the group's inputs into
// registers and sums both machines' rows against them there. Longer rows go
// a block at a time through memory.

namespace quorvan::detail {

namespace {

constexpr std::int32_t Group = 8;

// Blocks of a group of eight units.
template <tRows R> constexpr std::int32_t GroupBlocks = R == tRows::Pairs ? Group / 2 : Group;

// 32 bytes of 0xFF and then 32 zero bytes: the block from Keep + 32 - n
// keeps the first n bytes of a block and clears the rest.
alignas(64) constexpr std::int8_t Keep[64] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Masks that keep no row, the first, the second or both rows of a pair.
alignas(32) constexpr std::int8_t PairMasks[4][BlockBytes] = {
    {},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};

QUORVAN_INLINE __m256i Load(const std::int8_t* p) noexcept {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

QUORVAN_INLINE __m256i Load(const std::uint8_t* p) noexcept {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

QUORVAN_INLINE void Store(std::int8_t* p, __m256i v) noexcept { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

QUORVAN_INLINE void Store(std::uint8_t* p, __m256i v) noexcept { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

QUORVAN_INLINE __m256i KeepFirst(std::int32_t n) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Keep + BlockBytes - n));
}

// Which bit of a 32-bit window each byte of a block tests, and which bytes
// are inputs at all (0xFF) rather than the zeros past a row's end.
struct tLanes {
  __m256i ByteOfBit; // the window's byte that holds the bit, for the byte shuffle
  __m256i BitOfByte; // the bit within that byte, as a mask
  __m256i Used;
};

// Lanes for a block of two rows of 16 bytes: byte b of the second row tests
// bit N + b of the window that starts at the first row.
QUORVAN_INLINE tLanes PairLanes(std::int32_t N) noexcept {
  const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                        9, 10, 11, 12, 13, 14, 15);
  const __m256i second = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i bit = _mm256_add_epi8(lane, _mm256_and_si256(second, _mm256_set1_epi8(static_cast<char>(N))));
  const __m256i powers = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                          32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  tLanes lanes;
  // Bit numbers stay below 32, so a 16-bit shift leaks nothing the mask keeps.
  lanes.ByteOfBit = _mm256_and_si256(_mm256_srli_epi16(bit, 3), _mm256_set1_epi8(3));
  lanes.BitOfByte = _mm256_shuffle_epi8(powers, _mm256_and_si256(bit, _mm256_set1_epi8(7)));
  lanes.Used = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(N)), lane);
  return lanes;
}

// Lanes for the blocks of one row: byte b tests bit b; Used marks the bytes
// of the row's last block that are inputs.
QUORVAN_INLINE tLanes BlockLanes(std::int32_t N) noexcept {
  tLanes lanes;
  lanes.ByteOfBit =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  lanes.BitOfByte = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  lanes.Used = KeepFirst(N % BlockBytes == 0 ? BlockBytes : N % BlockBytes);
  return lanes;
}

template <tRows R> QUORVAN_INLINE tLanes LanesOf(std::int32_t N) noexcept {
  if constexpr (R == tRows::Pairs) {
    return PairLanes(N);
  } else {
    return BlockLanes(N);
  }
}

// +1 in each byte whose bit of the window is set, -1 where it is clear.
QUORVAN_INLINE __m256i Signs(std::uint32_t window, const tLanes& lanes) noexcept {
  const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(window)), lanes.ByteOfBit);
  const __m256i clear = _mm256_cmpeq_epi8(_mm256_and_si256(spread, lanes.BitOfByte), _mm256_setzero_si256());
  return _mm256_or_si256(clear, _mm256_set1_epi8(1));
}

// Expands, stores and returns input block q of the group of units from r
// on. Blocks of units past K get zeros, from a window inside the bits.
template <tRows R>
QUORVAN_INLINE __m256i ExpandBlock(const std::uint64_t* bits, std::int32_t K, std::int32_t N, std::int32_t r,
                                   std::int32_t q, const tLanes& lanes, std::int8_t* x) noexcept {
  const std::int32_t unit = R == tRows::Pairs ? r + 2 * q : r + q;
  const std::int32_t present = K - unit;
  __m256i used = lanes.Used;
  if (present < (R == tRows::Pairs ? 2 : 1)) {
    used = _mm256_and_si256(used, Load(PairMasks[present <= 0 ? 0 : 1]));
  }
  const std::int64_t first = present > 0 ? std::int64_t{unit} * N : 0;
  const __m256i block = _mm256_and_si256(Signs(BitsAt(bits, first), lanes), used);
  Store(x + q * BlockBytes, block);
  return block;
}

// The sums of |w - x| over each 8-byte quarter of a block of weight bytes
// against one of inputs, in 64-bit lanes: 127 + w * x per input, 128 per
// byte past a row's end.
QUORVAN_INLINE __m256i RowSums(const std::uint8_t* w, __m256i x) noexcept { return _mm256_sad_epu8(Load(w), x); }

// The row sum of a unit whose field is 0.
constexpr std::int32_t ZeroField(std::int32_t N) noexcept { return 127 * N + 128 * (PackedStride(N) - N); }

// Adds the lanes of a and b pairwise: lanes [a0 + a1, b0 + b1, a2 + a3, b2 + b3].
QUORVAN_INLINE __m256i AddPairs(__m256i a, __m256i b) noexcept {
  return _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}

// The sums of eight units in order, as two vectors of four.
struct tEight {
  __m128i Low;
  __m128i High;
};

// The sums of four blocks in 32-bit lanes, each block's quarters added in
// pairs: [s0 s2 s1 s3 | s0 s2 s1 s3], the low half of each 128-bit half
// from the block's first two quarters, the high from its last two.
QUORVAN_INLINE __m256i FoldQuad(__m256i s0, __m256i s1, __m256i s2, __m256i s3) noexcept {
  return _mm256_or_si256(AddPairs(s0, s1), _mm256_slli_epi64(AddPairs(s2, s3), 32));
}

// The eight units of a quad of blocks that each hold two rows (2q and
// 2q + 1): its lanes are units [0 4 2 6 | 1 5 3 7].
QUORVAN_INLINE tEight PairsInOrder(__m256i quad) noexcept {
  const __m128i even = _mm256_castsi256_si128(quad);
  const __m128i odd = _mm256_extracti128_si256(quad, 1);
  const __m128i low = _mm_unpacklo_epi32(even, odd);  // 0 1 4 5
  const __m128i high = _mm_unpackhi_epi32(even, odd); // 2 3 6 7
  return {_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high)};
}

// The eight units of two quads of one row per block: each half of a quad
// holds half of each of its four sums.
QUORVAN_INLINE tEight RowsInOrder(__m256i first, __m256i second) noexcept {
  const __m128i low = _mm_add_epi32(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1));
  const __m128i high = _mm_add_epi32(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1));
  return {_mm_shuffle_epi32(low, _MM_SHUFFLE(3, 1, 2, 0)), _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 1, 2, 0))};
}

// Folds the sums of a group's blocks: four of pairs or eight of rows.
template <tRows R> QUORVAN_INLINE tEight Fold(const __m256i (&s)[Group]) noexcept {
  if constexpr (R == tRows::Pairs) {
    return PairsInOrder(FoldQuad(s[0], s[1], s[2], s[3]));
  } else {
    return RowsInOrder(FoldQuad(s[0], s[1], s[2], s[3]), FoldQuad(s[4], s[5], s[6], s[7]));
  }
}

// Writes the fields and outputs of eight units; returns a bit per unit whose output is +1.
QUORVAN_INLINE std::uint32_t Finish(tEight sums, __m128i zeroField, std::int32_t* field, std::int32_t* sigma) noexcept {
  const __m128i low = _mm_sub_epi32(sums.Low, zeroField);
  const __m128i high = _mm_sub_epi32(sums.High, zeroField);
  const __m128i lowPositive = _mm_cmpgt_epi32(low, _mm_setzero_si128());
  const __m128i highPositive = _mm_cmpgt_epi32(high, _mm_setzero_si128());
  const __m128i two = _mm_set1_epi32(2);
  const __m128i one = _mm_set1_epi32(1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(field), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(field + 4), high);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sigma), _mm_sub_epi32(_mm_and_si128(lowPositive, two), one));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sigma + 4), _mm_sub_epi32(_mm_and_si128(highPositive, two), one));
  return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(lowPositive)) |
                                    (_mm_movemask_ps(_mm_castsi128_ps(highPositive)) << 4));
}

// Bits of the units of the group from unit r on that exist.
constexpr std::uint32_t UnitsFrom(std::int32_t r, std::int32_t K) noexcept {
  return K - r >= Group ? 0xFFU : (1U << (K - r)) - 1;
}

template <tRows R> QUORVAN_INLINE void OutputOf(tPackedTPM& machine, const tPackedInput& input) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t stride = PackedStride(machine.N);
  const std::uint8_t* w = machine.Weights.data();
  const std::int8_t* x = input.Values.data();
  std::int32_t* field = machine.Field.data();
  std::int32_t* sigma = machine.Sigma.data();
  const std::int32_t zero = ZeroField(machine.N);
  const __m128i zeroField = _mm_set1_epi32(zero);
  std::uint32_t negatives = 0; // a bit per unit of a group, xor-ed over the groups
  for (std::int32_t r = 0; r < K; r += Group, w += Group * stride, x += Group * stride) {
    __m256i s[Group];
    if constexpr (R == tRows::Blocks) {
      for (std::int32_t u = 0; u < Group; ++u) {
        // Long rows past K are not summed: they get the sums of a zero field.
        s[u] = _mm256_setr_epi64x(zero, 0, 0, 0);
        if (r + u < K) {
          __m256i sum = _mm256_setzero_si256();
          for (std::int32_t j = 0; j < stride; j += BlockBytes) {
            sum = _mm256_add_epi64(sum, RowSums(w + u * stride + j, Load(x + u * stride + j)));
          }
          s[u] = sum;
        }
      }
    } else {
      for (std::int32_t q = 0; q < GroupBlocks<R>; ++q) {
        s[q] = RowSums(w + q * BlockBytes, Load(x + q * BlockBytes));
      }
    }
    negatives ^= ~Finish(Fold<R>(s), zeroField, field + r, sigma + r) & UnitsFrom(r, K);
  }
  machine.Tau = 1 - 2 * __builtin_parity(negatives);
}

QUORVAN_INLINE void LongRowsExpand(const std::uint64_t* bits, tPackedInput& input) noexcept {
  const std::int32_t K = input.K;
  const std::int32_t N = input.N;
  const std::int32_t stride = PackedStride(N);
  std::int8_t* row = input.Values.data();
  const tLanes lanes = BlockLanes(N);
  const std::int32_t lastBlock = (N - 1) / BlockBytes * BlockBytes;
  for (std::int64_t first = 0; first < std::int64_t{K} * N; first += N, row += stride) {
    for (std::int32_t j = 0; j < lastBlock; j += BlockBytes) {
      Store(row + j, Signs(BitsAt(bits, first + j), lanes));
    }
    Store(row + lastBlock, _mm256_and_si256(Signs(BitsAt(bits, first + lastBlock), lanes), lanes.Used));
  }
}

template <tRows R> QUORVAN_INLINE void ExpandOf(tPackedInput& input) noexcept {
  if constexpr (R == tRows::Blocks) {
    LongRowsExpand(input.Bits.data(), input);
  } else {
    const std::int32_t K = input.K;
    const std::int32_t N = input.N;
    const tLanes lanes = LanesOf<R>(N);
    std::int8_t* x = input.Values.data();
    for (std::int32_t r = 0; r < K; r += Group, x += Group * PackedStride(N)) {
      for (std::int32_t q = 0; q < GroupBlocks<R>; ++q) {
        ExpandBlock<R>(input.Bits.data(), K, N, r, q, lanes, x);
      }
    }
  }
}

// The bounds of a machine's weight bytes and how a step moves them.
// Weights bounded by 127 fill the bytes from 1 to 255, and a step up from
// 255 would wrap: they move in the signed view of the bytes, saturating.
template <bool Widest> struct tBounds {
  __m256i Low;
  __m256i High;
  explicit tBounds(std::int32_t L) noexcept
      : Low(_mm256_set1_epi8(static_cast<char>(PackedWeight(-L)))),
        High(_mm256_set1_epi8(static_cast<char>(PackedWeight(L)))) {}
  // The weight bytes w moved by step (+1, -1 or 0 per byte), kept within the bounds.
  QUORVAN_INLINE __m256i Move(__m256i w, __m256i step) const noexcept {
    if constexpr (Widest) {
      const __m256i sign = _mm256_set1_epi8(-128);
      const __m256i moved = _mm256_adds_epi8(_mm256_xor_si256(w, sign), step);
      return _mm256_xor_si256(_mm256_max_epi8(moved, _mm256_set1_epi8(-127)), sign);
    } else {
      return _mm256_max_epu8(_mm256_min_epu8(_mm256_add_epi8(w, step), High), Low);
    }
  }
};

// The mask of the units of a block that learn, from the group's bits of learning units.
template <tRows R> QUORVAN_INLINE __m256i LearningMask(std::uint32_t learning, std::int32_t q) noexcept {
  if constexpr (R == tRows::Pairs) {
    return Load(PairMasks[(learning >> (2 * q)) & 3U]);
  } else {
    return Load(PairMasks[3 * ((learning >> q) & 1U)]);
  }
}

// Bits of the units of the group at r whose output equals tau.
QUORVAN_INLINE std::uint32_t Learning(const std::int32_t* sigma, __m256i tau, std::int32_t r, std::int32_t K) noexcept {
  const __m256i equal = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sigma + r)), tau);
  return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(equal))) & UnitsFrom(r, K);
}

// Every row of a group moves, by zero where its unit does not learn: a
// branch on each unit would be mispredicted about half the time.
template <tRows R, bool Widest>
QUORVAN_INLINE void LearnOf(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t stride = PackedStride(machine.N);
  std::uint8_t* w = machine.Weights.data();
  const std::int8_t* x = input.Values.data();
  const std::int32_t* sigma = machine.Sigma.data();
  const __m256i tau = _mm256_set1_epi32(machine.Tau);
  const tBounds<Widest> bounds(machine.L);
  const __m256i by = _mm256_set1_epi8(static_cast<char>(LearnerStep(rule, machine.Tau)));
  const auto move = [&](std::int32_t at, __m256i mask) {
    Store(w + at, bounds.Move(Load(w + at), _mm256_and_si256(_mm256_sign_epi8(Load(x + at), by), mask)));
  };
  for (std::int32_t r = 0; r < K; r += Group, w += Group * stride, x += Group * stride) {
    const std::uint32_t learning = Learning(sigma, tau, r, K);
    if constexpr (R == tRows::Blocks) {
      for (std::int32_t u = 0; u < Group && r + u < K; ++u) {
        const __m256i mask = LearningMask<tRows::Block>(learning, u);
        for (std::int32_t j = 0; j < stride; j += BlockBytes) {
          move(u * stride + j, mask);
        }
      }
    } else {
      for (std::int32_t q = 0; q < GroupBlocks<R>; ++q) {
        move(q * BlockBytes, LearningMask<R>(learning, q));
      }
    }
  }
}

// |a - b| of the weight bytes of two blocks, summed over each 8-byte quarter.
QUORVAN_INLINE __m256i Apart(__m256i a, __m256i b) noexcept { return _mm256_sad_epu8(a, b); }

QUORVAN_INLINE std::int32_t SumLanes(__m256i sum) noexcept {
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return static_cast<std::int32_t>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
}

QUORVAN_INLINE std::int32_t DistanceOf(const tPackedTPM& first, const tPackedTPM& second) noexcept {
  const std::size_t bytes = first.Weights.size();
  const std::uint8_t* a = first.Weights.data();
  const std::uint8_t* b = second.Weights.data();
  __m256i sum = _mm256_setzero_si256();
  for (std::size_t j = 0; j < bytes; j += BlockBytes) {
    sum = _mm256_add_epi64(sum, Apart(Load(a + j), Load(b + j)));
  }
  return SumLanes(sum);
}

// The steps of a run on short rows (pairs or one block). The outputs are
// kept as a byte of bits per group of units and written to Sigma and Tau
// only when asked; learning and the distance share one pass over the rows.
template <tRows R, bool Widest> class tShortRowSteps {
public:
  tShortRowSteps(tPackedTPM& a, tPackedTPM& b, tPackedInput& input) noexcept
      : a_(a), b_(b), input_(input), K_(input.K), N_(input.N), groups_((input.K + Group - 1) / Group),
        groupBytes_(Group * PackedStride(input.N)), lanes_(LanesOf<R>(input.N)), x_(input.Values.data()),
        wa_(a.Weights.data()), wb_(b.Weights.data()),
        zeroField_(_mm_set1_epi16(static_cast<std::int16_t>(ZeroField(input.N)))), bounds_(a.L),
        positiveA_(static_cast<std::size_t>(groups_)), positiveB_(static_cast<std::size_t>(groups_)) {}

  QUORVAN_INLINE bool Look(const std::uint64_t* bits) noexcept {
    // The bits of units whose output is -1, A's in the low byte and B's in
    // the next, xor-ed over the groups: their parities are the outputs.
    std::uint32_t negatives = 0;
    std::int32_t g = 0;
    for (; g < K_ / Group; ++g) {
      negatives ^= LookAtGroup<true>(bits, g);
    }
    if (g < groups_) {
      negatives ^= LookAtGroup<false>(bits, g);
    }
    tauA_ = 1 - 2 * __builtin_parity(negatives & 0xFFU);
    tauB_ = 1 - 2 * __builtin_parity(negatives >> 8);
    return tauA_ == tauB_;
  }

  // On agreeing steps only, where both outputs are the same Tau.
  QUORVAN_INLINE std::int32_t Learn(tLearningRule rule) noexcept {
    const __m256i by = _mm256_set1_epi8(static_cast<char>(LearnerStep(rule, tauA_)));
    // The units that learn have the output Tau: the positive ones or the others.
    const std::uint32_t flip = tauA_ > 0 ? 0U : 0xFFU;
    __m256i apart = _mm256_setzero_si256();
    for (std::int32_t g = 0; g < groups_; ++g) {
      const std::int32_t offset = g * groupBytes_;
      // Units past K have zero inputs: they move by nothing, learning or not.
      const std::uint32_t learningA = positiveA_[static_cast<std::size_t>(g)] ^ flip;
      const std::uint32_t learningB = positiveB_[static_cast<std::size_t>(g)] ^ flip;
      for (std::int32_t q = 0; q < GroupBlocks<R>; ++q) {
        const std::int32_t at = offset + q * BlockBytes;
        const __m256i step = _mm256_sign_epi8(Load(x_ + at), by);
        const __m256i a = bounds_.Move(Load(wa_ + at), _mm256_and_si256(step, LearningMask<R>(learningA, q)));
        const __m256i b = bounds_.Move(Load(wb_ + at), _mm256_and_si256(step, LearningMask<R>(learningB, q)));
        Store(wa_ + at, a);
        Store(wb_ + at, b);
        apart = _mm256_add_epi64(apart, Apart(a, b));
      }
    }
    return SumLanes(apart);
  }

  std::int32_t Tau() const noexcept { return tauA_; }

  void WriteOutputs() noexcept {
    for (std::int32_t i = 0; i < K_; ++i) {
      const auto g = static_cast<std::size_t>(i / Group);
      const std::int32_t bit = i % Group;
      a_.Sigma[static_cast<std::size_t>(i)] = ((positiveA_[g] >> bit) & 1U) != 0 ? 1 : -1;
      b_.Sigma[static_cast<std::size_t>(i)] = ((positiveB_[g] >> bit) & 1U) != 0 ? 1 : -1;
    }
    a_.Tau = tauA_;
    b_.Tau = tauB_;
  }

private:
  // Expands group g's input blocks and sums both machines' rows against them,
  // a quad of blocks at a time so that the sums in flight fit in registers;
  // returns the bits of the group's units whose output is -1, A's in the
  // low byte and B's in the next. Only the last group may have units past K.
  template <bool Full> QUORVAN_INLINE std::uint32_t LookAtGroup(const std::uint64_t* bits, std::int32_t g) noexcept {
    constexpr std::int32_t unitsPerBlock = R == tRows::Pairs ? 2 : 1;
    const std::int32_t offset = g * groupBytes_;
    const std::int32_t r = g * Group;
    std::int64_t first = std::int64_t{r} * N_; // bit of the block's first input
    __m256i quadsA[2];
    __m256i quadsB[2];
    for (std::int32_t h = 0; h < GroupBlocks<R> / 4; ++h) {
      __m256i a[4];
      __m256i b[4];
      for (std::int32_t q = 0; q < 4; ++q, first += unitsPerBlock * N_) {
        const std::int32_t block = 4 * h + q;
        __m256i used = lanes_.Used;
        std::int64_t at = first;
        if constexpr (!Full) {
          // Blocks of units past K get zeros, from a window inside the bits.
          const std::int32_t present = K_ - (r + block * unitsPerBlock);
          if (present < unitsPerBlock) {
            used = _mm256_and_si256(used, Load(PairMasks[present <= 0 ? 0 : 1]));
          }
          at = present > 0 ? at : 0;
        }
        const __m256i x = _mm256_and_si256(Signs(BitsAt(bits, at), lanes_), used);
        Store(x_ + offset + block * BlockBytes, x);
        a[q] = RowSums(wa_ + offset + block * BlockBytes, x);
        b[q] = RowSums(wb_ + offset + block * BlockBytes, x);
      }
      quadsA[h] = PackQuad(a[0], a[1], a[2], a[3]);
      quadsB[h] = PackQuad(b[0], b[1], b[2], b[3]);
    }
    const std::uint32_t positiveA = Positives(quadsA);
    const std::uint32_t positiveB = Positives(quadsB);
    positiveA_[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(positiveA);
    positiveB_[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(positiveB);
    const std::uint32_t units = Full ? 0xFFU : UnitsFrom(r, K_);
    return (~positiveA & units) | ((~positiveB & units) << 8);
  }

  // The sums of a quad of blocks, four to each 64-bit lane: quarter l of
  // block q in bits 16q to 16q + 15 of lane l. A quarter sums to less than
  // 2^11, a unit to less than 2^13, so fields never carry into each other.
  QUORVAN_INLINE static __m256i PackQuad(__m256i s0, __m256i s1, __m256i s2, __m256i s3) noexcept {
    return _mm256_or_si256(_mm256_or_si256(s0, _mm256_slli_epi64(s1, 16)),
                           _mm256_or_si256(_mm256_slli_epi64(s2, 32), _mm256_slli_epi64(s3, 48)));
  }

  // A bit per unit of the group whose sum is above that of a zero field,
  // from its packed quads, the sums in 16 bits each in unit order.
  QUORVAN_INLINE std::uint32_t Positives(const __m256i (&quads)[2]) const noexcept {
    __m128i sums;
    if constexpr (R == tRows::Pairs) {
      // Lane 0 then holds units 0 2 4 6, lane 2 units 1 3 5 7.
      const __m256i halves = _mm256_add_epi64(quads[0], _mm256_unpackhi_epi64(quads[0], quads[0]));
      sums = _mm_unpacklo_epi16(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    } else {
      // Units 0 to 3 in the first quad, 4 to 7 in the second.
      const __m256i halves =
          _mm256_add_epi64(_mm256_unpacklo_epi64(quads[0], quads[1]), _mm256_unpackhi_epi64(quads[0], quads[1]));
      sums = _mm_add_epi64(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    }
    const __m128i positive = _mm_cmpgt_epi16(sums, zeroField_);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(positive, _mm_setzero_si128())));
  }

  tPackedTPM& a_;
  tPackedTPM& b_;
  const tPackedInput& input_;
  std::int32_t K_;
  std::int32_t N_;
  std::int32_t groups_;
  std::int32_t groupBytes_;
  tLanes lanes_;
  std::int8_t* x_;
  std::uint8_t* wa_;
  std::uint8_t* wb_;
  __m128i zeroField_; // in 16-bit lanes
  tBounds<Widest> bounds_;
  std::vector<std::uint8_t> positiveA_;
  std::vector<std::uint8_t> positiveB_;
  std::int32_t tauA_ = 0;
  std::int32_t tauB_ = 0;
};

// The steps of a run on rows longer than a block, one unit at a time: its
// input blocks are expanded once, stored and summed against both machines'
// rows while they are in registers; on agreeing steps only the rows of the
// units that learn move, and the distance is kept per unit.
template <bool Widest> class tLongRowSteps {
public:
  tLongRowSteps(tPackedTPM& a, tPackedTPM& b, tPackedInput& input) noexcept
      : a_(a), b_(b), K_(input.K), N_(input.N), stride_(PackedStride(input.N)),
        lastBlock_((input.N - 1) / BlockBytes * BlockBytes), zero_(ZeroField(input.N)), lanes_(BlockLanes(input.N)),
        x_(input.Values.data()), wa_(a.Weights.data()), wb_(b.Weights.data()), bounds_(a.L),
        positive_(static_cast<std::size_t>(input.K)), apart_(static_cast<std::size_t>(input.K)) {
    for (std::int32_t i = 0; i < K_; ++i) {
      const std::int64_t at = std::int64_t{i} * stride_;
      __m256i apart = _mm256_setzero_si256();
      for (std::int32_t j = 0; j < stride_; j += BlockBytes) {
        apart = _mm256_add_epi64(apart, Apart(Load(wa_ + at + j), Load(wb_ + at + j)));
      }
      apart_[static_cast<std::size_t>(i)] = SumLanes(apart);
      distance_ += apart_[static_cast<std::size_t>(i)];
    }
  }

  QUORVAN_INLINE bool Look(const std::uint64_t* bits) noexcept {
    std::uint32_t negatives = 0; // parity of A's units of output -1 in bit 0, of B's in bit 1
    for (std::int32_t i = 0; i < K_; ++i) {
      const std::int64_t at = std::int64_t{i} * stride_;
      const std::int64_t first = std::int64_t{i} * N_;
      __m256i sumA = _mm256_setzero_si256();
      __m256i sumB = _mm256_setzero_si256();
      const auto block = [&](std::int32_t j, __m256i used) {
        const __m256i x = _mm256_and_si256(Signs(BitsAt(bits, first + j), lanes_), used);
        Store(x_ + at + j, x);
        sumA = _mm256_add_epi64(sumA, RowSums(wa_ + at + j, x));
        sumB = _mm256_add_epi64(sumB, RowSums(wb_ + at + j, x));
      };
      for (std::int32_t j = 0; j < lastBlock_; j += BlockBytes) {
        block(j, _mm256_set1_epi8(-1));
      }
      block(lastBlock_, lanes_.Used);
      const std::uint32_t positive = static_cast<std::uint32_t>(SumLanes(sumA) > zero_) |
                                     (static_cast<std::uint32_t>(SumLanes(sumB) > zero_) << 1);
      positive_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(positive);
      negatives ^= ~positive & 3U;
    }
    tauA_ = 1 - 2 * static_cast<std::int32_t>(negatives & 1U);
    tauB_ = 1 - 2 * static_cast<std::int32_t>(negatives >> 1);
    return tauA_ == tauB_;
  }

  // On agreeing steps only, where both outputs are the same Tau.
  QUORVAN_INLINE std::int32_t Learn(tLearningRule rule) noexcept {
    const __m256i by = _mm256_set1_epi8(static_cast<char>(LearnerStep(rule, tauA_)));
    // The units that learn have the output Tau: the positive ones or the others.
    const std::uint32_t learns = tauA_ > 0 ? 0U : 3U;
    for (std::int32_t i = 0; i < K_; ++i) {
      const std::uint32_t learning = positive_[static_cast<std::size_t>(i)] ^ learns;
      if (learning == 0) {
        continue;
      }
      const std::int32_t d = learning == 3U   ? MoveRows<true, true>(i, by)
                             : learning == 1U ? MoveRows<true, false>(i, by)
                                              : MoveRows<false, true>(i, by);
      distance_ += d - apart_[static_cast<std::size_t>(i)];
      apart_[static_cast<std::size_t>(i)] = d;
    }
    return distance_;
  }

  std::int32_t Tau() const noexcept { return tauA_; }

  void WriteOutputs() noexcept {
    for (std::int32_t i = 0; i < K_; ++i) {
      a_.Sigma[static_cast<std::size_t>(i)] = (positive_[static_cast<std::size_t>(i)] & 1U) != 0 ? 1 : -1;
      b_.Sigma[static_cast<std::size_t>(i)] = (positive_[static_cast<std::size_t>(i)] & 2U) != 0 ? 1 : -1;
    }
    a_.Tau = tauA_;
    b_.Tau = tauB_;
  }

private:
  // Moves unit i's row in A, in B or in both by the step times its inputs;
  // returns the rows' distance.
  template <bool InA, bool InB> QUORVAN_INLINE std::int32_t MoveRows(std::int32_t i, __m256i by) noexcept {
    const std::int64_t at = std::int64_t{i} * stride_;
    __m256i apart = _mm256_setzero_si256();
    for (std::int32_t j = 0; j < stride_; j += BlockBytes) {
      const __m256i step = _mm256_sign_epi8(Load(x_ + at + j), by);
      __m256i a = Load(wa_ + at + j);
      __m256i b = Load(wb_ + at + j);
      if constexpr (InA) {
        a = bounds_.Move(a, step);
        Store(wa_ + at + j, a);
      }
      if constexpr (InB) {
        b = bounds_.Move(b, step);
        Store(wb_ + at + j, b);
      }
      apart = _mm256_add_epi64(apart, Apart(a, b));
    }
    return SumLanes(apart);
  }

  tPackedTPM& a_;
  tPackedTPM& b_;
  std::int32_t K_;
  std::int32_t N_;
  std::int32_t stride_;
  std::int32_t lastBlock_; // byte offset of a row's last block
  std::int32_t zero_;      // the row sum of a zero field
  tLanes lanes_;
  std::int8_t* x_;
  std::uint8_t* wa_;
  std::uint8_t* wb_;
  tBounds<Widest> bounds_;
  std::vector<std::uint8_t> positive_; // per unit: A's output is +1 in bit 0, B's in bit 1
  std::vector<std::int32_t> apart_;    // distance of each unit's rows
  std::int32_t distance_ = 0;
  std::int32_t tauA_ = 0;
  std::int32_t tauB_ = 0;
};

// The loops of each layout and bound, for the entry points.
struct tVectorOps {
  template <tRows R> QUORVAN_INLINE static void Expand(tPackedInput& input) noexcept { ExpandOf<R>(input); }
  template <tRows R> QUORVAN_INLINE static void Output(tPackedTPM& machine, const tPackedInput& input) noexcept {
    OutputOf<R>(machine, input);
  }
  template <tRows R, bool Widest>
  QUORVAN_INLINE static void Learn(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept {
    LearnOf<R, Widest>(machine, input, rule);
  }
};

using tEntries = tEntryPoints<tVectorOps>;

std::int32_t Distance(const tPackedTPM& first, const tPackedTPM& second) noexcept { return DistanceOf(first, second); }

// The steps of a run for each layout of rows.
template <tRows R, bool Widest>
using tVectorSteps = std::conditional_t<R == tRows::Blocks, tLongRowSteps<Widest>, tShortRowSteps<R, Widest>>;

constexpr tPackedKernels Vector{
    "avx2",           tEntries::Expand,      tEntries::Output,         tEntries::Learn, Distance, tEntries::Outputs,
    tEntries::Learns, quorvan::DrawSignBits, RunByLayout<tVectorSteps>};

} // namespace

} // namespace quorvan::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace quorvan::detail {

// Built for the baseline instruction set: it runs before anything knows
// whether the processor has AVX2.
const tPackedKernels* VectorKernels() noexcept {
  __builtin_cpu_init(); // this may run before the library's own start-up code
  static const bool runs =
      __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("bmi") != 0;
  return runs ? &Vector : nullptr;
}

} // namespace quorvan::detail

#else

namespace quorvan::detail {

const tPackedKernels* VectorKernels() noexcept { return nullptr; }

} // namespace quorvan::detail

#endif
