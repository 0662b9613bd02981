#pragma once

#include <cstdint>

#include "queries.h"
#include "run.h"
#include "settings.h"
#include "tpm.h"

namespace quorvan::lab {

// The rules of one run of A and B.
struct RunRules {
  tLearningRule Rule = tLearningRule::Hebbian;
  std::int64_t MaxSteps = 0;   // the step limit; 0: L^4*K*N
  bool Queries = false;        // inputs are queries, of A on odd steps and of B on even ones
  double QueryField = 0.0;     // H of the queries
  bool UniformQueries = false; // queries by the uniform construction, not the greedy one
};

// The lab's runs of A and B: the engine's run (run.h), the one the window's
// RunSync makes, with the lab's step limit and queries. One instance serves
// the runs of one thread, one after the other.
class SyncLoop {
public:
  // One run of A and B of the shape, drawing from random, told to listener,
  // which may leave it as it may leave any run of the engine's.
  tRunOutcome Run(const MachineShape& shape, const RunRules& rules, tTPM& A, tTPM& B, tRandomState& random,
                  tRunListener& listener);
  // The same, drawing from the random source of the calling thread.
  tRunOutcome Run(const MachineShape& shape, const RunRules& rules, tTPM& A, tTPM& B, tRunListener& listener);

private:
  tSyncRun run_;
  tInputVector inputs_;
  QuerySource queries_;
};

} // namespace quorvan::lab
