#include "dynamics_tracker.h"

#include <algorithm>
#include <numeric>

#include "attack.h"

namespace quorvan::lab {

namespace {

tWeightRows RowsOf(const tRunMachines& run, bool first) noexcept {
  if (run.PackedA != nullptr) {
    return WeightRowsOf(first ? *run.PackedA : *run.PackedB);
  }
  return WeightRowsOf(first ? run.A : run.B);
}

double Mean(const std::vector<double>& values) noexcept {
  return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

} // namespace

DynamicsTracker::DynamicsTracker(const DynamicsChoices& choices, bool followsEavesdroppers)
    : followsEavesdroppers_(followsEavesdroppers), curve_(choices.Points, choices.Until), binsAb_(choices.BinWidth),
      binsAe_(choices.BinWidth) {}

void DynamicsTracker::Measure(Pair& pair, const FollowedUnits& x, const FollowedUnits& y, const OverlapBins& bins) {
  const auto units = x.Units();
  pair.Overlaps.resize(static_cast<std::size_t>(units));
  pair.Bins.resize(pair.Overlaps.size());
  for (std::int32_t i = 0; i < units; ++i) {
    const auto at = static_cast<std::size_t>(i);
    pair.Overlaps[at] = UnitOverlap(x.Product(y, i), x.Squares(i), y.Squares(i));
    pair.Bins[at] = bins.BinOf(pair.Overlaps[at]);
  }
  pair.Mean = Mean(pair.Overlaps);
}

// A unit that neither network moved keeps its overlap and bin, a change of
// 0; the others take the overlap of their new sums. In rows of whole blocks
// the overlap of every unit is taken again, which gives an unmoved one the
// overlap it had, as fast, as measured, as telling the moved units apart.
void DynamicsTracker::Update(Pair& pair, const FollowedUnits& x, const FollowedUnits& y, OverlapBins& bins) {
  const bool every = x.Blocks() && y.Blocks();
  if (every) {
    products_.resize(pair.Bins.size());
    x.Products(y, products_.data());
  }
  for (std::size_t at = 0; at < pair.Bins.size(); ++at) {
    const auto i = static_cast<std::int32_t>(at);
    const UnitStep kind = ClassifyStep(x.Moved(i), y.Moved(i));
    if (!every && kind == UnitStep::Still) {
      bins.AddStill(pair.Bins[at]);
      continue;
    }
    const std::int64_t product = every ? products_[at] : x.Product(y, i);
    const double after = UnitOverlap(product, x.Squares(i), y.Squares(i));
    bins.AddMove(pair.Bins[at], pair.Overlaps[at], after, kind);
    pair.Overlaps[at] = after;
    pair.Bins[at] = bins.BinOf(after);
  }
  pair.Mean = Mean(pair.Overlaps);
}

// The best mean overlap with A of a live eavesdropper; with fresh, each
// eavesdropper's overlaps are measured anew rather than followed.
double DynamicsTracker::BestAe(bool fresh) {
  const EavesdropperAttack* eves = eavesdroppers_;
  if (eves == nullptr) {
    return 0.0;
  }
  const std::size_t live = eves->Live();
  if (fresh) {
    eves_.resize(live);
    ae_.resize(live);
  }
  double best = live > 0 ? -1.0 : 0.0;
  for (std::size_t m = 0; m < live; ++m) {
    if (fresh) {
      eves_[m].Take(eves->Rows(m));
      Measure(ae_[m], a_, eves_[m], binsAe_);
    } else {
      eves_[m].Step(eves->Rows(m));
      Update(ae_[m], a_, eves_[m], binsAe_);
    }
    best = std::max(best, ae_[m].Mean);
  }
  return best;
}

void DynamicsTracker::Started(const tRunMachines& run) {
  a_.Take(RowsOf(run, true));
  b_.Take(RowsOf(run, false));
  Measure(ab_, a_, b_, binsAb_);
  // The attack is the run's for all its steps.
  eavesdroppers_ = dynamic_cast<const EavesdropperAttack*>(Eavesdroppers());
  curve_.Start(ab_.Mean, BestAe(true));
}

bool DynamicsTracker::Agreed(const AgreeingStep& step) {
  a_.Step(RowsOf(step.Run, true));
  b_.Step(RowsOf(step.Run, false));
  Update(ab_, a_, b_, binsAb_);
  const double ae = BestAe(!followsEavesdroppers_);
  curve_.Move(step.Iteration, ab_.Mean, ae);
  return true;
}

std::vector<std::int64_t> DynamicsTracker::Sums(std::int64_t stride) {
  curve_.CoarsenTo(stride);
  std::vector<std::int64_t> sums;
  curve_.AppendSums(sums);
  binsAb_.AppendSums(sums);
  binsAe_.AppendSums(sums);
  return sums;
}

void DynamicsTracker::AddSums(const std::int64_t* sums) {
  sums = curve_.AddSums(sums);
  sums = binsAb_.AddSums(sums);
  binsAe_.AddSums(sums);
}

void DynamicsTracker::Add(const DynamicsTracker& other) {
  curve_.Add(other.curve_);
  binsAb_.Add(other.binsAb_);
  binsAe_.Add(other.binsAe_);
}

} // namespace quorvan::lab
