#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "packed_tpm.h"
#include "run.h"

namespace quorvan::detail {

// Where the kernels of a run report its agreeing steps: the run's listener,
// told of each through Tell, which first brings the records up to date when
// the listener reads them and the run is in the fast form, and counts the
// steps.
class tAgreeingSteps {
public:
  tAgreeingSteps(tRunListener& listener, const tRunMachines& run, tTPM& A, tTPM& B, tInputVector& Inputs) noexcept
      : listener_(listener), run_(run), A_(A), B_(B), Inputs_(Inputs),
        unpack_(run.PackedA != nullptr && listener.ReadsRecords()) {}

  // The machines the steps are told with.
  const tRunMachines& Run() const noexcept { return run_; }

  // Tells the listener that both machines learned on the step; returns whether the run goes on.
  // Out of line: inlined into the kernels' loops it measured a tenth slower
  // at 3 x 1000, L = 5 (7.1 against 6.4 ms for 40 runs).
  bool Tell(const tAgreedStep& step);

  std::int64_t AgreeingSteps() const noexcept { return agreeing_; }

private:
  tRunListener& listener_;
  const tRunMachines& run_;
  tTPM& A_;
  tTPM& B_;
  tInputVector& Inputs_;
  bool unpack_;
  std::int64_t agreeing_ = 0;
};

// The loops of the fast form, in one instruction set. Every set gives the
// same results; the tests hold them against each other.
struct tPackedKernels {
  const char* Name;
  // Writes the rows of the K units in input.Values from input.Bits, their
  // zeros past N included; the rows past K keep their zeros.
  void (*Expand)(tPackedInput& input) noexcept;
  // Field, Sigma and Tau of the machine for the input.
  void (*Output)(tPackedTPM& machine, const tPackedInput& input) noexcept;
  // Moves the weights of the units whose Sigma equals Tau by the rule's step
  // times the input, clipped to [-L, L].
  void (*Learn)(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept;
  // L1 distance of the weights of two machines of one shape.
  std::int32_t (*Distance)(const tPackedTPM& first, const tPackedTPM& second) noexcept;
  // Output for each of count machines of the input's shape.
  void (*Outputs)(tPackedTPM* machines, std::size_t count, const tPackedInput& input) noexcept;
  // Learn for each of count machines of one shape, each with its own Sigma and Tau.
  void (*Learns)(tPackedTPM* machines, std::size_t count, const tPackedInput& input, tLearningRule rule) noexcept;
  // DrawSignBits: the same words and the same state after them.
  void (*DrawSignBits)(tRandomState& state, std::uint64_t* out, std::int32_t count) noexcept;
  // The steps of a run, the loop included: on each an input, drawn from
  // random or made by source when it is not null, and both outputs; on
  // agreeing ones both machines learn, distance becomes their new distance
  // and shown is told. Sigma and Tau of both machines are up to date when
  // shown is told only if outputsWhenShown, and always at the end. Ends once
  // distance is 0, after a step on which shown's listener asked to leave, or
  // after maxSteps steps; returns the steps taken.
  std::int64_t (*Run)(tPackedTPM& a, tPackedTPM& b, tPackedInput& input, tRandomState& random, tLearningRule rule,
                      std::int64_t maxSteps, tInputSource* source, bool outputsWhenShown, std::int32_t& distance,
                      tAgreeingSteps& shown);
};

// Portable loops for any processor.
const tPackedKernels& PlainKernels() noexcept;

// AVX2 loops, or null when the processor or the build has none.
const tPackedKernels* VectorKernels() noexcept;

// AVX-512 loops (F, BW, VL and BMI2), or null when the processor or the build has none.
const tPackedKernels* WideKernels() noexcept;

// Every kernel set this processor runs, the plain one first and the widest last.
std::span<const tPackedKernels* const> RunnableKernels() noexcept;

// The kernel set named (plain, avx2 or avx512), or why it is refused: a
// name that is none of them, or a set this processor or build lacks.
struct tKernelChoice {
  const tPackedKernels* Kernels = nullptr;
  std::string Refusal; // one line, empty when Kernels is set
};
tKernelChoice KernelsNamed(std::string_view name);

// The set the operations use, chosen on the first use or on the first call
// of KernelsRefusal: the one the environment variable QUORVAN_KERNELS
// names, else the widest the processor runs. A refused name that no one
// asked KernelsRefusal about ends the program with its refusal on standard
// error.
const tPackedKernels& ChosenKernels() noexcept;

// How the rows of N inputs lie: 16-byte rows two to a block, rows of one
// block, or rows of several blocks.
enum class tRows { Pairs, Block, Blocks };

constexpr tRows RowsOf(std::int32_t N) noexcept {
  const std::int32_t stride = PackedStride(N);
  return stride == BlockBytes / 2 ? tRows::Pairs : stride == BlockBytes ? tRows::Block : tRows::Blocks;
}

// Calls body with a tRows constant for the layout of rows of N inputs.
template <class Body>
inline auto ByRows(std::int32_t N, Body body) noexcept(noexcept(body(std::integral_constant<tRows, tRows::Pairs>{}))) {
  switch (RowsOf(N)) {
  case tRows::Pairs:
    return body(std::integral_constant<tRows, tRows::Pairs>{});
  case tRows::Block:
    return body(std::integral_constant<tRows, tRows::Block>{});
  case tRows::Blocks:
    break;
  }
  return body(std::integral_constant<tRows, tRows::Blocks>{});
}

// Calls body with a bool constant: whether weights bounded by L fill their bytes.
template <class Body> inline auto ByBound(std::int32_t L, Body body) noexcept(noexcept(body(std::true_type{}))) {
  return L >= 127 ? body(std::true_type{}) : body(std::false_type{});
}

// The eight bytes at the given byte offset, with no alignment asked.
inline std::uint64_t LoadWord(const std::uint64_t* words, std::size_t byteOffset) noexcept {
  std::uint64_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(words) + byteOffset, sizeof word);
  return word;
}

// The 32 sign bits of the input from bit position p on, lowest first.
inline std::uint32_t BitsAt(const std::uint64_t* words, std::int64_t p) noexcept {
  return static_cast<std::uint32_t>(LoadWord(words, static_cast<std::size_t>(p >> 3)) >> (p & 7));
}

} // namespace quorvan::detail
