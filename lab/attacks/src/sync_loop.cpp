#include "sync_loop.h"

#include "random_source.h"

namespace quorvan::lab {

tRunOutcome SyncLoop::Run(const MachineShape& shape, const RunRules& rules, tTPM& A, tTPM& B, tRandomState& random,
                          tRunListener& listener) {
  tInputSource* source = nullptr;
  if (rules.Queries) {
    queries_.Field = rules.QueryField;
    queries_.Uniform = rules.UniformQueries;
    source = &queries_;
  }
  return run_.Run(shape.K, shape.N, shape.L, {rules.Rule, StepLimit(shape, rules.MaxSteps)}, A, B, inputs_, random,
                  listener, source);
}

tRunOutcome SyncLoop::Run(const MachineShape& shape, const RunRules& rules, tTPM& A, tTPM& B, tRunListener& listener) {
  return Run(shape, rules, A, B, RandomSource(), listener);
}

} // namespace quorvan::lab
