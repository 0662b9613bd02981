/*
 * Converts machines and inputs between the 32-bit records and the byte form that the kernels work
 * on, and forwards the one-step operations to the chosen kernel set. Byte rows lie PackedStride(N)
 * apart while record rows lie N apart, so the conversions map one spacing to the other. PackedInit
 * and PackedInputInit size the buffers and must come before whatever fills or reads them. Learning
 * relies on the Sigma and Tau that an output on the same input left in the machine.
 */
#include "packed_tpm.h"

#include "packed_kernels.h"

#include <algorithm>

namespace quorvan {

namespace {

std::size_t RowBytes(std::int32_t K, std::int32_t N) noexcept {
  return static_cast<std::size_t>(PackedWeightRows(K, N)) * static_cast<std::size_t>(PackedStride(N));
}

// Widens rows of Length bytes, stride apart, into rows N apart, from row i
// on for as long as a whole row still lies inside the output (the next row
// overwrites what one writes past its N entries); returns the next row.
template <std::int32_t Length, class Byte, class Widen>
std::int32_t WidenWholeRows(const Byte* __restrict rows, std::int32_t K, std::int32_t N, std::int32_t* __restrict out,
                            Widen widen) noexcept {
  std::int32_t i = 0;
  // With K = 3, N = 10 and Length = 16, rows 0 and 1 end at entries 16 and 26 of 30 and are
  // written whole; row 2 would reach 36, so 2 is returned and the caller finishes it.
  for (; std::int64_t{i} * N + Length <= std::int64_t{K} * N; ++i) {
    for (std::int32_t j = 0; j < Length; ++j) {
      out[std::int64_t{i} * N + j] = widen(rows[std::int64_t{i} * Length + j]);
    }
  }
  return i;
}

// Widens the first N entries of each of K rows of PackedStride(N) bytes
// into K rows of N entries; short rows whole, in loops of a fixed length
// that vectorise.
template <class Byte, class Widen>
void WidenRows(const Byte* __restrict rows, std::int32_t K, std::int32_t N, std::int32_t* __restrict out,
               Widen widen) noexcept {
  const std::int32_t stride = PackedStride(N);
  std::int32_t i = 0;
  if (stride == 16) {
    i = WidenWholeRows<16>(rows, K, N, out, widen);
  } else if (stride == 32) {
    i = WidenWholeRows<32>(rows, K, N, out, widen);
  }
  for (; i < K; ++i) {
    for (std::int32_t j = 0; j < N; ++j) {
      out[std::int64_t{i} * N + j] = widen(rows[std::int64_t{i} * stride + j]);
    }
  }
}

// The record's Sigma and Tau from the machine's.
void UnpackOutputs(const tPackedTPM& machine, tTPM& record) noexcept {
  for (std::int32_t i = 0; i < machine.K; ++i) {
    record.Sigma[static_cast<std::size_t>(i)] = machine.Sigma[static_cast<std::size_t>(i)];
  }
  record.Tau = machine.Tau;
}

} // namespace

void PackedInit(tPackedTPM& machine, std::int32_t K, std::int32_t N, std::int32_t L) {
  machine.K = K;
  machine.N = N;
  machine.L = L;
  machine.Tau = 0;
  // The padding past N gets the packed zero too: the plain distance loop sums whole rows, so
  // padding that differed between two machines would count as distance.
  machine.Weights.assign(RowBytes(K, N), PackedWeight(0));
  const auto rows = static_cast<std::size_t>(PackedRows(K));
  machine.Field.assign(rows, 0);
  machine.Sigma.assign(rows, 0);
}

void PackMachine(const tTPM& record, tPackedTPM& machine) {
  PackedInit(machine, record.K, record.N, record.L);
  const auto stride = static_cast<std::size_t>(PackedStride(record.N));
  for (std::int32_t i = 0; i < record.K; ++i) {
    for (std::int32_t j = 0; j < record.N; ++j) {
      machine.Weights[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)] =
          PackedWeight(record.Weights[static_cast<std::size_t>(i * record.N + j)]);
    }
  }
  for (std::size_t i = 0; i < record.Sigma.size() && i < machine.Sigma.size(); ++i) {
    machine.Sigma[i] = record.Sigma[i];
  }
  machine.Tau = record.Tau;
}

