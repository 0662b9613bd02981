#include "sync_run.h"

#include "packed_kernels.h"

namespace quorvan {

void StepObserver::Started(const tRunMachines& run) { SizeWeightGrids(run.A.K, run.A.N); }

bool StepObserver::Agreed(const tAgreedStep& step) {
  const tTPM& A = step.Run.A;
  PlotStep(static_cast<std::int32_t>(step.Iteration), static_cast<std::int32_t>(step.Run.MaxSteps),
           ChartScaleFor(A.K, A.N, A.L), step.PreviousDistance, step.Distance);
  ShowWeights(step.Run.A, step.Run.B);
  RefreshView();
  return true;
}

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
  tSyncRun run;
  const tRunOutcome outcome = run.RunWith(kernels, K, N, L, {rule, MaxIterations}, MachineA, MachineB, Inputs,
                                          RandomSource(), Observer, nullptr);

  SyncResult result;
  result.Succeeded = outcome.Succeeded;
  result.IterationCount = static_cast<std::int32_t>(outcome.IterationCount);
  result.ResultText = ComposeResultText(result.Succeeded, K, N, result.IterationCount);
  return result;
}

} // namespace detail

} // namespace quorvan
