#pragma once

// The machines' fast form, for the synchronisation run and for anything that
// drives many machines with one input, such as an attacker's networks.
//
// A machine's weights are bytes (PackedWeight: w + 128), one unit per row.
// Rows are 16 bytes for N up to 16, so that two units share a 32-byte block,
// and whole 32-byte blocks beyond; rows of up to one block are there for a
// multiple of eight units, longer rows for the K units alone, so that a
// machine of N > 32 takes about a byte a weight. An input is its K*N sign
// bits as drawn, with their rows of +1/-1 bytes laid out like the weights.
//
// The operations give the same fields, outputs, weights and distances as the
// 32-bit operations of tpm.h on the same values, for weight bounds up to 127
// and K * N up to 8,000,000. Their kernels are chosen once, on first use, by
// what the processor runs: AVX2 where present, else plain loops.
//
// Networks that listen to a run, in an observer's ShowWeights:
//   PackInput(Inputs.Values, input)      once per agreeing step, the input shaped by PackedInputInit;
//   PackedOutput(eve, input)             per network, for its Field, Sigma and Tau;
//   eve.Sigma[i] = -eve.Sigma[i]         for a geometric correction, i the unit of smallest |Field[i]|;
//   eve.Tau = MachineA.Tau, then PackedLearn(eve, input, rule);
//   PackMachine(MachineA, a), then a.Weights == eve.Weights, to tell whether a network broke the key.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "random_source.h"
#include "tpm.h"

