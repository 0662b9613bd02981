#include "packed_kernels.h"

#include <array>
#include <cstring>

#include "packed_steps.h"

// Plain loops that the compiler can vectorise for the baseline instruction
// set. Bytes may alias anything, so every field is copied into a local and
// the pointers are marked as not overlapping.

namespace quorvan::detail {

namespace {

// The loops run over whole rows with their zero bytes past N, so that they
// have no remainder to finish one byte at a time.

// The eight input bytes (+1 or -1) of each byte of sign bits, lowest bit first.
constexpr auto SignBytes = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::size_t value = 0; value < table.size(); ++value) {
    for (std::size_t b = 0; b < 8; ++b) {
      table[value] |= std::uint64_t{((value >> b) & 1U) != 0 ? 0x01U : 0xFFU} << (8 * b);
    }
  }
  return table;
}();

// The rows of input.Values from the given sign bits.
void ExpandBits(const std::uint64_t* __restrict bits, tPackedInput& input) noexcept {
  const std::int32_t K = input.K;
  const std::int32_t N = input.N;
  const std::int32_t stride = PackedStride(N);
  std::int8_t* __restrict row = input.Values.data();
  for (std::int32_t i = 0; i < K; ++i, row += stride) {
    const std::int64_t first = std::int64_t{i} * N;
    for (std::int32_t j = 0; j < stride; j += 8) {
      std::uint64_t bytes = 0;
      if (j < N) {
        bytes = SignBytes[BitsAt(bits, first + j) & 0xFFU];
        bytes &= N - j < 8 ? (std::uint64_t{1} << (8 * (N - j))) - 1 : ~std::uint64_t{0};
      }
      std::memcpy(row + j, &bytes, sizeof bytes);
    }
  }
}

void Expand(tPackedInput& input) noexcept { ExpandBits(input.Bits.data(), input); }

void Output(tPackedTPM& machine, const tPackedInput& input) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t stride = PackedStride(machine.N);
  const std::uint8_t* __restrict w = machine.Weights.data();
  const std::int8_t* __restrict x = input.Values.data();
  std::int32_t* __restrict field = machine.Field.data();
  std::int32_t* __restrict sigma = machine.Sigma.data();
  std::int32_t negatives = 0;
  for (std::int32_t i = 0; i < K; ++i, w += stride, x += stride) {
    std::int32_t h = 0;
    for (std::int32_t j = 0; j < stride; ++j) {
      // w * x for x = +1 or -1, and 0 where x is 0 (past N, where w is 0 too).
      const auto weight = static_cast<std::int8_t>(w[j] ^ 0x80U);
      const auto negate = static_cast<std::int8_t>(x[j] >> 7);
      h += static_cast<std::int8_t>((weight ^ negate) - negate);
    }
    const auto negative = static_cast<std::int32_t>(h <= 0);
    field[i] = h;
    sigma[i] = 1 - 2 * negative;
    negatives += negative;
  }
  machine.Tau = 1 - 2 * (negatives & 1);
}

void Learn(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept {
  const std::int32_t K = machine.K;
  const auto L = static_cast<std::int8_t>(machine.L);
  const std::int32_t tau = machine.Tau;
  const std::int32_t stride = PackedStride(machine.N);
  std::uint8_t* __restrict w = machine.Weights.data();
  const std::int8_t* __restrict x = input.Values.data();
  const std::int32_t* __restrict sigma = machine.Sigma.data();
  const std::int32_t by = LearnerStep(rule, tau);
  for (std::int32_t i = 0; i < K; ++i, w += stride, x += stride) {
    // The step times x is x, -x or 0: x with its sign flipped or not, then kept or not.
    const std::int32_t step = Theta(sigma[i], tau) * by;
    const auto flip = static_cast<std::int8_t>(step < 0 ? -1 : 0);
    const auto keep = static_cast<std::int8_t>(step != 0 ? -1 : 0);
    for (std::int32_t j = 0; j < stride; ++j) {
      const auto weight = static_cast<std::int8_t>(w[j] ^ 0x80U);
      const auto d = static_cast<std::int8_t>(((x[j] ^ flip) - flip) & keep);
      // A weight at its bound does not move past it; all else moves by d.
      const bool stays = (weight == L && d > 0) || (weight == -L && d < 0);
      w[j] = static_cast<std::uint8_t>(static_cast<std::int8_t>(weight + (stays ? 0 : d)) ^ 0x80);
    }
  }
}

std::int32_t Distance(const tPackedTPM& first, const tPackedTPM& second) noexcept {
  const std::int32_t bytes = first.K * PackedStride(first.N);
  const std::uint8_t* __restrict a = first.Weights.data();
  const std::uint8_t* __restrict b = second.Weights.data();
  std::int32_t sum = 0;
  for (std::int32_t j = 0; j < bytes; ++j) {
    const std::int32_t d = a[j] - b[j];
    sum += d < 0 ? -d : d;
  }
  return sum;
}

void Outputs(tPackedTPM* machines, std::size_t count, const tPackedInput& input) noexcept {
  for (std::size_t m = 0; m < count; ++m) {
    Output(machines[m], input);
  }
}

void Learns(tPackedTPM* machines, std::size_t count, const tPackedInput& input, tLearningRule rule) noexcept {
  for (std::size_t m = 0; m < count; ++m) {
    quorvan::detail::Learn(machines[m], input, rule);
  }
}

// The steps of a run with the single operations above.
class tPlainSteps {
public:
  tPlainSteps(tPackedTPM& a, tPackedTPM& b, tPackedInput& input) noexcept : a_(a), b_(b), input_(input) {}
  bool Look(const std::uint64_t* bits) noexcept {
    ExpandBits(bits, input_);
    Output(a_, input_);
    Output(b_, input_);
    return a_.Tau == b_.Tau;
  }
  std::int32_t Learn(tLearningRule rule) noexcept {
    quorvan::detail::Learn(a_, input_, rule);
    quorvan::detail::Learn(b_, input_, rule);
    return Distance(a_, b_);
  }
  std::int32_t Tau() const noexcept { return a_.Tau; }
  void WriteOutputs() noexcept {}

private:
  tPackedTPM& a_;
  tPackedTPM& b_;
  tPackedInput& input_;
};

std::int64_t Run(tPackedTPM& a, tPackedTPM& b, tPackedInput& input, tRandomState& random, tLearningRule rule,
                 std::int64_t maxSteps, tInputSource* source, bool outputsWhenShown, std::int32_t& distance,
                 tAgreeingSteps& shown) {
  tPlainSteps steps(a, b, input);
  return RunPackedSteps(steps, a, b, input, random, rule, maxSteps, source, outputsWhenShown, distance, shown);
}

constexpr tPackedKernels Plain{"plain", Expand, Output, Learn, Distance, Outputs, Learns, quorvan::DrawSignBits, Run};

} // namespace

const tPackedKernels& PlainKernels() noexcept { return Plain; }

} // namespace quorvan::detail
