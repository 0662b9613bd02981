#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quorvan::lab {

// The figures over the runs at one step.
struct StepFigures {
  std::int64_t Step = 0;    // 0: the fresh weights, before the first step
  std::int64_t Running = 0; // runs that had not ended before this step
  double Ab = 0.0;          // mean overlap of A and B
  double AbError = 0.0;
  double Ae = 0.0; // mean overlap of the best eavesdropper with A
  double AeError = 0.0;
};

// The mean overlaps of many runs step by step, on a grid of at most
// `points` steps 0, S, 2S, ...: S starts at 1 and doubles whenever a run
// passes the grid's end, so that S is the least power of two for which the
// longest run fits. A run that ended holds its last overlaps. Sums are exact
// integers (FixedScale), the same whatever the order of runs and merges.
class StepCurve {
public:
  // points: at least 2; until: the last step followed, 0 for the end of the longest run.
  StepCurve(std::int32_t points, std::int64_t until);

  // A run starts with these overlaps (ae: 0 without eavesdroppers).
  void Start(double ab, double ae);
  // From this step (1-based) on, the run's overlaps are these.
  void Move(std::int64_t step, double ab, double ae);
  // The run ended after `steps` steps.
  void End(std::int64_t steps);
  // Adds the runs of another curve with the same points and until.
  void Add(const StepCurve& other);

  // Doubles the stride until it is at least this.
  void CoarsenTo(std::int64_t stride);
  // The sums as integers, appended to out; AddSums adds those of a curve of the same stride.
  void AppendSums(std::vector<std::int64_t>& out) const;
  const std::int64_t* AddSums(const std::int64_t* sums);

  std::int64_t Stride() const noexcept { return stride_; }
  std::int64_t Runs() const noexcept { return runs_; }
  // The figures of every grid step up to the end of the longest run (or until).
  std::vector<StepFigures> Figures() const;

private:
  // Per grid point: the sums of ab, ab^2, ae, ae^2 of the runs still going,
  // and how many; and the sums of the runs that ended before the point, as
  // differences (a run adds its last values at the first point after its
  // end, one past the grid's end when it fills the grid).
  enum Sum { Ab, Ab2, Ae, Ae2, Count };
  using Sums = std::array<std::int64_t, Count + 1>;
  void Fill(std::int64_t upTo);
  void Coarsen();
  Sums Values() const noexcept;

  std::int64_t points_;
  std::int64_t until_;
  std::int64_t stride_ = 1;
  std::int64_t runs_ = 0;
  std::int64_t longest_ = 0;
  std::vector<Sums> going_;
  std::vector<Sums> ended_;
  // The run in progress.
  double ab_ = 0.0, ae_ = 0.0;
  std::int64_t next_ = 0; // its first grid point not yet filled
};

} // namespace quorvan::lab
