/*
 * Sums unit steps by the overlap the unit had before the step, and turns each bin's sums into
 * means, shares and standard errors. Separately filled objects are merged bin by bin, either
 * directly or through the flat list that AppendSums writes and AddSums reads back in the same
 * order. The sums are integers, so neither the split of the work nor the order of merging changes
 * the figures.
 */
#include "dynamics_bins.h"

#include <algorithm>
#include <cmath>

namespace quorvan::lab {

// The bins cover -1 to 1, with one more at the end for overlap 1. The 1e-9 keeps a rounding error
// in the division from adding a spare bin: width 0.1 gives 20 + 1.
OverlapBins::OverlapBins(double width)
    : width_(width), perWidth_(1.0 / width), bins_(static_cast<std::size_t>(std::ceil(2.0 / width - 1e-9)) + 1) {}

void OverlapBins::Add(double before, double after, UnitStep kind) noexcept {
  if (kind == UnitStep::Still) {
    AddStill(BinOf(before)); // the overlap of an unmoved unit stays as it was
  } else {
    AddMove(BinOf(before), before, after, kind);
  }
}

// Bins are matched by index, so both sides need the same width.
void OverlapBins::Add(const OverlapBins& other) noexcept {
  for (std::size_t i = 0; i < bins_.size() && i < other.bins_.size(); ++i) {
    bins_[i].Count += other.bins_[i].Count;
    bins_[i].Attractive += other.bins_[i].Attractive;
    bins_[i].Repulsive += other.bins_[i].Repulsive;
    bins_[i].Delta += other.bins_[i].Delta;
    bins_[i].Squares += other.bins_[i].Squares;
  }
}

void OverlapBins::AppendSums(std::vector<std::int64_t>& out) const {
  const auto halves = [&out](WideSum value) {
    out.push_back(static_cast<std::int64_t>(value >> 64));
    out.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(value)));
  };
  for (const Sums& bin : bins_) {
    out.insert(out.end(), {bin.Count, bin.Attractive, bin.Repulsive});
    halves(bin.Delta);
    halves(bin.Squares);
  }
}

const std::int64_t* OverlapBins::AddSums(const std::int64_t* sums) noexcept {
  const auto whole = [&sums] {
    const auto high = static_cast<WideBits>(static_cast<std::uint64_t>(*sums++)) << 64;
    return static_cast<WideSum>(high | static_cast<std::uint64_t>(*sums++));
  };
  for (Sums& bin : bins_) {
    bin.Count += *sums++;
    bin.Attractive += *sums++;
    bin.Repulsive += *sums++;
    bin.Delta += whole();
    bin.Squares += whole();
  }
  return sums;
}

namespace {

// The standard error of a share p of n.
double ShareError(double p, double n) noexcept { return n > 1 ? std::sqrt(p * (1 - p) / n) : 0.0; }

} // namespace

std::vector<BinFigures> OverlapBins::Figures() const {
  std::vector<BinFigures> figures;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const Sums& bin = bins_[i];
    if (bin.Count == 0) {
      continue;
    }
    const bool one = i + 1 == bins_.size();
    BinFigures f;
    f.Low = one ? 1.0 : -1.0 + static_cast<double>(i) * width_;
    f.High = one ? 1.0 : std::min(1.0, -1.0 + static_cast<double>(i + 1) * width_);
    f.Count = bin.Count;
    const auto n = static_cast<double>(bin.Count);
    f.Delta = static_cast<double>(bin.Delta) / FixedScale / n;
    const double meanSquare = static_cast<double>(bin.Squares) / FixedScale / n;
    // Rounding can leave the difference slightly negative, which would make the square root NaN.
    // The factor n / (n - 1) gives the sample variance; a single step gets 0.
    const double variance = std::max(0.0, meanSquare - f.Delta * f.Delta) * (n > 1 ? n / (n - 1) : 0.0);
    f.DeltaError = std::sqrt(variance / n);
    f.Attractive = static_cast<double>(bin.Attractive) / n;
    f.AttractiveError = ShareError(f.Attractive, n);
    f.Repulsive = static_cast<double>(bin.Repulsive) / n;
    f.RepulsiveError = ShareError(f.Repulsive, n);
    figures.push_back(f);
  }
  return figures;
}

} // namespace quorvan::lab
