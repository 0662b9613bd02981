#include "run_columns.h"

#include <array>
#include <string>

#include "record_fields.h"

namespace quorvan::lab {

namespace {

using B = const BatchSettings&;
using R = const RunRecord&;
using V = SavedRunFields&;

// How far a saved overlap may lie outside [-1, 1], as a mean of reals does.
constexpr double OverlapRounding = 1e-9;

// Whether a figure of the attack is there to read: in a run without an
// attack it must be null.
bool AttackGiven(V v, const char* key) {
  if (v.Batch.Attack != nullptr) {
    return true;
  }
  v.Fields.Null(key, "in a run without an attack");
  return false;
}

constexpr std::array Table{
    RunColumn{.Key = "steps",
              .Of = [](B, R r) -> Cell { return r.IterationCount; },
              .Read = [](V v) { v.Run.IterationCount = v.Fields.Count("steps", 1, v.StepLimit); }},
    // A run ends without synchronising only at its step limit.
    RunColumn{.Key = "success",
              .Of = [](B, R r) -> Cell { return r.Succeeded; },
              .Read =
                  [](V v) {
                    v.Run.Succeeded = v.Fields.Flag("success");
                    if (!v.Fields.Problem() && !v.Run.Succeeded && v.Run.IterationCount != v.StepLimit) {
                      v.Fields.Fault("steps", std::to_string(v.Run.IterationCount) +
                                                  " of a run that did not synchronise is not its limit " +
                                                  std::to_string(v.StepLimit));
                    }
                  }},
    RunColumn{.Key = "agreeing_steps",
              .Of = [](B, R r) -> Cell { return r.AgreeingSteps; },
              .Read = [](V v) { v.Run.AgreeingSteps = v.Fields.Count("agreeing_steps", 0, v.Run.IterationCount); }},
    // An attack succeeds only on the step A and B become equal.
    RunColumn{.Key = "attack_success",
              .Of = [](B b, R r) { return b.Attack != nullptr ? Cell(r.AttackSucceeded) : Cell(); },
              .Read =
                  [](V v) {
                    if (AttackGiven(v, "attack_success")) {
                      v.Run.AttackSucceeded = v.Fields.Flag("attack_success");
                      if (!v.Fields.Problem() && v.Run.AttackSucceeded && !v.Run.Succeeded) {
                        v.Fields.Fault("attack_success", "is true in a run that did not synchronise");
                      }
                    }
                  }},
    RunColumn{.Key = "best_overlap",
              .Of = [](B, R r) { return r.BestOverlap > NoOverlap ? Cell(r.BestOverlap) : Cell(); },
              .Read =
                  [](V v) {
                    if (AttackGiven(v, "best_overlap")) {
                      v.Run.BestOverlap =
                          v.Fields.RealOrNull("best_overlap", -1.0 - OverlapRounding, 1.0 + OverlapRounding)
                              .value_or(NoOverlap);
                    }
                  }},
};

} // namespace

std::span<const RunColumn> RunColumns() noexcept { return Table; }

} // namespace quorvan::lab
