#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

namespace quorvan::lab {

// A progress line such as "[#########...........]  4500/10000 runs" of the given bar width.
std::string ProgressLine(std::int64_t done, std::int64_t total, std::int32_t width = 40);

// How long the rest of a request will take, from the pace of its runs so far.
struct TimeEstimate {
  bool Known = false;      // enough runs and time have gone by for an estimate
  double Elapsed = 0.0;    // seconds since the first run started
  double Rate = 0.0;       // runs finished a second so far
  double Rest = 0.0;       // seconds still to go
  double RestError = 0.0;  // the standard error of Rest, when ErrorKnown
  bool ErrorKnown = false; // enough runs and cells back the error
};

// What a cell of the grid costs before any of its runs has run: a run's
// steps grow about as L^2, each step costs K N for each of A, B and the
// attack's networks, and queries and attacks of each kind cost what their
// cells measure. Cells of one kind share a cost per weight.
struct CellCost {
  double Weight = 1.0;
  std::string Kind; // the attack and the queries
};
CellCost CostOf(const MachineShape& shape, const BatchSettings& batch);

// Times the runs of a request as they finish, its cells one after the other
// with the same runs each. Each cell's seconds per unit of weight is
// measured while it runs; a cell not yet started is taken at that of the
// cells of its kind measured so far, or of all of them. The standard error
// comes, within the running cell, from the spread of the pace over windows
// of at least a second (the ratio estimator's), and for the cells to come
// from how far the finished cells' costs strayed from their kind's; it is
// known only from MinWindows windows and, with cells to come, MinCells
// finished cells on.
class RunClock {
public:
  // No estimate before this many seconds, or before a run has finished.
  static constexpr double WarmUp = 10.0;
  static constexpr std::size_t MinWindows = 5;
  static constexpr std::size_t MinCells = 3;

  // A request of one cell throughout.
  RunClock();
  // A request of cells of runsPerCell runs each, given by AddCell in the
  // order they run before the first Add.
  explicit RunClock(std::int64_t runsPerCell);
  void AddCell(const CellCost& cell);
  // The cells in the order they run, each of runsPerCell runs.
  RunClock(const std::vector<CellCost>& cells, std::int64_t runsPerCell);

  // The runs finished by the given seconds since the start.
  void Add(std::int64_t done, double seconds);
  TimeEstimate Estimate(std::int64_t total) const;

private:
  struct Window {
    double Runs = 0.0;
    double Seconds = 0.0;
  };
  // What the runs of a kind, or of a cell, have taken.
  struct Measured {
    double Runs = 0.0;
    double Weighed = 0.0; // runs times their cells' weights
    double Seconds = 0.0;
  };
  // The cell of a run, by its index among all; the last cell past the end.
  std::size_t CellOf(std::int64_t run) const;
  // Seconds per unit of weight of the cells of a kind measured so far, or of all of them.
  double CostPerWeight(std::size_t kind) const;
  // Ends the running cell and starts the next one.
  void Finish();
  double RestErrorOf(std::int64_t total, double rest) const;

  // Each cell's weight and kind, a few bytes a cell: a grid may hold
  // hundreds of thousands.
  std::vector<float> weights_;
  std::vector<std::uint16_t> kinds_;
  std::int64_t runsPerCell_ = 0;       // 0: one cell throughout
  std::vector<std::string> kindNames_; // of the cells given
  std::vector<Measured> byKind_;       // the runs of each kind so far
  std::vector<double> weightToCome_;   // each kind's weight of the cells not yet begun
  std::size_t running_ = 0;            // the cell running
  Measured runningCell_;               // its runs so far
  double strays_ = 0.0;                // the sum of squares of the finished cells' strays from their kind's cost
  std::size_t finished_ = 0;           // the cells finished
  std::vector<Window> windows_;        // closed windows of the running cell
  std::int64_t done_ = 0;              // at the last Add
  double seconds_ = 0.0;
  std::int64_t windowDone_ = 0; // at the start of the open window
  double windowStart_ = 0.0;
};

// A request estimated to take longer than this, in seconds, says so on standard error.
inline constexpr double LongRequest = 3600;

// A duration as "4.2 s", "42 s", "3 min 05 s" or "2.4 h".
std::string DurationText(double seconds);

// The progress line with the pace: runs done, the rate, elapsed time, the
// estimate of the rest once known, with its error once known, and the runs
// of the finished shapes that reached their step limit, such as
// "[####......] 4500/10000 runs, 1234/s, 3 min 39 s gone, about 4 min 27 s left", which
// fits a terminal's 80 columns up to a billion runs.
std::string PaceLine(std::int64_t done, std::int64_t total, const TimeEstimate& estimate, std::int64_t atLimit = 0);

} // namespace quorvan::lab
