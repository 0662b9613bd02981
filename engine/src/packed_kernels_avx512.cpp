#include "packed_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>
#include <type_traits>
#include <utility>
#include <vector>

// Everything up to the choice of the kernels at the end is built for
// AVX-512 (F, BW, VL) with BMI2; the standard library's inline functions
// come from the headers above and stay on the baseline instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,bmi,bmi2,popcnt")
#endif

#include "packed_entry_points.h"
#include "packed_steps.h"

#define QUORVAN_INLINE __attribute__((always_inline)) inline

// The rows lie as for the other sets (packed_tpm.h); a register holds 64
// bytes: four rows of 16 bytes, two of 32, or 64 bytes of a longer row,
// whose last register may hold only 32. A run's step on short rows reads
// the sign bits themselves as byte masks: the 64 bits that a register's
// bytes test are one window of the input's bits, spread to their rows'
// bytes by a bit deposit, and +1 or -1 is picked per byte by the mask. The
// bytes that are no input (past N, or rows past K) then hold -1, whose
// byte-sum term against a zero weight (the byte 128) is 127 like a zero
// field's: a unit's row sums to 127 per byte of its row plus its field.
// Weights move by a step of +1, -1 or 0 per byte, clipped to the bounds.

namespace quorvan::detail {

namespace {

constexpr std::int32_t Wide = 64; // bytes in a register
constexpr std::int32_t Group = 8; // units whose sums are finished together

// Rows of one register each, or of several: units per register and
// registers per group of eight units for the short layouts.
template <tRows R> constexpr std::int32_t UnitsPerRegister = R == tRows::Pairs ? 4 : 2;
template <tRows R> constexpr std::int32_t GroupRegisters = Group / UnitsPerRegister<R>;
template <tRows R> constexpr std::int32_t LaneBits = Wide / UnitsPerRegister<R>;

// A bit at the first byte of each unit's lane in a register.
template <tRows R>
constexpr std::uint64_t LaneStarts = R == tRows::Pairs ? 0x0001000100010001ULL : 0x0000000100000001ULL;

QUORVAN_INLINE std::uint64_t LowBits(std::int64_t n) noexcept {
  return _bzhi_u64(~std::uint64_t{0}, static_cast<std::uint32_t>(n < 64 ? n : 64));
}

// The 64 input bits from bit position p on, lowest first, of which the
// first n (1 to 64) are kept. The word after p's holds the rest: there is
// a spare word past the last one.
QUORVAN_INLINE std::uint64_t WindowAt(const std::uint64_t* bits, std::int64_t p, std::int64_t n) noexcept {
  const auto at = static_cast<std::size_t>(p >> 6);
  const auto shift = static_cast<std::uint32_t>(p & 63);
  // The next word's bits shifted in by 64 - shift, in two steps so that neither is by 64.
  const std::uint64_t window = (bits[at] >> shift) | ((bits[at + 1] << 1) << (63 - shift));
  return _bzhi_u64(window, static_cast<std::uint32_t>(n));
}

// The input bytes of one register: Plus marks those that are +1, Used
// those that are inputs at all (+1 or -1 rather than the zeros past a row).
struct tMasks {
  std::uint64_t Plus = 0;
  std::uint64_t Used = 0;
};

// The +1 inputs of register c of a short layout, counted from the first
// unit, for an input of count bits in rows of N.
template <tRows R>
QUORVAN_INLINE std::uint64_t ShortPlus(const std::uint64_t* bits, std::int64_t count, std::int32_t N,
                                       std::uint64_t lanes, std::int32_t c) noexcept {
  const std::int64_t first = std::int64_t{c} * UnitsPerRegister<R> * N;
  const std::int64_t left = count - first;
  if (left <= 0) {
    return 0;
  }
  return _pdep_u64(WindowAt(bits, first, left < UnitsPerRegister<R> * N ? left : UnitsPerRegister<R> * N), lanes);
}

// The bytes of each lane of a short layout that hold inputs.
template <tRows R> QUORVAN_INLINE std::uint64_t ShortLanes(std::int32_t N) noexcept {
  return LowBits(N) * LaneStarts<R>;
}

// The inputs of register c of a short layout.
template <tRows R> QUORVAN_INLINE std::uint64_t ShortUsed(std::int64_t count, std::int32_t N, std::int32_t c) noexcept {
  const std::int64_t left = count - std::int64_t{c} * UnitsPerRegister<R> * N;
  return left <= 0
             ? 0
             : _pdep_u64(LowBits(left < UnitsPerRegister<R> * N ? left : UnitsPerRegister<R> * N), ShortLanes<R>(N));
}

// Every byte of the lanes of the units whose bits are set (the register's first unit lowest).
template <tRows R> QUORVAN_INLINE std::uint64_t UnitLanes(std::uint32_t units) noexcept {
  return _pdep_u64(units, LaneStarts<R>) * LowBits(LaneBits<R>);
}

// The masks of the register at byte j of the row of unit i of a long layout.
QUORVAN_INLINE tMasks LongMasks(const std::uint64_t* bits, std::int32_t N, std::int32_t i, std::int32_t j) noexcept {
  const std::int64_t n = N - j < Wide ? N - j : Wide;
  return {WindowAt(bits, std::int64_t{i} * N + j, n), LowBits(n)};
}

// +1 where plus is set, -1 elsewhere.
QUORVAN_INLINE __m512i Signs(std::uint64_t plus) noexcept {
  return _mm512_mask_blend_epi8(plus, _mm512_set1_epi8(-1), _mm512_set1_epi8(1));
}

// The input bytes as the rows of Values hold them: zero where no input.
QUORVAN_INLINE __m512i Values(tMasks masks) noexcept { return _mm512_maskz_mov_epi8(masks.Used, Signs(masks.Plus)); }

QUORVAN_INLINE __m512i Load(const void* p) noexcept { return _mm512_loadu_epi8(p); }
QUORVAN_INLINE void Store(void* p, __m512i v) noexcept { _mm512_storeu_si512(p, v); }

// The last register of a long row: 64 bytes, or the 32 that are left.
QUORVAN_INLINE __m512i LoadPart(const void* p, __mmask64 part) noexcept { return _mm512_maskz_loadu_epi8(part, p); }
QUORVAN_INLINE void StorePart(void* p, __mmask64 part, __m512i v) noexcept { _mm512_mask_storeu_epi8(p, part, v); }

// The sums of |w - x| over each 8-byte quarter of a register, in its 64-bit lanes.
QUORVAN_INLINE __m512i RowSums(__m512i w, __m512i x) noexcept { return _mm512_sad_epu8(w, x); }

// The sum of the eight 64-bit lanes. The library's reduction and
// conversions use undefined registers, which GCC 12 warns of as uninitialised.
QUORVAN_INLINE std::int64_t SumLanes(__m512i sum) noexcept {
  const __m256i half =
      _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, sum, 0), _mm512_maskz_extracti64x4_epi64(0xF, sum, 1));
  const __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  return _mm_cvtsi128_si64(quarter) + _mm_extract_epi64(quarter, 1);
}

