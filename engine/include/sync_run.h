#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "run.h"
#include "tpm.h"

namespace quorvan {

// What a run shows while it proceeds: a listener of the run (run.h) that
// hears each agreeing step as the four operations below. None of these may
// change a machine or draw from the random source.
class StepObserver : public tRunListener {
public:
  virtual ~StepObserver() = default;
  // Once per run, after both machines are prepared and before the first step.
  virtual void SizeWeightGrids(std::int32_t K, std::int32_t N) = 0;
  // On every agreeing step, after both machines learned.
  virtual void PlotStep(std::int32_t Iteration, std::int32_t MaxIterations, std::int32_t ChartScale,
                        std::int32_t PreviousDistance, std::int32_t Distance) = 0;
  // Right after PlotStep.
  virtual void ShowWeights(const tTPM& MachineA, const tTPM& MachineB) = 0;
  // Right after ShowWeights.
  virtual void RefreshView() = 0;
  // Whether the operations above read the machines' or the input's records
  // while the run is under way; asked once, when the run starts. A run keeps
  // its machines in a faster form and brings the records up to date before
  // each PlotStep only for an observer that reads them. The records are
  // complete when the run returns either way.
  bool ReadsRecords() const noexcept override { return true; }

  // The run's side: SizeWeightGrids with the run's shape.
  void Started(const tRunMachines& run) final;
  // PlotStep with the step's numbers and the run's limit and chart scale
  // (which fit 32 bits for every shape RunSync takes), ShowWeights and
  // RefreshView; the run always goes on.
  bool Agreed(const tAgreedStep& step) final;
};

// An observer that shows nothing.
class NullObserver final : public StepObserver {
public:
  void SizeWeightGrids(std::int32_t, std::int32_t) override {}
  void PlotStep(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void ShowWeights(const tTPM&, const tTPM&) override {}
  void RefreshView() override {}
  bool ReadsRecords() const noexcept override { return false; }
};

// The outcome of one run.
struct SyncResult {
  bool Succeeded = false;          // the weights were equal at the end
  std::int32_t IterationCount = 0; // steps performed
  std::string ResultText;          // the status line, e.g. "SUCCESS. Iterations: 350. Data exchanged: 34Kb."
};

// L^4 * K * N in 64 bits for K, N, L of at least 1, the default step limit
// of every caller's run; saturates at 2^63 - 1.
constexpr std::int64_t StepLimitOf(std::int32_t K, std::int32_t N, std::int32_t L) noexcept {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  const auto times = [](std::int64_t a, std::int64_t b) { return a > most / b ? most : a * b; };
  std::int64_t steps = times(K, N);
  for (int power = 0; power < 4; ++power) {
    steps = times(steps, L);
  }
  return steps;
}

// Whether RunSync takes this shape: K, N and L at least 1, and the step
// limit L^4 * K * N and the largest distance 2 * L * K * N both below 2^31,
// so that every step number, distance and chart figure fits 32 bits.
constexpr bool RunSyncTakes(std::int32_t K, std::int32_t N, std::int32_t L) noexcept {
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  if (K < 1 || N < 1 || L < 1) {
    return false;
  }
  return StepLimitOf(K, N, L) < limit && 2 * std::int64_t{L} * K * N < limit;
}

// The most steps a run of this shape may take: L^4 * K * N. Throws
// std::invalid_argument for a shape RunSync does not take.
constexpr std::int32_t MaxIterationsFor(std::int32_t K, std::int32_t N, std::int32_t L) {
  if (!RunSyncTakes(K, N, L)) {
    throw std::invalid_argument("the step limit L^4*K*N and the distance 2*L*K*N must be positive and below 2^31");
  }
  return static_cast<std::int32_t>(StepLimitOf(K, N, L));
}

// The chart's vertical divisor: (K * N * L) div 4.
constexpr std::int32_t ChartScaleFor(std::int32_t K, std::int32_t N, std::int32_t L) noexcept { return K * N * L / 4; }

// Data exchanged by a run, in Kb: (K * N + 4) * iterationCount div 1024, in
// 64 bits since the product passes 2^31 for shapes beyond the window's.
constexpr std::int64_t DataExchangedKb(std::int32_t K, std::int32_t N, std::int32_t iterationCount) noexcept {
  return (std::int64_t{K} * N + 4) * iterationCount / 1024;
}

// The status line for a finished run of the shape K x N.
std::string ComposeResultText(bool succeeded, std::int32_t K, std::int32_t N, std::int32_t iterationCount);

// Prepares both machines with fresh weights and drives them with common
// random inputs until their weights are equal or the limit is used up. Both
// learn by rule on agreeing steps; the window's runs are Hebbian. Throws
// std::invalid_argument, before touching anything, for a shape it does not
// take (RunSyncTakes).
SyncResult RunSync(std::int32_t K, std::int32_t N, std::int32_t L, tTPM& MachineA, tTPM& MachineB, tInputVector& Inputs,
                   StepObserver& Observer, tLearningRule rule = tLearningRule::Hebbian);

namespace detail {

struct tPackedKernels;

// RunSync with the given kernels for the machines' fast form (packed_kernels.h).
// Weight bounds beyond the fast form run on the records with the operations of tpm.h.
SyncResult RunSyncWith(const tPackedKernels& kernels, std::int32_t K, std::int32_t N, std::int32_t L, tTPM& MachineA,
                       tTPM& MachineB, tInputVector& Inputs, StepObserver& Observer, tLearningRule rule);

} // namespace detail

} // namespace quorvan
