#include "dynamics_units.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace quorvan::lab {

namespace {

// The products of two rows of signed weights held as w + 128, a block of
// inputs at a time so that the 32-bit sums cannot overflow; built for AVX2
// and the baseline, the one the processor runs chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) std::int64_t
PackedProduct(const std::uint8_t* x, const std::uint8_t* y, std::size_t n) noexcept {
  constexpr std::size_t Block = 65536; // 127 * 127 * 65536 < 2^31
  std::int64_t total = 0;
  for (std::size_t start = 0; start < n; start += Block) {
    std::int32_t sum = 0;
    for (std::size_t j = start; j < std::min(n, start + Block); ++j) {
      // Flipping the top bit of w + 128 gives w as a signed byte.
      sum += static_cast<std::int8_t>(x[j] ^ 0x80U) * static_cast<std::int8_t>(y[j] ^ 0x80U);
    }
    total += sum;
  }
  return total;
}

std::int32_t WeightOf(const tWeightRows& rows, std::int32_t i, std::int32_t j) noexcept {
  if (rows.Packed != nullptr) {
    return UnpackedWeight(rows.Packed[static_cast<std::size_t>(i) * static_cast<std::size_t>(PackedStride(rows.N)) +
                                      static_cast<std::size_t>(j)]);
  }
  return rows.Record[static_cast<std::size_t>(i) * static_cast<std::size_t>(rows.N) + static_cast<std::size_t>(j)];
}

// The kernels below take rows of whole 32-byte blocks of weights bounded by
// 63, read as w + 128 without sign: such a byte times a weight as a signed
// byte is (w + 128) v, and two of them add up within 16 bits. Past N the
// rows hold weight 0, which adds nothing.
constexpr std::size_t MostBlockRow = 65536; // the 32-bit sums of a row stay below 2^31
constexpr std::int32_t MostBlockWeight = 63;

// The eight 32-bit lanes added, which fit 32 bits for rows up to MostBlockRow.
__attribute__((target("avx2"))) std::int64_t Total(__m256i lanes) noexcept {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  return _mm_cvtsi128_si32(sum);
}

// The four 64-bit lanes added.
__attribute__((target("avx2"))) std::int64_t Total64(__m256i lanes) noexcept {
  const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  return _mm_cvtsi128_si64(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum)));
}

// Copies `units` rows of `stride` bytes and writes of each its w.w, its sum
// of weights and whether it differed from the copy; true when any did. The
// byte sums give sum(w + 128), and sum((w + 128) w) less 128 sum(w) is w.w.
// Every row is copied and summed, moved or not, in one pass: as fast, as
// measured, as comparing first and summing the moved rows alone.
__attribute__((target("avx2"))) bool CopyBlocks(const std::uint8_t* from, std::uint8_t* to, std::size_t units,
                                                std::size_t stride, std::int64_t* squares, std::int64_t* sums,
                                                char* moved) noexcept {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const auto offset = 128 * static_cast<std::int64_t>(stride);
  __m256i any = zero;
  for (std::size_t i = 0; i < units; ++i, from += stride, to += stride) {
    __m256i square = zero, bytes = zero, diff = zero;
    for (std::size_t j = 0; j < stride; j += 32) {
      const __m256i u = _mm256_load_si256(reinterpret_cast<const __m256i*>(from + j));
      diff = _mm256_or_si256(diff, _mm256_xor_si256(u, _mm256_load_si256(reinterpret_cast<const __m256i*>(to + j))));
      _mm256_store_si256(reinterpret_cast<__m256i*>(to + j), u);
      square = _mm256_add_epi32(square, _mm256_madd_epi16(_mm256_maddubs_epi16(u, _mm256_xor_si256(u, top)), ones));
      bytes = _mm256_add_epi64(bytes, _mm256_sad_epu8(u, zero));
    }
    sums[i] = Total64(bytes) - offset;
    squares[i] = Total(square) - 128 * sums[i];
    moved[i] = static_cast<char>(_mm256_testz_si256(diff, diff) == 0);
    any = _mm256_or_si256(any, diff);
  }
  return _mm256_testz_si256(any, any) == 0;
}

// x.y of `units` pairs of rows, given the sums of y's weights: sum((x + 128) y) less 128 sum(y).
__attribute__((target("avx2"))) void BlockProducts(const std::uint8_t* x, const std::uint8_t* y, std::size_t units,
                                                   std::size_t stride, const std::int64_t* sumsY,
                                                   std::int64_t* products) noexcept {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i ones = _mm256_set1_epi16(1);
  for (std::size_t i = 0; i < units; ++i, x += stride, y += stride) {
    __m256i product = _mm256_setzero_si256();
    for (std::size_t j = 0; j < stride; j += 32) {
      const __m256i u = _mm256_load_si256(reinterpret_cast<const __m256i*>(x + j));
      const __m256i v = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(y + j)), top);
      product = _mm256_add_epi32(product, _mm256_madd_epi16(_mm256_maddubs_epi16(u, v), ones));
    }
    products[i] = Total(product) - 128 * sumsY[i];
  }
}