// Adds the lanes of a and b in pairs: [a0 + a1, a2 + a3, a4 + a5, a6 + a7, b0 + b1, ...].
QUORVAN_INLINE __m512i AddPairs(__m512i a, __m512i b) noexcept {
  const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  return _mm512_add_epi64(_mm512_permutex2var_epi64(a, even, b), _mm512_permutex2var_epi64(a, odd, b));
}

// The row sums of the eight units of a group, in unit order, from the
// quarter sums of its registers.
template <tRows R> QUORVAN_INLINE __m512i GroupSums(const __m512i (&s)[GroupRegisters<R>]) noexcept {
  if constexpr (R == tRows::Pairs) {
    return AddPairs(s[0], s[1]);
  } else {
    return AddPairs(AddPairs(s[0], s[1]), AddPairs(s[2], s[3]));
  }
}

// The AVX2 set's bounds in 64-byte registers: a step of +1, -1 or 0 per
// byte, clipped; weights bounded by 127 move in the signed view of the
// bytes, saturating, as 255 + 1 would wrap.
template <bool Widest> struct tBounds {
  __m512i Low;
  __m512i High;
  explicit tBounds(std::int32_t L) noexcept
      : Low(_mm512_set1_epi8(static_cast<char>(PackedWeight(-L)))),
        High(_mm512_set1_epi8(static_cast<char>(PackedWeight(L)))) {}
  QUORVAN_INLINE __m512i Move(__m512i w, __m512i step) const noexcept {
    if constexpr (Widest) {
      const __m512i sign = _mm512_set1_epi8(-128);
      const __m512i moved = _mm512_adds_epi8(_mm512_xor_si512(w, sign), step);
      return _mm512_xor_si512(_mm512_max_epi8(moved, _mm512_set1_epi8(-127)), sign);
    } else {
      return _mm512_max_epu8(_mm512_min_epu8(_mm512_add_epi8(w, step), High), Low);
    }
  }
};

// The rule's step times the input: +1 and -1 swapped where the rule's step is -1.
struct tStep {
  __m512i Plus;  // the step of a +1 input
  __m512i Minus; // of a -1 input
  explicit tStep(std::int32_t by) noexcept
      : Plus(_mm512_set1_epi8(static_cast<char>(by))), Minus(_mm512_set1_epi8(static_cast<char>(-by))) {}
  // The steps of the bytes of a register's masks, 0 where no input.
  QUORVAN_INLINE __m512i Of(std::uint64_t plus, std::uint64_t used) const noexcept {
    return _mm512_maskz_mov_epi8(used, _mm512_mask_blend_epi8(plus, Minus, Plus));
  }
  // The steps of input bytes x (+1, -1 or 0), kept in the bytes of lanes:
  // x, or x with its sign flipped (x ^ -1) - -1 where the rule's step is -1.
  QUORVAN_INLINE __m512i Of(__m512i x, std::uint64_t lanes) const noexcept {
    const __m512i flip = _mm512_min_epi8(Plus, _mm512_setzero_si512());
    return _mm512_maskz_mov_epi8(lanes, _mm512_sub_epi8(_mm512_xor_si512(x, flip), flip));
  }
};

