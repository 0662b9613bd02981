/*
 * Averages the overlaps ab and ae over many runs on a grid with a fixed number of points, whose
 * stride doubles when a run outgrows it. Each run calls Start, then Move in rising step order,
 * then End. Overlaps hold between moves, so grid points are filled late, once the next move or the
 * end shows how long the values lasted. A run counts in going_ up to its end and in ended_ from
 * the next point on, and Figures joins the two.
 */
#include "dynamics_steps.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "dynamics_bins.h"

namespace quorvan::lab {

// A run that fills the last grid point leaves its final values one past it, hence the extra entry
// in ended_.
StepCurve::StepCurve(std::int32_t points, std::int64_t until)
    : points_(std::max(points, 2)), until_(until), going_(static_cast<std::size_t>(points_)),
      ended_(static_cast<std::size_t>(points_) + 1) {}

StepCurve::Sums StepCurve::Values() const noexcept {
  return {ToFixed(ab_), ToFixed(ab_ * ab_), ToFixed(ae_), ToFixed(ae_ * ae_), 1};
}

void StepCurve::Coarsen() {
  for (std::int64_t j = 0; j < points_; ++j) {
    const auto at = static_cast<std::size_t>(j);
    // Rising j reads each source before it is overwritten.
    going_[at] = 2 * j < points_ ? going_[static_cast<std::size_t>(2 * j)] : Sums{};
  }
  std::vector<Sums> ended(ended_.size());
  for (std::int64_t i = 0; i <= points_; ++i) {
    // Ends round up to the next point that remains: 3 goes to 2, the old point 4. Rounding down
    // would count the run twice at a point it had already filled.
    auto& to = ended[static_cast<std::size_t>((i + 1) / 2)];
    for (std::size_t k = 0; k < to.size(); ++k) {
      to[k] += ended_[static_cast<std::size_t>(i)][k];
    }
  }
  ended_ = std::move(ended);
  stride_ *= 2;
  next_ = (next_ + 1) / 2;
}

// Gives the run's present overlaps to every grid point up to step upTo.
void StepCurve::Fill(std::int64_t upTo) {
  if (next_ * stride_ > upTo) {
    return; // the run's present overlaps are on the grid up to upTo
  }
  // With 4 points and stride 1, step 9 doubles the stride to 4, leaving points at steps 0, 4 and
  // 8.
  while (upTo / stride_ >= points_) {
    Coarsen();
  }
  const Sums values = Values();
  for (; next_ * stride_ <= upTo; ++next_) {
    auto& point = going_[static_cast<std::size_t>(next_)];
    for (std::size_t k = 0; k < point.size(); ++k) {
      point[k] += values[k];
    }
  }
}

void StepCurve::Start(double ab, double ae) {
  ab_ = ab;
  ae_ = ae;
  next_ = 0;
  ++runs_;
}

void StepCurve::Move(std::int64_t step, double ab, double ae) {
  if (until_ > 0 && step > until_) {
    return; // the run is followed no further
  }
  // The old overlaps held through the step before, so they must be written before they are
  // replaced.
  Fill(step - 1);
  ab_ = ab;
  ae_ = ae;
}

void StepCurve::End(std::int64_t steps) {
  const std::int64_t last = until_ > 0 ? std::min(steps, until_) : steps;
  Fill(last);
  longest_ = std::max(longest_, last);
  Sums held = Values();
  // An ended run still weighs in the means but no longer counts as running.
  held[Count] = 0;
  auto& point = ended_[static_cast<std::size_t>(next_)];
  for (std::size_t k = 0; k < point.size(); ++k) {
    point[k] += held[k];
  }
}

void StepCurve::Add(const StepCurve& other) {
  // Both sides end on the wider of the two strides; they need the same number of points.
  StepCurve coarse = other;
  coarse.CoarsenTo(stride_);
  CoarsenTo(coarse.stride_);
  for (auto [to, from] : {std::pair{&going_, &coarse.going_}, std::pair{&ended_, &coarse.ended_}}) {
    for (std::size_t j = 0; j < to->size(); ++j) {
      for (std::size_t k = 0; k < (*to)[j].size(); ++k) {
        (*to)[j][k] += (*from)[j][k];
      }
    }
  }
  runs_ += other.runs_;
  longest_ = std::max(longest_, other.longest_);
}

void StepCurve::CoarsenTo(std::int64_t stride) {
  while (stride_ < stride) {
    Coarsen();
  }
}

void StepCurve::AppendSums(std::vector<std::int64_t>& out) const {
  out.insert(out.end(), {runs_, longest_});
  for (const auto* points : {&going_, &ended_}) {
    for (const auto& point : *points) {
      out.insert(out.end(), point.begin(), point.end());
    }
  }
}

// The list carries no stride, so it must come from a curve with this one's stride and number of
// points.
const std::int64_t* StepCurve::AddSums(const std::int64_t* sums) {
  runs_ += *sums++;
  longest_ = std::max(longest_, *sums++);
  for (auto* points : {&going_, &ended_}) {
    for (auto& point : *points) {
      for (auto& sum : point) {
        sum += *sums++;
      }
    }
  }
  return sums;
}

namespace {

// The mean and its standard error of n values from the fixed-point sums of them and their squares.
std::pair<double, double> MeanOf(std::int64_t sum, std::int64_t squares, std::int64_t n) noexcept {
  if (n == 0) {
    return {0.0, 0.0};
  }
  const auto count = static_cast<double>(n);
  const double mean = static_cast<double>(sum) / FixedScale / count;
  const double meanSquare = static_cast<double>(squares) / FixedScale / count;
  const double variance = n > 1 ? std::max(0.0, meanSquare - mean * mean) * count / (count - 1) : 0.0;
  return {mean, std::sqrt(variance / count)};
}

} // namespace

std::vector<StepFigures> StepCurve::Figures() const {
  std::vector<StepFigures> figures;
  Sums ended{};
  for (std::int64_t j = 0; j < points_ && j * stride_ <= longest_; ++j) {
    const auto& going = going_[static_cast<std::size_t>(j)];
    for (std::size_t k = 0; k < ended.size(); ++k) {
      // A running total: each run that ended by point j keeps contributing its final overlaps.
      ended[k] += ended_[static_cast<std::size_t>(j)][k];
    }
    StepFigures f;
    f.Step = j * stride_;
    f.Running = going[Count];
    std::tie(f.Ab, f.AbError) = MeanOf(going[Ab] + ended[Ab], going[Ab2] + ended[Ab2], runs_);
    std::tie(f.Ae, f.AeError) = MeanOf(going[Ae] + ended[Ae], going[Ae2] + ended[Ae2], runs_);
    figures.push_back(f);
  }
  return figures;
}

} // namespace quorvan::lab
