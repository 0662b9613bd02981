#include "sync_run.h"

#include "packed_kernels.h"
#include "packed_tpm.h"

namespace quorvan {

namespace {

void Prepare(tTPM& machine, std::int32_t K, std::int32_t N, std::int32_t L) {
  machine.K = K;
  machine.N = N;
  machine.L = L;
  TPMInit(machine);
  TPMRandomWeights(machine);
}

// The numbers of a run that its steps use and change.
struct tRunState {
  std::int32_t MaxIterations = 0;
  std::int32_t ChartScale = 0;
  std::int32_t Distance = 0;
};

// Shows an agreeing step: the chart's point, the weights and a repaint.
void ShowStep(StepObserver& Observer, const tRunState& run, std::int32_t Iteration, std::int32_t PreviousDistance,
              std::int32_t Distance, const tTPM& MachineA, const tTPM& MachineB) {
  Observer.PlotStep(Iteration, run.MaxIterations, run.ChartScale, PreviousDistance, Distance);
  Observer.ShowWeights(MachineA, MachineB);
  Observer.RefreshView();
}

// The steps of a run on the records themselves, with the 32-bit operations.
// Returns the number of steps taken.
std::int32_t StepRecords(tRunState& run, tTPM& MachineA, tTPM& MachineB, tInputVector& Inputs, StepObserver& Observer,
                         tLearningRule rule) {
  const std::int32_t K = MachineA.K;
  const std::int32_t N = MachineA.N;
  for (std::int32_t Iteration = 1; Iteration <= run.MaxIterations; ++Iteration) {
    RandomInput(Inputs, K, N);
    TPMOutput(MachineA, Inputs.Values);
    TPMOutput(MachineB, Inputs.Values);
    if (MachineA.Tau != MachineB.Tau) {
      continue;
    }
    TPMLearnRule(MachineA, Inputs.Values, rule);
    TPMLearnRule(MachineB, Inputs.Values, rule);
    const std::int32_t PreviousDistance = run.Distance;
    run.Distance = TPMDistance(MachineA, MachineB);
    ShowStep(Observer, run, Iteration, PreviousDistance, run.Distance, MachineA, MachineB);
    if (run.Distance == 0) {
      return Iteration;
    }
  }
  return run.MaxIterations;
}

// Shows the agreeing steps of a run in the fast form, bringing the records
// up to date first when the observer reads them.
class tShownSteps final : public detail::tAgreeingSteps {
public:
  tShownSteps(StepObserver& Observer, bool reads, const tRunState& run, const tPackedTPM& a, const tPackedTPM& b,
              const tPackedInput& input, tTPM& MachineA, tTPM& MachineB, tInputVector& Inputs)
      : Observer_(Observer), run_(run), a_(a), b_(b), input_(input), MachineA_(MachineA), MachineB_(MachineB),
        Inputs_(Inputs), reads_(reads) {}

  void Agreed(std::int32_t Iteration, std::int32_t PreviousDistance, std::int32_t Distance) override {
    if (reads_) {
      UnpackMachine(a_, MachineA_);
      UnpackMachine(b_, MachineB_);
      UnpackInput(input_, Inputs_.Values);
    }
    ShowStep(Observer_, run_, Iteration, PreviousDistance, Distance, MachineA_, MachineB_);
  }

private:
  StepObserver& Observer_;
  const tRunState& run_;
  const tPackedTPM& a_;
  const tPackedTPM& b_;
  const tPackedInput& input_;
  tTPM& MachineA_;
  tTPM& MachineB_;
  tInputVector& Inputs_;
  bool reads_;
};

// The same steps on the machines' fast form, with the same draws and
// outcomes. The records are brought up to date before each shown step when
// the observer reads them, and at the end.
std::int32_t StepPacked(const detail::tPackedKernels& kernels, tRunState& run, tTPM& MachineA, tTPM& MachineB,
                        tInputVector& Inputs, StepObserver& Observer, tLearningRule rule) {
  tPackedTPM a;
  tPackedTPM b;
  PackMachine(MachineA, a);
  PackMachine(MachineB, b);
  tPackedInput input;
  PackedInputInit(input, MachineA.K, MachineA.N);
  const bool reads = Observer.ReadsRecords();
  tShownSteps shown(Observer, reads, run, a, b, input, MachineA, MachineB, Inputs);
  const std::int32_t IterationCount =
      kernels.Run(a, b, input, RandomSource(), rule, run.MaxIterations, reads, run.Distance, shown);
  if (run.MaxIterations >= 1) {
    UnpackMachine(a, MachineA);
    UnpackMachine(b, MachineB);
    UnpackInput(input, Inputs.Values);
  }
  return IterationCount;
}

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
  Prepare(MachineA, K, N, L);
  Prepare(MachineB, K, N, L);
  Observer.SizeWeightGrids(K, N);

  tRunState run;
  run.Distance = TPMDistance(MachineA, MachineB);
  run.MaxIterations = MaxIterations;
  run.ChartScale = ChartScaleFor(K, N, L);
  const std::int32_t IterationCount = FitsPackedForm(L)
                                          ? StepPacked(kernels, run, MachineA, MachineB, Inputs, Observer, rule)
                                          : StepRecords(run, MachineA, MachineB, Inputs, Observer, rule);

  SyncResult result;
  result.Succeeded = run.Distance == 0;
  result.IterationCount = IterationCount;
  result.ResultText = ComposeResultText(result.Succeeded, K, N, IterationCount);
  return result;
}

} // namespace detail

} // namespace quorvan
