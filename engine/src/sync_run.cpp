#include "sync_run.h"

#include "packed_kernels.h"
#include "run.h"

namespace quorvan {

namespace {

// Shows a run's agreeing steps: the chart's point, the weights and a repaint.
class tShownSteps final : public tRunListener {
public:
  tShownSteps(StepObserver& Observer, std::int32_t MaxIterations, std::int32_t ChartScale) noexcept
      : Observer_(Observer), MaxIterations_(MaxIterations), ChartScale_(ChartScale), reads_(Observer.ReadsRecords()) {}

  void Started(const tRunMachines& run) override { Observer_.SizeWeightGrids(run.A.K, run.A.N); }
  void Agreed(const tAgreedStep& step, const tRunMachines& run) override {
    // Steps stay below the limit, which fits 32 bits.
    Observer_.PlotStep(static_cast<std::int32_t>(step.Iteration), MaxIterations_, ChartScale_, step.PreviousDistance,
                       step.Distance);
    Observer_.ShowWeights(run.A, run.B);
    Observer_.RefreshView();
  }
  bool ReadsRecords() const noexcept override { return reads_; }

private:
  StepObserver& Observer_;
  std::int32_t MaxIterations_;
  std::int32_t ChartScale_;
  bool reads_;
};

} // namespace

std::string ComposeResultText(bool succeeded, std::int32_t K, std::int32_t N, std::int32_t iterationCount) {
  std::string text = succeeded ? "SUCCESS" : "FAILED";
  text += ". Iterations: ";
  text += std::to_string(iterationCount);
  text += ".";
  text += " Data exchanged: ";
  text += std::to_string(DataExchangedKb(K, N, iterationCount));
  text += "Kb.";
  return text;
}

SyncResult RunSync(std::int32_t K, std::int32_t N, std::int32_t L, tTPM& MachineA, tTPM& MachineB, tInputVector& Inputs,
                   StepObserver& Observer, tLearningRule rule) {
  return detail::RunSyncWith(detail::ChosenKernels(), K, N, L, MachineA, MachineB, Inputs, Observer, rule);
}

namespace detail {

SyncResult RunSyncWith(const tPackedKernels& kernels, std::int32_t K, std::int32_t N, std::int32_t L, tTPM& MachineA,
                       tTPM& MachineB, tInputVector& Inputs, StepObserver& Observer, tLearningRule rule) {
  const std::int32_t MaxIterations = MaxIterationsFor(K, N, L);
  tShownSteps shown(Observer, MaxIterations, ChartScaleFor(K, N, L));
  tSyncRun run;
  const tRunOutcome outcome =
      run.RunWith(kernels, K, N, L, {rule, MaxIterations}, MachineA, MachineB, Inputs, RandomSource(), shown, nullptr);

  SyncResult result;
  result.Succeeded = outcome.Succeeded;
  result.IterationCount = static_cast<std::int32_t>(outcome.IterationCount);
  result.ResultText = ComposeResultText(result.Succeeded, K, N, result.IterationCount);
  return result;
}

} // namespace detail

} // namespace quorvan
