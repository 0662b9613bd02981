#include "sync_loop.h"

#include "random_source.h"

namespace quorvan::lab {

namespace {

// Passes the engine's run on to a listener of the lab.
class Told final : public tRunListener {
public:
  Told(RunListener& listener, const MachineShape& shape) noexcept : listener_(listener), shape_(shape) {}
  void Started(const tRunMachines& run) override {
    listener_.RunStarted(shape_);
    listener_.MachinesDrawn(run);
  }
  void Agreed(const tAgreedStep& step, const tRunMachines& run) override {
    listener_.StepAgreed({step.Iteration, step.Output, step.Distance, run});
  }
  bool ReadsRecords() const noexcept override { return listener_.ReadsRecords(); }

private:
  RunListener& listener_;
  const MachineShape& shape_;
};

} // namespace

RunOutcome SyncLoop::Run(const MachineShape& shape, const RunRules& rules, tTPM& A, tTPM& B, tRandomState& random,
                         RunListener& listener) {
  tInputSource* source = nullptr;
  if (rules.Queries) {
    queries_.Field = rules.QueryField;
    queries_.Uniform = rules.UniformQueries;
    source = &queries_;
  }
  Told told(listener, shape);
  return run_.Run(shape.K, shape.N, shape.L, {rules.Rule, StepLimit(shape, rules.MaxSteps)}, A, B, inputs_, random,
                  told, source);
}

RunOutcome SyncLoop::Run(const MachineShape& shape, const RunRules& rules, tTPM& A, tTPM& B, RunListener& listener) {
  return Run(shape, rules, A, B, RandomSource(), listener);
}

} // namespace quorvan::lab