// Bits of the units of the group from unit r on that exist.
constexpr std::uint32_t UnitsFrom(std::int32_t r, std::int32_t K) noexcept {
  return K - r >= Group ? 0xFFU : (1U << (K - r)) - 1;
}

// The row sum of a unit whose field is 0, against the rows of Values (zeros past N).
constexpr std::int32_t ZeroField(std::int32_t N) noexcept { return 127 * N + 128 * (PackedStride(N) - N); }

// Writes the fields and outputs of the eight units of a group from their
// row sums; returns a bit per unit whose output is +1.
QUORVAN_INLINE std::uint32_t Finish(__m512i sums, std::int64_t zero, std::int32_t* field,
                                    std::int32_t* sigma) noexcept {
  const __m512i fields = _mm512_sub_epi64(sums, _mm512_set1_epi64(zero));
  const __mmask8 positive = _mm512_cmpgt_epi64_mask(fields, _mm512_setzero_si512());
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(field), _mm512_maskz_cvtepi64_epi32(0xFF, fields));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sigma),
                      _mm256_mask_blend_epi32(positive, _mm256_set1_epi32(-1), _mm256_set1_epi32(1)));
  return positive;
}

// The number of whole registers of a long row, and the mask of its last
// one's bytes when it holds only 32.
struct tLongRow {
  std::int32_t Whole;
  __mmask64 Part;
  explicit tLongRow(std::int32_t N) noexcept
      : Whole(PackedStride(N) / Wide), Part(PackedStride(N) % Wide != 0 ? LowBits(Wide / 2) : 0) {}
};

template <tRows R> QUORVAN_INLINE void ExpandOf(const std::uint64_t* bits, tPackedInput& input) noexcept {
  const std::int32_t K = input.K;
  const std::int32_t N = input.N;
  const std::int64_t count = std::int64_t{K} * N;
  std::int8_t* x = input.Values.data();
  if constexpr (R == tRows::Blocks) {
    const tLongRow row(N);
    for (std::int32_t i = 0; i < K; ++i, x += PackedStride(N)) {
      std::int32_t j = 0;
      for (; j < row.Whole * Wide; j += Wide) {
        Store(x + j, Values(LongMasks(bits, N, i, j)));
      }
      if (row.Part != 0) {
        StorePart(x + j, row.Part, Values(LongMasks(bits, N, i, j)));
      }
    }
  } else {
    const std::uint64_t lanes = ShortLanes<R>(N);
    const auto registers = static_cast<std::int32_t>(input.Values.size() / Wide);
    for (std::int32_t c = 0; c < registers; ++c) {
      Store(x + c * Wide, Values({ShortPlus<R>(bits, count, N, lanes, c), ShortUsed<R>(count, N, c)}));
    }
  }
}

template <tRows R> QUORVAN_INLINE void OutputOf(tPackedTPM& machine, const tPackedInput& input) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t stride = PackedStride(machine.N);
  const std::uint8_t* w = machine.Weights.data();
  const std::int8_t* x = input.Values.data();
  std::int32_t* field = machine.Field.data();
  std::int32_t* sigma = machine.Sigma.data();
  const std::int64_t zero = ZeroField(machine.N);
  std::uint32_t negatives = 0; // a bit per unit of a group, xor-ed over the groups
  for (std::int32_t r = 0; r < K; r += Group, w += Group * stride, x += Group * stride) {
    __m512i sums;
    if constexpr (R == tRows::Blocks) {
      // Long rows past K are not summed: they get the sums of a zero field.
      // Each unit's sum goes into its lane from a register, as a load of
      // sums stored a lane at a time would wait for the stores.
      const tLongRow row(machine.N);
      sums = _mm512_set1_epi64(zero);
      for (std::int32_t u = 0; u < Group && r + u < K; ++u) {
        const std::int32_t at = u * stride;
        __m512i sum = _mm512_setzero_si512();
        std::int32_t j = 0;
        for (; j < row.Whole * Wide; j += Wide) {
          sum = _mm512_add_epi64(sum, RowSums(Load(w + at + j), Load(x + at + j)));
        }
        if (row.Part != 0) {
          sum = _mm512_add_epi64(sum, RowSums(LoadPart(w + at + j, row.Part), LoadPart(x + at + j, row.Part)));
        }
        sums = _mm512_mask_set1_epi64(sums, static_cast<__mmask8>(1U << u), SumLanes(sum));
      }
    } else {
      __m512i s[GroupRegisters<R>];
      for (std::int32_t q = 0; q < GroupRegisters<R>; ++q) {
        s[q] = RowSums(Load(w + q * Wide), Load(x + q * Wide));
      }
      sums = GroupSums<R>(s);
    }
    negatives ^= ~Finish(sums, zero, field + r, sigma + r) & UnitsFrom(r, K);
  }
  machine.Tau = 1 - 2 * __builtin_parity(negatives);
}

// Bits of the units of the group at r whose output equals tau.
QUORVAN_INLINE std::uint32_t Learning(const std::int32_t* sigma, std::int32_t tau, std::int32_t r,
                                      std::int32_t K) noexcept {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sigma + r));
  return _mm256_cmpeq_epi32_mask(s, _mm256_set1_epi32(tau)) & UnitsFrom(r, K);
}

