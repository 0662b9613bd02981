#pragma once

#include <cstdint>

#include "run.h"
#include "settings.h"
#include "tpm.h"

namespace quorvan::lab {

// One step of a run on which A and B gave the same output and both learned.
struct AgreeingStep {
  std::int64_t Iteration;  // the step's 1-based number, counting every step
  std::int32_t Output;     // the output both machines gave
  std::int32_t Distance;   // distance of A and B after learning; 0 once they are equal
  const tRunMachines& Run; // the machines after learning and the input both were shown, as the run holds them
};

// What the lab hears of a run.
class RunListener {
public:
  virtual ~RunListener() = default;
  // Both machines hold fresh weights of this shape; no step has been made.
  virtual void RunStarted(const MachineShape& shape) = 0;
  // Right after RunStarted: the machines as the run drew them, before any step.
  virtual void MachinesDrawn(const tRunMachines&) {}
  // A and B agreed on a step and learned.
  virtual void StepAgreed(const AgreeingStep& step) = 0;
  // Whether StepAgreed reads the records of the run (its machines and input
  // as tpm.h has them, up to date on every run of a shape beyond the fast
  // form); asked once a run.
  virtual bool ReadsRecords() const noexcept { return true; }
};

} // namespace quorvan::lab
