#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvan::lab {

// What one step does to a hidden unit of a pair of networks: of the two,
// how many moved it.
enum class UnitStep {
  Still = 0,      // neither network moves the unit
  Repulsive = 1,  // only one of them moves it
  Attractive = 2, // both move it: the same learning step on both sides
};

// The kind of step a unit takes, from whether each network of the pair moved it.
constexpr UnitStep ClassifyStep(bool firstMoves, bool secondMoves) noexcept {
  return static_cast<UnitStep>(static_cast<int>(firstMoves) + static_cast<int>(secondMoves));
}

// Fixed-point sums: every value is cut to a multiple of 2^-32 before it
// is added, so that sums are exact integers and come out the same in any
// order, on any number of threads and processes.
inline constexpr double FixedScale = 4294967296.0;
// The sums of many fixed-point values, which pass 2^63.
__extension__ typedef __int128 WideSum;
__extension__ typedef unsigned __int128 WideBits;
inline std::int64_t ToFixed(double value) noexcept { return static_cast<std::int64_t>(value * FixedScale); }

// The figures of one bin of the overlap before a step.
struct BinFigures {
  double Low = 0.0; // the bin holds overlaps from Low to below High; Low == High == 1 for overlap 1 exactly
  double High = 0.0;
  std::int64_t Count = 0; // unit steps seen with an overlap in the bin
  double Delta = 0.0;     // mean change of the unit's overlap on the step
  double DeltaError = 0.0;
  double Attractive = 0.0; // share of the unit steps that were attractive
  double AttractiveError = 0.0;
  double Repulsive = 0.0;
  double RepulsiveError = 0.0;
};

// Unit steps of one pair of networks, gathered in bins of the unit's overlap
// before the step: bins of the width from -1 up to 1, and one of their own
// for overlap 1 exactly, where equal units stay.
class OverlapBins {
public:
  explicit OverlapBins(double width);

  // A unit step from overlap `before` to `after`, of this kind.
  void Add(double before, double after, UnitStep kind) noexcept;
  // The bin of an overlap, for the two below.
  std::size_t BinOf(double rho) const noexcept {
    const std::size_t regular = bins_.size() - 1;
    // Of the values cut at 0, the cast takes the floor.
    const double at = std::max((rho + 1.0) * perWidth_, 0.0);
    const std::size_t below = std::min(static_cast<std::size_t>(static_cast<std::int64_t>(at)), regular - 1);
    return rho >= 1.0 ? regular : below;
  }
  // A unit step that moved neither network, from an overlap in this bin.
  void AddStill(std::size_t bin) noexcept { ++bins_[bin].Count; }
  // A unit step from `before`, in this bin, to `after`: of a step that moved
  // neither network, after must be before.
  void AddMove(std::size_t at, double before, double after, UnitStep kind) noexcept {
    Sums& bin = bins_[at];
    ++bin.Count;
    const double change = after - before;
    bin.Attractive += kind == UnitStep::Attractive ? 1 : 0;
    bin.Repulsive += kind == UnitStep::Repulsive ? 1 : 0;
    bin.Delta += ToFixed(change);
    bin.Squares += ToFixed(change * change);
  }
  // Adds the steps of other, whose width is the same.
  void Add(const OverlapBins& other) noexcept;

  // The sums as integers, appended to out; AddSums adds those of bins of the same width.
  void AppendSums(std::vector<std::int64_t>& out) const;
  const std::int64_t* AddSums(const std::int64_t* sums) noexcept;

  // The bins that saw a step, lowest overlap first.
  std::vector<BinFigures> Figures() const;

private:
  struct Sums {
    std::int64_t Count = 0;
    std::int64_t Attractive = 0;
    std::int64_t Repulsive = 0;
    WideSum Delta = 0;   // fixed point
    WideSum Squares = 0; // of the changes, fixed point
  };

  double width_;
  double perWidth_;        // 1 / width_
  std::vector<Sums> bins_; // the regular bins, then the one of overlap 1
};

} // namespace quorvan::lab