// Rows of units that do not learn are left alone when long; short rows all
// move, by nothing where their unit does not learn, as a branch per unit
// would cost more than the few bytes.
template <tRows R, bool Widest>
QUORVAN_INLINE void LearnOf(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t stride = PackedStride(machine.N);
  std::uint8_t* w = machine.Weights.data();
  const std::int8_t* x = input.Values.data();
  const std::int32_t* sigma = machine.Sigma.data();
  const tBounds<Widest> bounds(machine.L);
  const tStep step(LearnerStep(rule, machine.Tau));
  const auto move = [&](std::int32_t at, std::uint64_t lanes) {
    Store(w + at, bounds.Move(Load(w + at), step.Of(Load(x + at), lanes)));
  };
  for (std::int32_t r = 0; r < K; r += Group, w += Group * stride, x += Group * stride) {
    const std::uint32_t learning = Learning(sigma, machine.Tau, r, K);
    if constexpr (R == tRows::Blocks) {
      const tLongRow row(machine.N);
      for (std::uint32_t units = learning; units != 0; units &= units - 1) {
        const std::int32_t at = static_cast<std::int32_t>(__builtin_ctz(units)) * stride;
        std::int32_t j = 0;
        for (; j < row.Whole * Wide; j += Wide) {
          move(at + j, ~std::uint64_t{0});
        }
        if (row.Part != 0) {
          // The bytes past the part are the next row's: they keep their values.
          StorePart(w + at + j, row.Part,
                    bounds.Move(LoadPart(w + at + j, row.Part), step.Of(LoadPart(x + at + j, row.Part), row.Part)));
        }
      }
    } else {
      for (std::int32_t q = 0; q < GroupRegisters<R>; ++q) {
        move(q * Wide, UnitLanes<R>(learning >> (q * UnitsPerRegister<R>)));
      }
    }
  }
}

// |a - b| summed over the bytes of two rows of bytes bytes, a multiple of 32.
QUORVAN_INLINE std::int32_t BytesApart(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) noexcept {
  __m512i sum = _mm512_setzero_si512();
  std::size_t j = 0;
  for (; j + Wide <= bytes; j += Wide) {
    sum = _mm512_add_epi64(sum, _mm512_sad_epu8(Load(a + j), Load(b + j)));
  }
  if (j < bytes) {
    const __mmask64 part = LowBits(static_cast<std::int64_t>(bytes - j));
    sum = _mm512_add_epi64(sum, _mm512_sad_epu8(LoadPart(a + j, part), LoadPart(b + j, part)));
  }
  return static_cast<std::int32_t>(SumLanes(sum));
}

// The generator's output for a state whose second word is s1:
// rotl(s1 * 5, 7) * 9, in each 64-bit lane. The masked forms, as GCC 12
// warns of the plain ones' undefined registers.
QUORVAN_INLINE __m512i Scrambled(__m512i s1) noexcept {
  const __m512i times5 = _mm512_add_epi64(s1, _mm512_maskz_slli_epi64(0xFF, s1, 2));
  const __m512i rotated = _mm512_maskz_rol_epi64(0xFF, times5, 7);
  return _mm512_add_epi64(rotated, _mm512_maskz_slli_epi64(0xFF, rotated, 3));
}

// Fewer words than this are drawn as DrawSignBits draws them.
constexpr std::int32_t WideDrawsFrom = 8;

// DrawSignBits, the same words and the same state after them, with the
// generator's output worked eight words at a time: the chain of states runs
// alone in general registers, keeping each state's second word, and the
// scrambling of those and the joining of each fresh word to the bits held
// before it take 512-bit registers. The last part word, and draws of few
// words, are DrawSignBits' own.
void DrawSignBitsWide(tRandomState& state, std::uint64_t* out, std::int32_t count) noexcept {
  const std::int32_t words = count / 64;
  if (words < WideDrawsFrom) {
    DrawSignBits(state, out, count);
    return;
  }
  tRandomState local = state;
  auto [s0, s1, s2, s3] = local.S;
  const auto held = static_cast<std::uint64_t>(local.BitCount);
  const __m128i up = _mm_cvtsi64_si128(static_cast<long long>(held));
  const __m128i down = _mm_cvtsi64_si128(static_cast<long long>(64 - held)); // 64 gives zero
  // The word before the first: its top held bits are the bits held.
  std::uint64_t previous = held == 0 ? 0 : local.Bits << (64 - held);
  for (std::int32_t w = 0; w < words; w += 8) {
    const std::int32_t n = words - w < 8 ? words - w : 8;
    // Each second word goes into its lane from a register, as a load of
    // words stored one at a time would wait for the stores.
    __m512i seconds = _mm512_setzero_si512();
    std::uint64_t lastSecond = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      seconds = _mm512_mask_set1_epi64(seconds, static_cast<__mmask8>(1U << k), static_cast<long long>(s1));
      lastSecond = s1;
      const std::uint64_t t = s1 << 17;
      s2 ^= s0;
      s3 ^= s1;
      s1 ^= s2;
      s0 ^= s3;
      s2 ^= t;
      s3 = (s3 << 45) | (s3 >> 19);
    }
    const auto lanes = static_cast<__mmask8>((1U << n) - 1);
    const __m512i fresh = Scrambled(seconds);
    // Each word's lane beside the word before it.
    const __m512i before =
        _mm512_maskz_alignr_epi64(0xFF, fresh, _mm512_set1_epi64(static_cast<long long>(previous)), 7);
    _mm512_mask_storeu_epi64(
        out + w, lanes,
        _mm512_or_si512(_mm512_maskz_sll_epi64(0xFF, fresh, up), _mm512_maskz_srl_epi64(0xFF, before, down)));
    const std::uint64_t last = lastSecond * 5;
    previous = ((last << 7) | (last >> 57)) * 9;
  }
  local.S = {s0, s1, s2, s3};
  local.Bits = held == 0 ? 0 : previous >> (64 - held);
  DrawSignBits(local, out + words, count - words * 64);
  state = local;
}

