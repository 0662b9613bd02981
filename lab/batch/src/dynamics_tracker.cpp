#include "dynamics_tracker.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "attack.h"
#include "packed_tpm.h"

namespace quorvan::lab {

namespace {

// Where unit i's weights start and how many bytes they take, in either form.
std::pair<const std::byte*, std::size_t> UnitBytes(const tWeightRows& rows, std::int32_t i) noexcept {
  const auto n = static_cast<std::size_t>(rows.N);
  if (rows.Packed != nullptr) {
    const auto at = static_cast<std::size_t>(i) * static_cast<std::size_t>(PackedStride(rows.N));
    return {reinterpret_cast<const std::byte*>(rows.Packed + at), n};
  }
  return {reinterpret_cast<const std::byte*>(rows.Record + static_cast<std::size_t>(i) * n), n * sizeof(std::int32_t)};
}

tWeightRows RowsOf(const tRunMachines& run, bool first) noexcept {
  if (run.PackedA != nullptr) {
    return WeightRowsOf(first ? *run.PackedA : *run.PackedB);
  }
  return WeightRowsOf(first ? run.A : run.B);
}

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

// The sums x.x, y.y and x.y of a unit's rows of whole 32-byte blocks of
// weights bounded by 63, in one pass with AVX2: each byte read as w + 128
// without sign times a weight as a signed byte gives sums of two products
// that fit 16 bits, and sum((x + 128) * y) less 128 * sum(y) is x.y; the sums
// of x and y from their byte sums. Past N the rows hold weight 0, which adds
// nothing.
__attribute__((target("avx2"))) UnitSums BlockSums(const std::uint8_t* x, const std::uint8_t* y,
                                                   std::size_t stride) noexcept {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i xx = zero, yy = zero, xy = zero, bytes = zero;
  for (std::size_t j = 0; j < stride; j += 32) {
    const __m256i u = _mm256_load_si256(reinterpret_cast<const __m256i*>(x + j));
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(y + j));
    const __m256i su = _mm256_xor_si256(u, top);
    const __m256i sv = _mm256_xor_si256(v, top);
    xx = _mm256_add_epi32(xx, _mm256_madd_epi16(_mm256_maddubs_epi16(u, su), ones));
    yy = _mm256_add_epi32(yy, _mm256_madd_epi16(_mm256_maddubs_epi16(v, sv), ones));
    xy = _mm256_add_epi32(xy, _mm256_madd_epi16(_mm256_maddubs_epi16(u, sv), ones));
    // Byte sums of x in the even 64-bit lanes' low halves, of y shifted up.
    bytes = _mm256_add_epi64(
        bytes, _mm256_add_epi64(_mm256_sad_epu8(u, zero), _mm256_slli_epi64(_mm256_sad_epu8(v, zero), 32)));
  }
  // The lanes of each 128-bit half summed: xx, yy and xy in lanes 0, 1 and 2
  // of the low half and 4, 5 and 6 of the high one.
  const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(xx, yy), _mm256_hadd_epi32(xy, zero));
  alignas(32) std::int32_t p[8];
  alignas(32) std::uint32_t b[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), pairs);
  _mm256_store_si256(reinterpret_cast<__m256i*>(b), bytes);
  const auto offset = 128 * static_cast<std::int64_t>(stride);
  const std::int64_t sumX = std::int64_t{b[0]} + b[2] + b[4] + b[6] - offset;
  const std::int64_t sumY = std::int64_t{b[1]} + b[3] + b[5] + b[7] - offset;
  const std::int64_t shiftedXx = std::int64_t{p[0]} + p[4];
  const std::int64_t shiftedYy = std::int64_t{p[1]} + p[5];
  const std::int64_t shiftedXy = std::int64_t{p[2]} + p[6];
  return {shiftedXx - 128 * sumX, shiftedYy - 128 * sumY, shiftedXy - 128 * sumY};
}

// Whether the processor runs AVX2, asked once.
bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

double Mean(const std::vector<double>& values) noexcept {
  return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

} // namespace

