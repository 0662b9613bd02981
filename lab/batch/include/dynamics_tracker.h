#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch.h"
#include "dynamics_bins.h"
#include "dynamics_request.h"
#include "dynamics_steps.h"
#include "run.h"

namespace quorvan::lab {

class EavesdropperAttack;

// The sum over a hidden unit's N inputs of the products of two networks'
// weights, both of one shape and form.
std::int64_t UnitProduct(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept;

// A unit's sums a.a, b.b and a.b, in one pass where the form allows.
struct UnitSums {
  std::int64_t Xx = 0, Yy = 0, Xy = 0;
};
UnitSums PairSums(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept;

// The unit's overlap (UnitOverlap) of two networks' weights.
double PairOverlap(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept;

// A copy of a network's weights, unit by unit, to tell which units a step moved.
class UnitRows {
public:
  void Take(const tWeightRows& rows);
  // Whether unit i of rows differs from the copy.
  bool Moved(const tWeightRows& rows, std::int32_t i) const noexcept;
  // Copies unit i of rows.
  void Keep(const tWeightRows& rows, std::int32_t i) noexcept;

private:
  std::vector<std::byte> bytes_;
  std::size_t rowBytes_ = 0;
};

// Listens to the runs of one thread and follows the overlap of each hidden
// unit of A with B's and with every eavesdropper's, updating a unit's
// overlap only on the steps that move it: the per-step means go to a
// StepCurve and each unit step, with the kind of step and its change, to
// the bins of its pair.
class DynamicsTracker final : public RunObserver {
public:
  // followsEavesdroppers: whether the eavesdroppers keep their networks from
  // step to step, so that their unit steps can be told apart; otherwise only
  // the best overlap is followed, computed afresh each step.
  DynamicsTracker(const DynamicsChoices& choices, bool followsEavesdroppers);

  void RunStarted(const tRunMachines& run, const Attack* attack) override;
  void StepAgreed(const AgreeingStep& step, const Attack* attack) override;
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

  // The overlaps of A's units with B's, and with each eavesdropper's, as they are now.
  const std::vector<double>& UnitOverlapsAb() const noexcept { return ab_.Overlaps; }

private:
  struct Network {
    UnitRows Copy;
    std::vector<char> Moved; // by the last step
  };
  struct Pair {
    std::vector<double> Overlaps; // of each unit
  };
  static void Take(Network& network, const tWeightRows& rows);
  static void Step(Network& network, const tWeightRows& rows);
  static void Measure(Pair& pair, const tWeightRows& xRows, const tWeightRows& yRows);
  static void Update(Pair& pair, const Network& x, const tWeightRows& xRows, const Network& y, const tWeightRows& yRows,
                     OverlapBins* bins);
  double BestAe(const tRunMachines& run, bool fresh);

  bool followsEavesdroppers_;
  const EavesdropperAttack* eavesdroppers_ = nullptr; // the run's, null without networks
  StepCurve curve_;
  OverlapBins binsAb_;
  OverlapBins binsAe_;
  Network a_, b_;
  std::vector<Network> eves_;
  Pair ab_;
  std::vector<Pair> ae_;
};

} // namespace quorvan::lab