// The steps of a run on short rows (pairs or one block). Look reads the
// step's sign bits as a mask per register of the rows, keeps them, and sums
// both machines' rows against them in one pass, keeping the outputs as a
// byte of bits per group of units; Learn moves both machines' rows by the
// same masks, sums their distance and writes the input's rows for whoever
// hears of the step. Sigma and Tau are written only when asked.
template <tRows R, bool Widest> class tWideSteps {
public:
  tWideSteps(tPackedTPM& a, tPackedTPM& b, tPackedInput& input) noexcept
      : a_(a), b_(b), input_(input), K_(input.K), N_(input.N), count_(std::int64_t{input.K} * input.N),
        groups_((input.K + Group - 1) / Group), stride_(PackedStride(input.N)),
        registers_(static_cast<std::int32_t>(input.Values.size() / Wide)), wa_(a.Weights.data()), wb_(b.Weights.data()),
        zero_(127 * std::int64_t{PackedStride(input.N)}), bounds_(a.L), positiveA_(static_cast<std::size_t>(groups_)),
        positiveB_(static_cast<std::size_t>(groups_)), plus_(static_cast<std::size_t>(registers_)) {
    for (std::int32_t c = 0; c < registers_; ++c) {
      used_.push_back(ShortUsed<R>(count_, N_, c));
    }
  }

  QUORVAN_INLINE bool Look(const std::uint64_t* bits) noexcept {
    looked_ = true;
    std::uint32_t negatives = 0; // A's units of output -1 in the low byte, B's in the next
    const __m512i zero = _mm512_set1_epi64(zero_);
    for (std::int32_t g = 0; g < groups_; ++g) {
      const auto [sumsA, sumsB] = GroupLook(bits, g);
      const std::uint32_t units = UnitsFrom(g * Group, K_);
      const std::uint32_t positiveA = _mm512_cmpgt_epi64_mask(sumsA, zero);
      const std::uint32_t positiveB = _mm512_cmpgt_epi64_mask(sumsB, zero);
      positiveA_[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(positiveA);
      positiveB_[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(positiveB);
      negatives ^= (~positiveA & units) | ((~positiveB & units) << 8);
    }
    tauA_ = 1 - 2 * __builtin_parity(negatives & 0xFFU);
    tauB_ = 1 - 2 * __builtin_parity(negatives >> 8);
    return tauA_ == tauB_;
  }

  // On agreeing steps only, where both outputs are the same Tau.
  QUORVAN_INLINE std::int32_t Learn(tLearningRule rule) noexcept {
    const tStep step(LearnerStep(rule, tauA_));
    // The units that learn have the output Tau: the positive ones or the others.
    const std::uint32_t flip = tauA_ > 0 ? 0U : 0xFFU;
    std::int32_t distance = 0;
    for (std::int32_t g = 0; g < groups_; ++g) {
      const std::uint32_t units = UnitsFrom(g * Group, K_);
      const std::uint32_t learningA = (positiveA_[static_cast<std::size_t>(g)] ^ flip) & units;
      const std::uint32_t learningB = (positiveB_[static_cast<std::size_t>(g)] ^ flip) & units;
      distance += ShortLearn(g, learningA, learningB, step);
    }
    return distance;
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
    if (looked_) {
      WriteValues();
    }
  }

private:
  struct tSums {
    __m512i A;
    __m512i B;
  };

  // The row sums of group g's eight units in both machines, in unit order;
  // keeps the masks of the group's registers.
  QUORVAN_INLINE tSums GroupLook(const std::uint64_t* bits, std::int32_t g) noexcept {
    const std::uint64_t lanes = ShortLanes<R>(N_);
    const std::int32_t offset = g * Group * stride_;
    __m512i a[GroupRegisters<R>];
    __m512i b[GroupRegisters<R>];
    for (std::int32_t q = 0; q < GroupRegisters<R>; ++q) {
      const std::int32_t c = g * GroupRegisters<R> + q;
      const std::uint64_t plus = ShortPlus<R>(bits, count_, N_, lanes, c);
      plus_[static_cast<std::size_t>(c)] = plus;
      const __m512i x = Signs(plus);
      a[q] = RowSums(Load(wa_ + offset + q * Wide), x);
      b[q] = RowSums(Load(wb_ + offset + q * Wide), x);
    }
    return {GroupSums<R>(a), GroupSums<R>(b)};
  }

  // Moves the rows of group g in both machines and writes its input bytes;
  // returns the group's distance.
  QUORVAN_INLINE std::int32_t ShortLearn(std::int32_t g, std::uint32_t learningA, std::uint32_t learningB,
                                         const tStep& step) noexcept {
    const std::int32_t offset = g * Group * stride_;
    __m512i apart = _mm512_setzero_si512();
    for (std::int32_t q = 0; q < GroupRegisters<R>; ++q) {
      const std::int32_t c = g * GroupRegisters<R> + q;
      const tMasks masks{plus_[static_cast<std::size_t>(c)], used_[static_cast<std::size_t>(c)]};
      const __m512i steps = step.Of(masks.Plus, masks.Used);
      const std::int32_t shift = q * UnitsPerRegister<R>;
      const std::int32_t at = offset + q * Wide;
      const __m512i a = bounds_.Move(Load(wa_ + at), _mm512_maskz_mov_epi8(UnitLanes<R>(learningA >> shift), steps));
      const __m512i b = bounds_.Move(Load(wb_ + at), _mm512_maskz_mov_epi8(UnitLanes<R>(learningB >> shift), steps));
      Store(wa_ + at, a);
      Store(wb_ + at, b);
      Store(input_.Values.data() + at, Values(masks));
      apart = _mm512_add_epi64(apart, _mm512_sad_epu8(a, b));
    }
    return static_cast<std::int32_t>(SumLanes(apart));
  }

  // The rows of the input's Values from the masks of the step looked at.
  QUORVAN_INLINE void WriteValues() noexcept {
    std::int8_t* x = input_.Values.data();
    for (std::int32_t c = 0; c < registers_; ++c) {
      Store(x + c * Wide, Values({plus_[static_cast<std::size_t>(c)], used_[static_cast<std::size_t>(c)]}));
    }
  }

  tPackedTPM& a_;
  tPackedTPM& b_;
  tPackedInput& input_;
  std::int32_t K_;
  std::int32_t N_;
  std::int64_t count_;
  std::int32_t groups_;
  std::int32_t stride_;
  std::int32_t registers_; // of all the rows
  std::uint8_t* wa_;
  std::uint8_t* wb_;
  std::int64_t zero_; // the row sum of a zero field against the step's masks
  tBounds<Widest> bounds_;
  std::vector<std::uint8_t> positiveA_;
  std::vector<std::uint8_t> positiveB_;
  std::vector<std::uint64_t> plus_; // the +1 inputs of each register of the rows, on the step looked at
  std::vector<std::uint64_t> used_; // the inputs of each register of the rows
  bool looked_ = false;
  std::int32_t tauA_ = 0;
  std::int32_t tauB_ = 0;
};

// The steps of a run on rows longer than a block, a unit at a time. Look
// takes each register's 64 input bits as a mask (the bits past N cleared),
// keeps it, and sums both machines' rows against the +1 and -1 it picks,
// writing the input's rows for whoever hears of the step; Learn moves only
// the rows of the units that learn, by the kept masks, and keeps the
// distance of A and B unit by unit, so that rows that did not move are not
// read again.
template <bool Widest> class tWideLongSteps {
public:
  tWideLongSteps(tPackedTPM& a, tPackedTPM& b, tPackedInput& input) noexcept
      : a_(a), b_(b), K_(input.K), N_(input.N), stride_(PackedStride(input.N)), row_(input.N), full_(input.N / Wide),
        registers_(row_.Whole + (row_.Part != 0 ? 1 : 0)), rowMasks_((registers_ + 7) / 8 * 8),
        zero_(127 * std::int64_t{PackedStride(input.N)}), x_(input.Values.data()), wa_(a.Weights.data()),
        wb_(b.Weights.data()), bounds_(a.L), used_(static_cast<std::size_t>(rowMasks_)),
        plus_(static_cast<std::size_t>(input.K) * static_cast<std::size_t>(rowMasks_)),
        positive_(static_cast<std::size_t>(input.K)), apart_(static_cast<std::size_t>(input.K)) {
    for (std::int32_t c = 0; c < registers_; ++c) {
      used_[static_cast<std::size_t>(c)] = LowBits(N_ - c * Wide);
    }
    for (std::int32_t i = 0; i < K_; ++i) {
      const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(stride_);
      apart_[static_cast<std::size_t>(i)] = BytesApart(wa_ + at, wb_ + at, static_cast<std::size_t>(stride_));
      distance_ += apart_[static_cast<std::size_t>(i)];
    }
  }

  // Long rows draw many words a step.
  static void Draw(tRandomState& random, std::uint64_t* out, std::int32_t count) noexcept {
    DrawSignBitsWide(random, out, count);
  }

  QUORVAN_INLINE bool Look(const std::uint64_t* bits) noexcept {
    std::uint32_t negatives = 0; // parity of A's units of output -1 in bit 0, of B's in bit 1
    for (std::int32_t i = 0; i < K_; ++i) {
      const std::uint32_t positive = LookAtUnit(bits, i);
      positive_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(positive);
      negatives ^= ~positive & 3U;
    }
    tauA_ = 1 - 2 * static_cast<std::int32_t>(negatives & 1U);
    tauB_ = 1 - 2 * static_cast<std::int32_t>(negatives >> 1);
    return tauA_ == tauB_;
  }

  // On agreeing steps only, where both outputs are the same Tau.
  QUORVAN_INLINE std::int32_t Learn(tLearningRule rule) noexcept {
    const tStep step(LearnerStep(rule, tauA_));
    // The units that learn have the output Tau: the positive ones or the others.
    const std::uint32_t learns = tauA_ > 0 ? 0U : 3U;
    for (std::int32_t i = 0; i < K_; ++i) {
      const std::uint32_t learning = positive_[static_cast<std::size_t>(i)] ^ learns;
      if (learning == 0) {
        continue;
      }
      const std::int32_t d = learning == 3U   ? MoveRows<true, true>(i, step)
                             : learning == 1U ? MoveRows<true, false>(i, step)
                                              : MoveRows<false, true>(i, step);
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
  // The masks of unit i's registers, eight at a time: each register's 64
  // bits from its first input on, those past N cleared. Word c of the row's
  // words shifted down and word c + 1 up, where a shift by 64 gives zero.
  QUORVAN_INLINE void Windows(const std::uint64_t* bits, std::int32_t i, std::uint64_t* plus) noexcept {
    const std::int64_t first = std::int64_t{i} * N_;
    const std::uint64_t* word = bits + (first >> 6);
    const __m512i down = _mm512_set1_epi64(first & 63);
    const __m512i up = _mm512_set1_epi64(64 - (first & 63));
    for (std::int32_t c = 0; c < registers_; c += 8) {
      // The words of registers past the row's are not read: they may lie past the bits.
      const auto words = static_cast<__mmask8>(registers_ - c >= 8 ? 0xFFU : (1U << (registers_ - c)) - 1);
      const __m512i low = _mm512_maskz_loadu_epi64(words, word + c);
      const __m512i high = _mm512_maskz_loadu_epi64(words, word + c + 1);
      // The masked shifts: GCC 12 warns of the plain ones' undefined registers.
      const __m512i window =
          _mm512_or_si512(_mm512_maskz_srlv_epi64(0xFF, low, down), _mm512_maskz_sllv_epi64(0xFF, high, up));
      _mm512_storeu_si512(plus + c, _mm512_and_si512(window, _mm512_loadu_si512(used_.data() + c)));
    }
  }

  // Unit i's masks from the bits, its input row written and both rows summed
  // against it; returns whether A's field is positive in bit 0, B's in bit 1.
  // The bytes past N pick -1 from their clear bits, whose term against a
  // zero weight is 127 like a zero field's, and the 32 bytes past the half
  // register a row may end with are cleared in both: a row sums to zero_
  // plus its field.
  QUORVAN_INLINE std::uint32_t LookAtUnit(const std::uint64_t* bits, std::int32_t i) noexcept {
    const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(stride_);
    std::uint64_t* plus = plus_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(rowMasks_);
    Windows(bits, i, plus);
    __m512i sumA = _mm512_setzero_si512();
    __m512i sumB = _mm512_setzero_si512();
    std::int32_t c = 0;
    for (; c < full_; ++c) {
      const std::size_t j = at + static_cast<std::size_t>(c) * Wide;
      const __m512i x = Signs(plus[c]);
      Store(x_ + j, x);
      sumA = _mm512_add_epi64(sumA, RowSums(Load(wa_ + j), x));
      sumB = _mm512_add_epi64(sumB, RowSums(Load(wb_ + j), x));
    }
    // The last registers: inputs only in part of them, and perhaps a half.
    for (; c < registers_; ++c) {
      const std::size_t j = at + static_cast<std::size_t>(c) * Wide;
      const __mmask64 part = c < row_.Whole ? ~__mmask64{0} : row_.Part;
      const __m512i x = _mm512_maskz_mov_epi8(part, Signs(plus[c]));
      StorePart(x_ + j, part, _mm512_maskz_mov_epi8(used_[static_cast<std::size_t>(c)], x));
      sumA = _mm512_add_epi64(sumA, RowSums(LoadPart(wa_ + j, part), x));
      sumB = _mm512_add_epi64(sumB, RowSums(LoadPart(wb_ + j, part), x));
    }
    return static_cast<std::uint32_t>(SumLanes(sumA) > zero_) |
           (static_cast<std::uint32_t>(SumLanes(sumB) > zero_) << 1);
  }

  // Moves unit i's row in A, in B or in both by the step times its inputs;
  // returns the rows' distance.
  template <bool InA, bool InB> QUORVAN_INLINE std::int32_t MoveRows(std::int32_t i, const tStep& step) noexcept {
    const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(stride_);
    const std::uint64_t* plus = plus_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(rowMasks_);
    __m512i apart = _mm512_setzero_si512();
    std::int32_t c = 0;
    for (; c < full_; ++c) {
      const std::size_t j = at + static_cast<std::size_t>(c) * Wide;
      const __m512i steps = step.Of(plus[c], ~std::uint64_t{0});
      __m512i a = Load(wa_ + j);
      __m512i b = Load(wb_ + j);
      if constexpr (InA) {
        a = bounds_.Move(a, steps);
        Store(wa_ + j, a);
      }
      if constexpr (InB) {
        b = bounds_.Move(b, steps);
        Store(wb_ + j, b);
      }
      apart = _mm512_add_epi64(apart, _mm512_sad_epu8(a, b));
    }
    for (; c < registers_; ++c) {
      const std::size_t j = at + static_cast<std::size_t>(c) * Wide;
      // The bytes past a half register are the next row's: they keep their
      // values, and the bounds' moves of the zeros loaded there are cleared.
      const __mmask64 part = c < row_.Whole ? ~__mmask64{0} : row_.Part;
      const __m512i steps = step.Of(plus[c], used_[static_cast<std::size_t>(c)]);
      __m512i a = LoadPart(wa_ + j, part);
      __m512i b = LoadPart(wb_ + j, part);
      if constexpr (InA) {
        a = _mm512_maskz_mov_epi8(part, bounds_.Move(a, steps));
        StorePart(wa_ + j, part, a);
      }
      if constexpr (InB) {
        b = _mm512_maskz_mov_epi8(part, bounds_.Move(b, steps));
        StorePart(wb_ + j, part, b);
      }
      apart = _mm512_add_epi64(apart, _mm512_sad_epu8(a, b));
    }
    return static_cast<std::int32_t>(SumLanes(apart));
  }

  tPackedTPM& a_;
  tPackedTPM& b_;
  std::int32_t K_;
  std::int32_t N_;
  std::int32_t stride_;
  tLongRow row_;
  std::int32_t full_;      // registers of a row whose 64 bytes are all inputs
  std::int32_t registers_; // of a row: its whole ones and a half one
  std::int32_t rowMasks_;  // masks kept per row: registers_ rounded up to eight
  std::int64_t zero_;      // the row sum of a zero field against the step's masks
  std::int8_t* x_;
  std::uint8_t* wa_;
  std::uint8_t* wb_;
  tBounds<Widest> bounds_;
  std::vector<std::uint64_t> used_;    // the inputs of each register of a row
  std::vector<std::uint64_t> plus_;    // the +1 inputs of each register of each row, on the step looked at
  std::vector<std::uint8_t> positive_; // per unit: A's output is +1 in bit 0, B's in bit 1
  std::vector<std::int32_t> apart_;    // distance of each unit's rows
  std::int32_t distance_ = 0;
  std::int32_t tauA_ = 0;
  std::int32_t tauB_ = 0;
};

// The steps of a run for each layout of rows.
template <tRows R, bool Widest>
using tWideRunSteps = std::conditional_t<R == tRows::Blocks, tWideLongSteps<Widest>, tWideSteps<R, Widest>>;

// The loops of each layout and bound, for the entry points.
struct tWideOps {
  template <tRows R> QUORVAN_INLINE static void Expand(tPackedInput& input) noexcept {
    ExpandOf<R>(input.Bits.data(), input);
  }
  template <tRows R> QUORVAN_INLINE static void Output(tPackedTPM& machine, const tPackedInput& input) noexcept {
    OutputOf<R>(machine, input);
  }
  template <tRows R, bool Widest>
  QUORVAN_INLINE static void Learn(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept {
    LearnOf<R, Widest>(machine, input, rule);
  }
};

using tEntries = tEntryPoints<tWideOps>;

std::int32_t Distance(const tPackedTPM& first, const tPackedTPM& second) noexcept {
  return BytesApart(first.Weights.data(), second.Weights.data(), first.Weights.size());
}

// Rows of fewer than four registers step faster with the AVX2 set's steps,
// whose expansion of the inputs costs less than a row's masks do here.
constexpr std::int32_t WideRowsFrom = 4 * Wide;

std::int64_t Run(tPackedTPM& a, tPackedTPM& b, tPackedInput& input, tRandomState& random, tLearningRule rule,
                 std::int64_t maxSteps, tInputSource* source, bool outputsWhenShown, std::int32_t& distance,
                 tAgreeingSteps& shown) {
  const auto run = RowsOf(input.N) == tRows::Blocks && input.N < WideRowsFrom && VectorKernels() != nullptr
                       ? VectorKernels()->Run
                       : RunByLayout<tWideRunSteps>;
  return run(a, b, input, random, rule, maxSteps, source, outputsWhenShown, distance, shown);
}

constexpr tPackedKernels Wide512{"avx512",         tEntries::Expand, tEntries::Output,
                                 tEntries::Learn,  Distance,         tEntries::Outputs,
                                 tEntries::Learns, DrawSignBitsWide, Run};

} // namespace

} // namespace quorvan::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace quorvan::detail {

// Built for the baseline instruction set: it runs before anything knows
// whether the processor has AVX-512.
const tPackedKernels* WideKernels() noexcept {
  // The choice may be made before the library's own start-up code has
  // looked at the processor.
  __builtin_cpu_init();
  static const bool runs = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                           __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("bmi2") != 0 &&
                           __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("popcnt") != 0;
  return runs ? &Wide512 : nullptr;
}

} // namespace quorvan::detail

#else

namespace quorvan::detail {

const tPackedKernels* WideKernels() noexcept { return nullptr; }

} // namespace quorvan::detail

#endif