// Whether the processor runs AVX2, asked once.
bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

} // namespace

std::int64_t UnitProduct(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept {
  const auto n = static_cast<std::size_t>(a.N);
  if (a.Packed != nullptr && b.Packed != nullptr) {
    const auto at = static_cast<std::size_t>(unit) * static_cast<std::size_t>(PackedStride(a.N));
    return PackedProduct(a.Packed + at, b.Packed + at, n);
  }
  if (a.Record != nullptr && b.Record != nullptr) {
    const std::int32_t* x = a.Record + static_cast<std::size_t>(unit) * n;
    const std::int32_t* y = b.Record + static_cast<std::size_t>(unit) * n;
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      sum += std::int64_t{x[j]} * y[j];
    }
    return sum;
  }
  std::int64_t sum = 0; // one network in each form
  for (std::int32_t j = 0; j < a.N; ++j) {
    sum += std::int64_t{WeightOf(a, unit, j)} * WeightOf(b, unit, j);
  }
  return sum;
}

void FollowedUnits::Shape(const tWeightRows& rows) {
  copy_ = rows;
  const auto units = static_cast<std::size_t>(rows.K);
  if (rows.Packed != nullptr) {
    rowBytes_ = static_cast<std::size_t>(PackedStride(rows.N));
    packed_.resize(rowBytes_ * units);
    copy_.Packed = packed_.data();
    blocks_ = rowBytes_ % 32 == 0 && rowBytes_ <= MostBlockRow && rows.L <= MostBlockWeight && HasAvx2();
  } else {
    rowBytes_ = static_cast<std::size_t>(rows.N) * sizeof(std::int32_t);
    record_.resize(static_cast<std::size_t>(rows.N) * units);
    copy_.Record = record_.data();
    blocks_ = false;
  }
  squares_.resize(units);
  sums_.resize(units);
  moved_.assign(units, 0);
}

void FollowedUnits::Keep(const tWeightRows& rows, std::int32_t i) noexcept {
  const auto at = static_cast<std::size_t>(i);
  const auto* from = rows.Packed != nullptr
                         ? static_cast<const void*>(rows.Packed + at * rowBytes_)
                         : static_cast<const void*>(rows.Record + at * static_cast<std::size_t>(rows.N));
  auto* to = copy_.Packed != nullptr ? static_cast<void*>(packed_.data() + at * rowBytes_)
                                     : static_cast<void*>(record_.data() + at * static_cast<std::size_t>(rows.N));
  std::memcpy(to, from, rowBytes_);
  squares_[at] = UnitProduct(copy_, copy_, i);
}

bool FollowedUnits::Differs(const tWeightRows& rows, std::int32_t i) const noexcept {
  const auto at = static_cast<std::size_t>(i);
  if (rows.Packed != nullptr) {
    return std::memcmp(rows.Packed + at * rowBytes_, packed_.data() + at * rowBytes_, rowBytes_) != 0;
  }
  const std::size_t n = static_cast<std::size_t>(rows.N);
  return std::memcmp(rows.Record + at * n, record_.data() + at * n, rowBytes_) != 0;
}

void FollowedUnits::Take(const tWeightRows& rows) {
  Shape(rows);
  if (blocks_) {
    CopyBlocks(rows.Packed, packed_.data(), moved_.size(), rowBytes_, squares_.data(), sums_.data(), moved_.data());
  } else {
    for (std::int32_t i = 0; i < rows.K; ++i) {
      Keep(rows, i);
    }
  }
  std::fill(moved_.begin(), moved_.end(), 0);
  anyMoved_ = false;
}

void FollowedUnits::Step(const tWeightRows& rows) {
  if (blocks_) {
    anyMoved_ =
        CopyBlocks(rows.Packed, packed_.data(), moved_.size(), rowBytes_, squares_.data(), sums_.data(), moved_.data());
    return;
  }
  anyMoved_ = false;
  for (std::int32_t i = 0; i < rows.K; ++i) {
    const bool moved = Differs(rows, i);
    moved_[static_cast<std::size_t>(i)] = moved ? 1 : 0;
    if (moved) {
      Keep(rows, i);
      anyMoved_ = true;
    }
  }
}

std::int64_t FollowedUnits::Product(const FollowedUnits& other, std::int32_t i) const noexcept {
  return UnitProduct(copy_, other.copy_, i);
}

void FollowedUnits::Products(const FollowedUnits& other, std::int64_t* products) const noexcept {
  if (blocks_ && other.blocks_) {
    BlockProducts(packed_.data(), other.packed_.data(), moved_.size(), rowBytes_, other.sums_.data(), products);
    return;
  }
  for (std::int32_t i = 0; i < copy_.K; ++i) {
    products[i] = Product(other, i);
  }
}

} // namespace quorvan::lab
