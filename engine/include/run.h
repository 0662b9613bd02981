#pragma once

// The synchronisation run of A and B that the window and the lab share. It
// steps in the machines' fast form (packed_tpm.h) where the shape fits it and
// on the 32-bit records (tpm.h) elsewhere, with the same draws and outcomes.

#include <cstdint>

#include "packed_tpm.h"
#include "random_source.h"
#include "tpm.h"

namespace quorvan {

// The rules of one run.
struct tRunRules {
  tLearningRule Rule = tLearningRule::Hebbian; // how both machines learn on agreeing steps
  std::int64_t MaxSteps = 0;                   // the step limit
};

// How a run ended: the one outcome every caller of a run reads.
// IterationCount is the steps performed: the step on which A and B became
// equal or a listener left the run, or the limit.
struct tRunOutcome {
  bool Succeeded = false;          // the weights of A and B were equal at the end
  bool Stopped = false;            // a listener left the run before the machines were equal or the limit was used up
  std::int64_t IterationCount = 0; // steps performed
  std::int64_t AgreeingSteps = 0;  // steps on which A and B agreed and learned
};

// The weights of one machine as a run holds them, for an input source that
// builds inputs from them: the rows of the fast form, or the record's.
struct tWeightRows {
  const std::uint8_t* Packed = nullptr; // PackedStride(N) PackedWeight bytes a unit, when the run is in the fast form
  const std::int32_t* Record = nullptr; // else N weights a unit
  std::int32_t K = 0;
  std::int32_t N = 0;
  std::int32_t L = 0;

  // Copies the N weights of unit i to out.
  void Unit(std::int32_t i, std::int32_t* out) const noexcept;
};

// The weights of a machine in the fast form, and of a record.
tWeightRows WeightRowsOf(const tPackedTPM& machine) noexcept;
tWeightRows WeightRowsOf(const tTPM& machine) noexcept;

// An agreeing step of a run, as its input source hears of it once both
// machines learned.
struct tLearnedStep {
  const std::uint64_t* Bits = nullptr;  // the step's input, as the source wrote it
  const std::int32_t* SigmaA = nullptr; // the outputs of A's K units on the step
  const std::int32_t* SigmaB = nullptr; // of B's
  std::int32_t Tau = 0;                 // the output both gave
  tLearningRule Rule = tLearningRule::Hebbian;
};

// Makes the input of every step of a run in place of the random draw.
class tInputSource {
public:
  // Told on each agreeing step after both machines learned, so that the
  // source can follow the weights as they move; by default nothing.
  virtual void Learned(const tLearnedStep&) noexcept {}

  // Writes the K*N sign bits of step `iteration`'s input (bit p % 64 of
  // bits[p / 64] set for +1, the bits past K*N of the last word clear),
  // drawing from random alone; a and b hold the machines' weights before the step.
  virtual void MakeInput(std::int64_t iteration, const tWeightRows& a, const tWeightRows& b, std::uint64_t* bits,
                         tRandomState& random) = 0;

protected:
  ~tInputSource() = default;
};

// What a run holds, for its listener to read.
struct tRunMachines {
  // The records: complete when the run starts and when it ends; at each
  // agreeing step only for a listener that reads records.
  const tTPM& A;
  const tTPM& B;
  const tInputVector& Inputs;
  // The fast form, when the run steps in it (else null): at each agreeing
  // step the weights after learning and the input's Values are up to date
  // (Field, Sigma and Tau of the machines and the input's Bits are not).
  const tPackedTPM* PackedA = nullptr;
  const tPackedTPM* PackedB = nullptr;
  const tPackedInput* PackedInput = nullptr;
  std::int64_t MaxSteps = 0; // the run's step limit
};

// One step of a run on which A and B gave the same output and both learned,
// as the run tells its listener and the listener passes it on.
struct tAgreedStep {
  std::int64_t Iteration = 0;        // the step's 1-based number, counting every step
  std::int32_t Output = 0;           // the output both gave
  std::int32_t Distance = 0;         // distance of A and B after both learned; 0 once they are equal
  const tRunMachines& Run;           // the machines after learning and the input both were shown, as the run holds them
  std::int32_t PreviousDistance = 0; // distance of A and B before the step
};

// What hears of a run: the one listener of the engine's runs, which the
// window, the lab and the Python module implement. It may not change the
// machines or draw from the run's random source; an exception it throws
// leaves the run.
class tRunListener {
public:
  // Both machines hold their fresh weights; no step has been made.
  virtual void Started(const tRunMachines& run) = 0;
  // A and B agreed on a step and learned. Returns whether the run goes on:
  // false leaves it after this step, with the outcome Stopped unless the
  // machines became equal on it or it was the last the limit allows.
  virtual bool Agreed(const tAgreedStep& step) = 0;
  // Whether Agreed reads the records; asked once, when the run starts.
  virtual bool ReadsRecords() const noexcept { return true; }

protected:
  ~tRunListener() = default;
};

// A listener that hears nothing and reads no records.
class tDeafListener final : public tRunListener {
public:
  void Started(const tRunMachines&) override {}
  bool Agreed(const tAgreedStep&) override { return true; }
  bool ReadsRecords() const noexcept override { return false; }
};

// Whether a run of the shape steps in the fast form: weight bounds up to 127
// and K*N up to 8,000,000.
constexpr bool RunsPacked(std::int32_t K, std::int32_t N, std::int32_t L) noexcept {
  return FitsPackedForm(L) && std::int64_t{K} * N <= 8'000'000;
}

namespace detail {
struct tPackedKernels;
} // namespace detail

// Runs of A and B, one after the other; the fast form's machines and input
// are kept from run to run.
class tSyncRun {
public:
  // One run of the shape (K, N, L at least 1, 2*L*K*N below 2^31): A's and
  // then B's weights are drawn from random as TPMRandomWeights draws them,
  // listener.Started is told, and then each step takes an input (K*N signs
  // drawn from random as RandomInput draws them, or made by source when it
  // is not null) and both outputs; on agreeing steps both learn by the rule
  // and the listener is told. The run ends once the weights are equal, after
  // a step on which the listener asked to leave, or after rules.MaxSteps
  // steps. When it returns, A, B and Inputs hold the
  // last step's outputs, weights and input, and random the state after the
  // last step's draws.
  tRunOutcome Run(std::int32_t K, std::int32_t N, std::int32_t L, const tRunRules& rules, tTPM& A, tTPM& B,
                  tInputVector& Inputs, tRandomState& random, tRunListener& listener, tInputSource* source = nullptr);

  // The same with the given kernels for the fast form.
  tRunOutcome RunWith(const detail::tPackedKernels& kernels, std::int32_t K, std::int32_t N, std::int32_t L,
                      const tRunRules& rules, tTPM& A, tTPM& B, tInputVector& Inputs, tRandomState& random,
                      tRunListener& listener, tInputSource* source);

private:
  tPackedTPM a_;
  tPackedTPM b_;
  tPackedInput input_;
};

} // namespace quorvan
