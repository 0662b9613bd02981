#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch.h"
#include "dynamics_bins.h"
#include "dynamics_request.h"
#include "dynamics_steps.h"
#include "dynamics_units.h"
#include "run.h"

namespace quorvan::lab {

class EavesdropperAttack;

// Listens to the runs of one thread and follows the overlap of each hidden
// unit of A with B's and with every eavesdropper's, updating a unit's
// overlap only on the steps that move it, from the sums of the networks'
// FollowedUnits: the per-step means go to a StepCurve and each unit step,
// with the kind of step and its change, to the bins of its pair, the bin of
// each unit's overlap kept from its last move.
class DynamicsTracker final : public RunObserver {
public:
  // followsEavesdroppers: whether the eavesdroppers keep their networks from
  // step to step, so that their unit steps can be told apart; otherwise only
  // the best overlap is followed, computed afresh each step.
  DynamicsTracker(const DynamicsChoices& choices, bool followsEavesdroppers);

  void Started(const tRunMachines& run) override;
  bool Agreed(const AgreeingStep& step) override;
  // The run ended after this many steps.
  void RunEnded(std::int64_t steps) { curve_.End(steps); }
  // Adds the runs of another tracker of the same choices.
  void Add(const DynamicsTracker& other);

  // The sums of the runs as integers, the curve's grid at least this stride,
  // appended to out; AddSums adds those of a tracker of the same choices.
  std::vector<std::int64_t> Sums(std::int64_t stride);
  void AddSums(const std::int64_t* sums);

  const StepCurve& Curve() const noexcept { return curve_; }
  const OverlapBins& Ab() const noexcept { return binsAb_; }
  const OverlapBins& Ae() const noexcept { return binsAe_; }

private:
  // The overlaps of the units of two followed networks, the bin of each, and their mean.
  struct Pair {
    std::vector<double> Overlaps;
    std::vector<std::size_t> Bins;
    double Mean = 0.0;
  };
  static void Measure(Pair& pair, const FollowedUnits& x, const FollowedUnits& y, const OverlapBins& bins);
  void Update(Pair& pair, const FollowedUnits& x, const FollowedUnits& y, OverlapBins& bins);
  double BestAe(bool fresh);

  bool followsEavesdroppers_;
  const EavesdropperAttack* eavesdroppers_ = nullptr; // the run's, null without networks
  StepCurve curve_;
  OverlapBins binsAb_;
  OverlapBins binsAe_;
  FollowedUnits a_, b_;
  std::vector<FollowedUnits> eves_;
  Pair ab_;
  std::vector<Pair> ae_;
  std::vector<std::int64_t> products_; // of a pair's units, on one step
};

} // namespace quorvan::lab