// The record must already have room for K * N weights and K outputs, as nothing is resized here.
void UnpackMachine(const tPackedTPM& machine, tTPM& record) noexcept {
  WidenRows(machine.Weights.data(), machine.K, machine.N, record.Weights.data(), UnpackedWeight);
  UnpackOutputs(machine, record);
}

void PackedRandomWeights(tPackedTPM& machine, tRandomState& random) noexcept {
  const auto stride = static_cast<std::size_t>(PackedStride(machine.N));
  const std::int32_t span = 2 * machine.L + 1;
  for (std::int32_t i = 0; i < machine.K; ++i) {
    for (std::int32_t j = 0; j < machine.N; ++j) {
      // L = 3 gives a span of 7, and draws of 0 to 6 become weights 3 down to -3. Weights are
      // drawn row by row, so another loop order would give other weights for the same random
      // state.
      machine.Weights[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)] =
          PackedWeight(machine.L - DrawBelow(random, span));
    }
  }
}

void PackedInputInit(tPackedInput& input, std::int32_t K, std::int32_t N) {
  input.K = K;
  input.N = N;
  const std::size_t count = static_cast<std::size_t>(K) * static_cast<std::size_t>(N);
  // Rounds up to whole words and adds one: 300 signs need 5 words and get 6, so reading the word
  // after the last sign stays in the buffer.
  input.Bits.assign((count + 63) / 64 + 1, 0);
  input.Values.assign(RowBytes(K, N), 0);
  const auto stride = static_cast<std::size_t>(PackedStride(N));
  for (std::int32_t i = 0; i < K; ++i) {
    // A clear bit stands for -1, so these values match the zeroed Bits; the padding past N stays 0
    // and adds nothing to a sum.
    std::fill_n(input.Values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * stride), N,
                std::int8_t{-1});
  }
}

// Expand has to follow a change of Bits, since the plain output and learning loops read Values
// alone.
void PackedRandomInput(tPackedInput& input, tRandomState& random) noexcept {
  DrawSignBits(random, input.Bits.data(), input.K * input.N);
  detail::ChosenKernels().Expand(input);
}

void PackInput(const tVector& values, tPackedInput& input) noexcept {
  const std::int32_t count = input.K * input.N;
  std::uint64_t* words = input.Bits.data();
  for (std::int32_t w = 0; w * 64 < count; ++w) {
    std::uint64_t word = 0;
    // The last word may be partial: for 100 values the second word takes 36 and its upper bits
    // stay 0.
    const std::int32_t end = count - w * 64 < 64 ? count - w * 64 : 64;
    for (std::int32_t b = 0; b < end; ++b) {
      // Only a value above 0 sets its bit, so a 0 is packed like -1.
      word |= static_cast<std::uint64_t>(values[static_cast<std::size_t>(w * 64 + b)] > 0) << b;
    }
    words[w] = word;
  }
  detail::ChosenKernels().Expand(input);
}

// Reads Values and not Bits, which a run does not keep up to date.
void UnpackInput(const tPackedInput& input, tVector& values) {
  values.resize(static_cast<std::size_t>(input.K * input.N));
  WidenRows(input.Values.data(), input.K, input.N, values.data(), [](std::int8_t x) { return std::int32_t{x}; });
}

void PackedOutput(tPackedTPM& machine, const tPackedInput& input) noexcept {
  detail::ChosenKernels().Output(machine, input);
}

void PackedLearn(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept {
  detail::ChosenKernels().Learn(machine, input, rule);
}

void PackedOutputs(std::span<tPackedTPM> machines, const tPackedInput& input) noexcept {
  detail::ChosenKernels().Outputs(machines.data(), machines.size(), input);
}

void PackedLearns(std::span<tPackedTPM> machines, const tPackedInput& input, tLearningRule rule) noexcept {
  detail::ChosenKernels().Learns(machines.data(), machines.size(), input, rule);
}

// Both machines need the same K and N, as the plain kernel takes the row layout from the first
// alone.
std::int32_t PackedDistance(const tPackedTPM& first, const tPackedTPM& second) noexcept {
  return detail::ChosenKernels().Distance(first, second);
}

} // namespace quorvan