namespace quorvan {

namespace detail {

// Bytes in one block of a row: one AVX2 register.
inline constexpr std::int32_t BlockBytes = 32;

// Allocates on block boundaries, so no block load splits a cache line. The
// block comes from the plain heap, a block's bytes longer than asked; the
// data start at the first boundary past its start, and the byte before them
// says how far past. An aligned new would split what it passed over off the
// block and free it, and how much of that the heap reuses depends on where
// earlier blocks lie; this way a block costs the same wherever it lands
// (BlockHeapBytes).
template <class T> struct tBlockAllocator {
  using value_type = T;
  tBlockAllocator() = default;
  template <class U> tBlockAllocator(const tBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    constexpr auto pad = static_cast<std::size_t>(BlockBytes);
    if (n > (static_cast<std::size_t>(-1) - pad) / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    auto* raw = static_cast<unsigned char*>(::operator new(n * sizeof(T) + pad));
    const std::size_t shift = pad - reinterpret_cast<std::uintptr_t>(raw) % pad; // 1 to pad
    raw[shift - 1] = static_cast<unsigned char>(shift);
    return reinterpret_cast<T*>(raw + shift);
  }
  void deallocate(T* p, std::size_t) noexcept {
    auto* data = reinterpret_cast<unsigned char*>(p);
    ::operator delete(data - data[-1]);
  }
  friend bool operator==(const tBlockAllocator&, const tBlockAllocator&) noexcept { return true; }
};

} // namespace detail

// Bytes that start on a block boundary.
using tBlockBytes = std::vector<std::int8_t, detail::tBlockAllocator<std::int8_t>>;

// Weight bytes that start on a block boundary.
using tWeightBytes = std::vector<std::uint8_t, detail::tBlockAllocator<std::uint8_t>>;

// A weight as it is held in the fast form: w + 128, read without sign. Then
// the sum of |byte - input byte| over a row, the inputs +1 and -1 held as
// the bytes 1 and 255, is 127 + w * x per input: one byte-sum instruction
// gives a unit's field. Between the rows of two machines it is their distance.
constexpr std::uint8_t PackedWeight(std::int32_t w) noexcept { return static_cast<std::uint8_t>(w + 128); }

// The weight that a byte of the fast form holds.
constexpr std::int32_t UnpackedWeight(std::uint8_t byte) noexcept { return std::int32_t{byte} - 128; }

// Bytes per unit row: 16 for N up to 16, so that two units share a block,
// else N rounded up to whole blocks.
constexpr std::int32_t PackedStride(std::int32_t N) noexcept {
  return N <= detail::BlockBytes / 2 ? detail::BlockBytes / 2
                                     : (N + detail::BlockBytes - 1) / detail::BlockBytes * detail::BlockBytes;
}

// Unit rows: K rounded up to a multiple of 8, since outputs are summed eight
// units at a time. The rows beyond K hold zeros and take no part.
constexpr std::int32_t PackedRows(std::int32_t K) noexcept { return (K + 7) / 8 * 8; }

// Rows of weights and input bytes: K for rows longer than a block, which
// are worked a unit at a time, else PackedRows(K).
constexpr std::int32_t PackedWeightRows(std::int32_t K, std::int32_t N) noexcept {
  return PackedStride(N) > detail::BlockBytes ? K : PackedRows(K);
}

// Whether weights bounded by L fit the bytes of the fast form.
constexpr bool FitsPackedForm(std::int32_t L) noexcept { return L >= 0 && L <= 127; }

// One input shown to machines of the shape K x N.
struct tPackedInput {
  std::int32_t K = 0;
  std::int32_t N = 0;
  std::vector<std::uint64_t> Bits; // K*N signs in index order, bit i % 64 of word i / 64 set for +1; one spare word
  tBlockBytes Values; // PackedWeightRows(K, N) rows of PackedStride(N) bytes: +1/-1 for the N inputs, 0 beyond
};

// One tree parity machine in the fast form.
struct tPackedTPM {
  tWeightBytes Weights; // PackedWeightRows(K, N) rows of PackedStride(N) PackedWeight bytes, of 0 beyond N and K
  tVector Field;        // local field (weighted sum) of each unit for the last input, in the first K of PackedRows(K)
  tVector Sigma;        // output (+1/-1) of each unit for the last input, in the first K of PackedRows(K)
  std::int32_t K = 0;   // hidden units
  std::int32_t N = 0;   // inputs per hidden unit
  std::int32_t L = 0;   // weight bound, FitsPackedForm(L)
  std::int32_t Tau = 0; // machine output (+1/-1) for the last input
};

// Shapes a machine for K x N with bound L, every weight 0.
void PackedInit(tPackedTPM& machine, std::int32_t K, std::int32_t N, std::int32_t L);

// Shapes a machine like the record (K, N, L) and takes its weights, Sigma and Tau.
void PackMachine(const tTPM& record, tPackedTPM& machine);

// Writes weights, Sigma and Tau into a record of the same shape (K*N weights, K entries of Sigma).
void UnpackMachine(const tPackedTPM& machine, tTPM& record) noexcept;

// Draws every weight of the machine's shape from the generator, taking the
// same draws as TPMRandomWeights (K*N weights in index order).
void PackedRandomWeights(tPackedTPM& machine, tRandomState& random) noexcept;

// Shapes an input for K x N, every sign -1 (no bit set).
void PackedInputInit(tPackedInput& input, std::int32_t K, std::int32_t N);

// Draws a fresh input for the input's shape from the generator, taking the
// same draws as RandomInput (K*N signs in index order).
void PackedRandomInput(tPackedInput& input, tRandomState& random) noexcept;

// The input with the record's values (K*N entries, +1/-1) for the input's shape.
void PackInput(const tVector& values, tPackedInput& input) noexcept;

// Writes the input's K*N signs as +1/-1 into values, resized to K*N.
void UnpackInput(const tPackedInput& input, tVector& values);

// Computes Field, Sigma and Tau for the input, as TPMOutput does.
void PackedOutput(tPackedTPM& machine, const tPackedInput& input) noexcept;

// Learning by rule with the machine's Sigma and Tau, as TPMLearnRule does.
void PackedLearn(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept;

// PackedOutput for each of the machines, all of the input's shape.
void PackedOutputs(std::span<tPackedTPM> machines, const tPackedInput& input) noexcept;

// PackedLearn for each of the machines, all of one shape, each with its own Sigma and Tau.
void PackedLearns(std::span<tPackedTPM> machines, const tPackedInput& input, tLearningRule rule) noexcept;

// L1 distance of two machines of one shape, as TPMDistance.
std::int32_t PackedDistance(const tPackedTPM& first, const tPackedTPM& second) noexcept;

// Why the kernel set that the environment variable QUORVAN_KERNELS names
// (plain, avx2 or avx512) cannot be used, in one line: a name that is none
// of them, or a set this processor or build lacks; empty when the variable
// is unset or empty (the widest set the processor runs) or names a set it
// runs. The choice is made on the first call, or the first operation, and
// holds for the rest of the process. A program asks this as it starts and
// refuses to go on with the line; an operation with a refused name ends
// the process with it.
std::string KernelsRefusal();

} // namespace quorvan
