#pragma once

// The loop of a run for one form of its machines, so that it is compiled
// with their one-step operations inline into it. A kernel file includes this
// after all other headers, in the scope of its instruction-set options.

#include <utility>
#include <vector>

#include "packed_kernels.h"

namespace quorvan::detail {

// The sign bits of a step as DrawSignBits draws them, by the steps' own
// Draw where they have one.
template <class Steps> inline void DrawFor(tRandomState& random, std::uint64_t* out, std::int32_t count) noexcept {
  if constexpr (requires { Steps::Draw(random, out, count); }) {
    Steps::Draw(random, out, count);
  } else {
    DrawSignBits(random, out, count);
  }
}

// Steps has the members
//   bool Look(bits)              takes the sign bits as the step's input and
//                                computes both outputs; true when they agree,
//   std::int32_t Learn(rule)     lets both machines learn and returns their distance,
//   std::int32_t Tau()           the output of A on the step looked at,
//   void WriteOutputs()          brings Sigma and Tau of both machines up to date,
// and may have
//   static void Draw(random, out, count)   DrawSignBits for the step's input,
// and works on the run's two machines and its input, whose weights a and b
// show to the source and whose Sigma sigmaA and sigmaB hold once written. With random inputs (no source) the bits of a
// step are drawn into one of two buffers while the step before is worked on with the other, after its outputs and
// before the branch on their agreement, so that the generator's chain of dependent words runs alongside the vector
// work; a source makes each step's input from the weights after the step
// before, and hears of each agreeing step. The input's own Bits are not
// kept up to date.
template <class Steps>
std::int64_t RunSteps(Steps& steps, tPackedInput& input, tRandomState& random, tLearningRule rule,
                      std::int64_t maxSteps, tInputSource* source, const tWeightRows& a, const tWeightRows& b,
                      const tVector& sigmaA, const tVector& sigmaB, bool outputsWhenShown, std::int32_t& distance,
                      tAgreeingSteps& shown) {
  if (maxSteps < 1) {
    return maxSteps;
  }
  const std::int32_t count = input.K * input.N;
  std::vector<std::uint64_t> ahead(input.Bits.size());
  std::uint64_t* bits = input.Bits.data();
  std::uint64_t* next = ahead.data();
  // The generator runs on a copy in registers; the source gets the state
  // after the current step's draws whenever the run leaves a step.
  tRandomState local = random;
  if (source == nullptr) {
    DrawFor<Steps>(local, bits, count);
  }
  std::int64_t taken = maxSteps;
  for (std::int64_t Iteration = 1;; ++Iteration) {
    const bool last = Iteration == maxSteps;
    if (source != nullptr) {
      source->MakeInput(Iteration, a, b, bits, local);
    }
    const tRandomState drawn = local;
    const bool agree = steps.Look(bits);
    if (source == nullptr && !last) {
      DrawFor<Steps>(local, next, count);
    }
    if (agree) {
      tAgreedStep step{Iteration, steps.Tau(), 0, shown.Run(), distance};
      distance = steps.Learn(rule);
      step.Distance = distance;
      if (outputsWhenShown || source != nullptr) {
        steps.WriteOutputs();
      }
      if (source != nullptr) {
        source->Learned({bits, sigmaA.data(), sigmaB.data(), step.Output, rule});
      }
      random = drawn;
      const bool goOn = shown.Tell(step);
      if (distance == 0 || !goOn) {
        taken = Iteration;
        local = drawn;
        break;
      }
    }
    if (last) {
      break;
    }
    if (source == nullptr) {
      std::swap(bits, next);
    }
  }
  random = local;
  steps.WriteOutputs();
  return taken;
}

// RunSteps for the fast form's machines a and b, the source shown their rows.
template <class Steps>
std::int64_t RunPackedSteps(Steps& steps, tPackedTPM& a, tPackedTPM& b, tPackedInput& input, tRandomState& random,
                            tLearningRule rule, std::int64_t maxSteps, tInputSource* source, bool outputsWhenShown,
                            std::int32_t& distance, tAgreeingSteps& shown) {
  return RunSteps(steps, input, random, rule, maxSteps, source, WeightRowsOf(a), WeightRowsOf(b), a.Sigma, b.Sigma,
                  outputsWhenShown, distance, shown);
}

// The Run of a kernel set whose steps for a layout of rows and a kind of
// bound (Widest for bounds of 127) are Steps<R, Widest>, picked once a run.
template <template <tRows, bool> class Steps>
std::int64_t RunByLayout(tPackedTPM& a, tPackedTPM& b, tPackedInput& input, tRandomState& random, tLearningRule rule,
                         std::int64_t maxSteps, tInputSource* source, bool outputsWhenShown, std::int32_t& distance,
                         tAgreeingSteps& shown) {
  return ByBound(a.L, [&](auto widest) {
    const auto run = [&](auto& steps) {
      return RunPackedSteps(steps, a, b, input, random, rule, maxSteps, source, outputsWhenShown, distance, shown);
    };
    switch (RowsOf(input.N)) {
    case tRows::Pairs: {
      Steps<tRows::Pairs, widest.value> steps(a, b, input);
      return run(steps);
    }
    case tRows::Block: {
      Steps<tRows::Block, widest.value> steps(a, b, input);
      return run(steps);
    }
    case tRows::Blocks:
      break;
    }
    Steps<tRows::Blocks, widest.value> steps(a, b, input);
    return run(steps);
  });
}

} // namespace quorvan::detail