std::int64_t UnitProduct(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept {
  const auto n = static_cast<std::size_t>(a.N);
  if (a.Packed != nullptr) {
    const auto stride = static_cast<std::size_t>(PackedStride(a.N));
    const auto at = static_cast<std::size_t>(unit) * stride;
    return PackedProduct(a.Packed + at, b.Packed + at, n);
  }
  const std::int32_t* x = a.Record + static_cast<std::size_t>(unit) * n;
  const std::int32_t* y = b.Record + static_cast<std::size_t>(unit) * n;
  std::int64_t sum = 0;
  for (std::size_t j = 0; j < n; ++j) {
    sum += std::int64_t{x[j]} * y[j];
  }
  return sum;
}

UnitSums PairSums(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept {
  if (a.Packed != nullptr) {
    const auto stride = static_cast<std::size_t>(PackedStride(a.N));
    // 2 * (128 + L) * L stays below 2^15 for L up to 63, and the 32-bit sums
    // below 2^31 for rows of up to 65536 bytes.
    if (stride % 32 == 0 && stride <= 65536 && a.L <= 63 && HasAvx2()) {
      const auto at = static_cast<std::size_t>(unit) * stride;
      return BlockSums(a.Packed + at, b.Packed + at, stride);
    }
  }
  return {UnitProduct(a, a, unit), UnitProduct(b, b, unit), UnitProduct(a, b, unit)};
}

double PairOverlap(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept {
  const UnitSums sums = PairSums(a, b, unit);
  return UnitOverlap(sums.Xy, sums.Xx, sums.Yy);
}

void UnitRows::Take(const tWeightRows& rows) {
  rowBytes_ = UnitBytes(rows, 0).second;
  bytes_.resize(rowBytes_ * static_cast<std::size_t>(rows.K));
  for (std::int32_t i = 0; i < rows.K; ++i) {
    Keep(rows, i);
  }
}

bool UnitRows::Moved(const tWeightRows& rows, std::int32_t i) const noexcept {
  const std::byte* now = UnitBytes(rows, i).first;
  const std::byte* then = bytes_.data() + static_cast<std::size_t>(i) * rowBytes_;
  // A step that moves a unit changes nearly all its weights: the first eight
  // bytes tell most moves apart without a call.
  if (rowBytes_ >= 8) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, now, 8);
    std::memcpy(&b, then, 8);
    if (a != b) {
      return true;
    }
  }
  return std::memcmp(now, then, rowBytes_) != 0;
}

void UnitRows::Keep(const tWeightRows& rows, std::int32_t i) noexcept {
  std::memcpy(bytes_.data() + static_cast<std::size_t>(i) * rowBytes_, UnitBytes(rows, i).first, rowBytes_);
}

DynamicsTracker::DynamicsTracker(const DynamicsChoices& choices, bool followsEavesdroppers)
    : followsEavesdroppers_(followsEavesdroppers), curve_(choices.Points, choices.Until), binsAb_(choices.BinWidth),
      binsAe_(choices.BinWidth) {}

void DynamicsTracker::Take(Network& network, const tWeightRows& rows) {
  network.Copy.Take(rows);
  network.Moved.assign(static_cast<std::size_t>(rows.K), 0);
}

void DynamicsTracker::Step(Network& network, const tWeightRows& rows) {
  for (std::int32_t i = 0; i < rows.K; ++i) {
    const auto at = static_cast<std::size_t>(i);
    network.Moved[at] = network.Copy.Moved(rows, i) ? 1 : 0;
    if (network.Moved[at] != 0) {
      network.Copy.Keep(rows, i);
    }
  }
}

void DynamicsTracker::Measure(Pair& pair, const tWeightRows& xRows, const tWeightRows& yRows) {
  pair.Overlaps.resize(static_cast<std::size_t>(xRows.K));
  for (std::int32_t i = 0; i < xRows.K; ++i) {
    const auto at = static_cast<std::size_t>(i);
    pair.Overlaps[at] = PairOverlap(xRows, yRows, i);
  }
}

void DynamicsTracker::Update(Pair& pair, const Network& x, const tWeightRows& xRows, const Network& y,
                             const tWeightRows& yRows, OverlapBins* bins) {
  for (std::int32_t i = 0; i < xRows.K; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const bool xMoved = x.Moved[at] != 0;
    const bool yMoved = y.Moved[at] != 0;
    const double before = pair.Overlaps[at];
    if (xMoved || yMoved) {
      pair.Overlaps[at] = PairOverlap(xRows, yRows, i);
    }
    if (bins != nullptr) {
      bins->Add(before, pair.Overlaps[at], ClassifyStep(xMoved, yMoved));
    }
  }
}

// The best mean overlap with A of a live eavesdropper; with fresh, each
// eavesdropper's overlaps are measured anew rather than followed.
double DynamicsTracker::BestAe(const tRunMachines& run, bool fresh) {
  const EavesdropperAttack* eves = eavesdroppers_;
  if (eves == nullptr) {
    return 0.0;
  }
  const std::size_t live = eves->Live();
  const tWeightRows a = RowsOf(run, true);
  if (fresh) {
    eves_.resize(live);
    ae_.resize(live);
    for (std::size_t m = 0; m < live; ++m) {
      const tWeightRows e = eves->Rows(m);
      Take(eves_[m], e);
      Measure(ae_[m], a, e);
    }
  } else {
    for (std::size_t m = 0; m < live; ++m) {
      const tWeightRows e = eves->Rows(m);
      Step(eves_[m], e);
      Update(ae_[m], a_, a, eves_[m], e, &binsAe_);
    }
  }
  double best = live > 0 ? -1.0 : 0.0;
  for (std::size_t m = 0; m < live; ++m) {
    best = std::max(best, Mean(ae_[m].Overlaps));
  }
  return best;
}

void DynamicsTracker::RunStarted(const tRunMachines& run, const Attack* attack) {
  const tWeightRows a = RowsOf(run, true);
  const tWeightRows b = RowsOf(run, false);
  Take(a_, a);
  Take(b_, b);
  Measure(ab_, a, b);
  // The attack is the run's for all its steps.
  eavesdroppers_ = dynamic_cast<const EavesdropperAttack*>(attack);
  curve_.Start(Mean(ab_.Overlaps), BestAe(run, true));
}

void DynamicsTracker::StepAgreed(const AgreeingStep& step, const Attack*) {
  const tWeightRows a = RowsOf(step.Run, true);
  const tWeightRows b = RowsOf(step.Run, false);
  Step(a_, a);
  Step(b_, b);
  Update(ab_, a_, a, b_, b, &binsAb_);
  const double ae = BestAe(step.Run, !followsEavesdroppers_);
  curve_.Move(step.Iteration, Mean(ab_.Overlaps), ae);
}

std::vector<std::int64_t> DynamicsTracker::Sums(std::int64_t stride) {
  curve_.CoarsenTo(stride);
  std::vector<std::int64_t> sums;
  curve_.AppendSums(sums);
  binsAb_.AppendSums(sums);
  binsAe_.AppendSums(sums);
  return sums;
}

void DynamicsTracker::AddSums(const std::int64_t* sums) {
  sums = curve_.AddSums(sums);
  sums = binsAb_.AddSums(sums);
  binsAe_.AddSums(sums);
}

void DynamicsTracker::Add(const DynamicsTracker& other) {
  curve_.Add(other.curve_);
  binsAb_.Add(other.binsAb_);
  binsAe_.Add(other.binsAe_);
}

} // namespace quorvan::lab
