#include "dynamics_bins.h"

#include <algorithm>
#include <cmath>

namespace quorvan::lab {

std::int64_t ToFixed(double value) noexcept { return static_cast<std::int64_t>(value * FixedScale); }

OverlapBins::OverlapBins(double width)
    : width_(width), perWidth_(1.0 / width), bins_(static_cast<std::size_t>(std::ceil(2.0 / width - 1e-9)) + 1) {}

std::size_t OverlapBins::BinOf(double rho) const noexcept {
  const std::size_t regular = bins_.size() - 1;
  if (rho >= 1.0) {
    return regular;
  }
  const double at = std::floor((rho + 1.0) * perWidth_);
  return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(regular - 1)));
}

void OverlapBins::Add(double before, double after, UnitStep kind) noexcept {
  Sums& bin = bins_[BinOf(before)];
  ++bin.Count;
  if (kind == UnitStep::Still) {
    return; // the overlap of an unmoved unit stays as it was
  }
  const double change = after - before;
  bin.Attractive += kind == UnitStep::Attractive ? 1 : 0;
  bin.Repulsive += kind == UnitStep::Repulsive ? 1 : 0;
  bin.Delta += ToFixed(change);
  bin.Squares += ToFixed(change * change);
}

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
