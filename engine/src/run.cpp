/*
 * Runs two machines from fresh random weights until their distance is 0, the listener ends the run
 * or MaxSteps is reached. The shape decides whether the steps work on byte-packed copies or on the
 * records themselves; both ways report agreeing steps through a tAgreeingSteps object. A packed
 * run copies its state back into the records when it ends, and also at agreeing steps if the
 * listener is to find them current.
 */
#include "run.h"

#include "packed_kernels.h"
#include "packed_steps.h"

namespace quorvan {

namespace {

void Prepare(tTPM& machine, std::int32_t K, std::int32_t N, std::int32_t L, tRandomState& random) {
  machine.K = K;
  machine.N = N;
  machine.L = L;
  TPMInit(machine);
  TPMRandomWeights(machine, random);
}

// The steps of a run on the records themselves, with the 32-bit operations.
class tRecordSteps {
public:
  tRecordSteps(tTPM& a, tTPM& b, tInputVector& inputs) noexcept : a_(a), b_(b), inputs_(inputs) {}
  bool Look(const std::uint64_t* bits) noexcept {
    SpreadSignBits(bits, a_.K * a_.N, inputs_.Values.data());
    TPMOutput(a_, inputs_.Values);
    TPMOutput(b_, inputs_.Values);
    return a_.Tau == b_.Tau;
  }
  // Must follow Look, as learning uses the input values that Look spread for this step.
  std::int32_t Learn(tLearningRule rule) noexcept {
    TPMLearnRule(a_, inputs_.Values, rule);
    TPMLearnRule(b_, inputs_.Values, rule);
    return TPMDistance(a_, b_);
  }
  std::int32_t Tau() const noexcept { return a_.Tau; }
  void WriteOutputs() noexcept {}

private:
  tTPM& a_;
  tTPM& b_;
  tInputVector& inputs_;
};

} // namespace

// Counts before the listener is asked, so a step at which it ends the run is included. Unpacking
// also comes first, so that the listener finds the weights after learning in the records.
bool detail::tAgreeingSteps::Tell(const tAgreedStep& step) {
  ++agreeing_;
  if (unpack_) {
    UnpackMachine(*run_.PackedA, A_);
    UnpackMachine(*run_.PackedB, B_);
    UnpackInput(*run_.PackedInput, Inputs_.Values);
  }
  return listener_.Agreed(step);
}

void tWeightRows::Unit(std::int32_t i, std::int32_t* out) const noexcept {
  if (Packed != nullptr) {
    const std::uint8_t* row = Packed + static_cast<std::ptrdiff_t>(i) * PackedStride(N);
    for (std::int32_t j = 0; j < N; ++j) {
      out[j] = UnpackedWeight(row[j]);
    }
  } else {
    const std::int32_t* row = Record + static_cast<std::ptrdiff_t>(i) * N;
    for (std::int32_t j = 0; j < N; ++j) {
      out[j] = row[j];
    }
  }
}

// The view only points into the machine's weights: it shows them as they change, and reallocating
// the vector would leave it dangling.
tWeightRows WeightRowsOf(const tPackedTPM& machine) noexcept {
  return {machine.Weights.data(), nullptr, machine.K, machine.N, machine.L};
}

tWeightRows WeightRowsOf(const tTPM& machine) noexcept {
  return {nullptr, machine.Weights.data(), machine.K, machine.N, machine.L};
}

tRunOutcome tSyncRun::Run(std::int32_t K, std::int32_t N, std::int32_t L, const tRunRules& rules, tTPM& A, tTPM& B,
                          tInputVector& Inputs, tRandomState& random, tRunListener& listener, tInputSource* source) {
  return RunWith(detail::ChosenKernels(), K, N, L, rules, A, B, Inputs, random, listener, source);
}

tRunOutcome tSyncRun::RunWith(const detail::tPackedKernels& kernels, std::int32_t K, std::int32_t N, std::int32_t L,
                              const tRunRules& rules, tTPM& A, tTPM& B, tInputVector& Inputs, tRandomState& random,
                              tRunListener& listener, tInputSource* source) {
  // Both machines draw from one random state, so preparing A before B fixes which draws each of
  // them gets.
  Prepare(A, K, N, L, random);
  Prepare(B, K, N, L, random);
  // Stands as the result when MaxSteps is below 1, since the loop then returns before touching it.
  std::int32_t distance = TPMDistance(A, B);
  tRunOutcome outcome;
  const bool packed = RunsPacked(K, N, L);
  if (packed) {
    PackMachine(A, a_);
    PackMachine(B, b_);
    PackedInputInit(input_, K, N);
  }
  const tRunMachines run = packed ? tRunMachines{A, B, Inputs, &a_, &b_, &input_, rules.MaxSteps}
                                  : tRunMachines{A, B, Inputs, nullptr, nullptr, nullptr, rules.MaxSteps};
  listener.Started(run);
  detail::tAgreeingSteps told(listener, run, A, B, Inputs);
  if (packed) {
    outcome.IterationCount = kernels.Run(a_, b_, input_, random, rules.Rule, rules.MaxSteps, source,
                                         listener.ReadsRecords(), distance, told);
    // With no step taken, the records still hold the weights that Prepare drew.
    if (rules.MaxSteps >= 1) {
      UnpackMachine(a_, A);
      UnpackMachine(b_, B);
      UnpackInput(input_, Inputs.Values);
    }
  } else {
    // The records' input is the run's own; the fast form's input holds its bits.
    Inputs.Values.resize(static_cast<std::size_t>(K) * static_cast<std::size_t>(N));
    // RunSteps takes the number of signs from K and N, and the size of its second buffer from
    // Bits.
    input_.K = K;
    input_.N = N;
    input_.Bits.assign((static_cast<std::size_t>(K) * static_cast<std::size_t>(N) + 63) / 64 + 1, 0);
    input_.Values.clear();
    tRecordSteps steps(A, B, Inputs);
    outcome.IterationCount =
        detail::RunSteps(steps, input_, random, rules.Rule, rules.MaxSteps, source, WeightRowsOf(A), WeightRowsOf(B),
                         A.Sigma, B.Sigma, false, distance, told);
  }
  outcome.AgreeingSteps = told.AgreeingSteps();
  // With a distance above 0, a listener that refuses at step 40 of 100 gives Stopped; a refusal at
  // step 100 does not, because the count then equals MaxSteps.
  outcome.Stopped = distance != 0 && outcome.IterationCount < rules.MaxSteps;
  outcome.Succeeded = distance == 0;
  return outcome;
}

} // namespace quorvan
