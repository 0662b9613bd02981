#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_record.h"
#include "settings.h"

namespace quorvan::lab {

// The two-sided 95% quantile of the standard normal distribution.
inline constexpr double Z95 = 1.959963984540054;

// A two-sided interval for a proportion.
struct Interval {
  double Low = 0.0;
  double High = 1.0;

  friend bool operator==(const Interval&, const Interval&) = default;
};

// The 95% Wilson score interval of successes out of trials; [0, 1] for no trials.
Interval WilsonInterval(std::int64_t successes, std::int64_t trials) noexcept;

// The figures of a batch of one shape.
struct BatchSummary {
  std::int64_t Runs = 0;
  std::int64_t Successes = 0;
  double SuccessRate = 0.0;
  Interval SuccessInterval;
  // Steps to synchronise over the successful runs; meaningful when Successes > 0.
  double StepsMean = 0.0;
  double StepsSd = 0.0;      // sample standard deviation (0 for one run)
  double StepsMedian = 0.0;  // middle value, or the mean of the two middle values
  std::int64_t StepsP90 = 0; // nearest rank: the ceil(0.9 n)-th smallest
  bool RanksExact = true;    // false: median and p90 unknown, for rows merged without their runs' steps
  std::int64_t StepsMax = 0;
  // Over all runs, successful or not.
  double AgreeingMean = 0.0;
  double DataKbMean = 0.0; // the window's data figure per run, in kbit of 1024 bits
  std::int64_t AttackSuccesses = 0;
  double AttackSuccessRate = 0.0;
  Interval AttackInterval;

  friend bool operator==(const BatchSummary&, const BatchSummary&) = default;
};

// The runs that reached their step limit unsynchronised: a run ends
// unsynchronised only there, so every run that failed.
constexpr std::int64_t LimitHits(const BatchSummary& s) noexcept { return s.Runs - s.Successes; }

// Summarises the records of a batch of the given shape, in run order.
BatchSummary Summarise(const std::vector<RunRecord>& records, const MachineShape& shape);

// What the summary of a batch keeps of its runs, taken one run at a time in
// run order: the steps of the successful runs, and sums and counts. Tallying
// every record and then summarising gives what Summarise gives.
struct RunTally {
  MachineShape Shape;
  std::int64_t Runs = 0;
  std::int64_t Successes = 0;
  std::int64_t AttackSuccesses = 0;
  double Agreeing = 0.0; // agreeing steps, added in run order
  double DataKb = 0.0;   // data figures, added in run order
  // The steps of the successful runs, one of two ways: ByCount[s - 1] of
  // them took s steps, or (when ByCount is empty) Steps holds each one's.
  std::vector<std::int64_t> ByCount;
  std::vector<std::int64_t> Steps;
};

// A tally for up to `runs` runs of the shape, none of more than mostSteps
// steps. It counts the runs of each number of steps when there are fewer
// such numbers than runs, and keeps room for each run's steps otherwise; so
// it takes 8 * min(runs, mostSteps) bytes.
RunTally MakeTally(const MachineShape& shape, std::int64_t runs, std::int64_t mostSteps);

// The heap the tally MakeTally makes holds.
std::uint64_t TallyBytes(std::int64_t runs, std::int64_t mostSteps) noexcept;

// Adds the next run's record.
void Tally(RunTally& tally, const RunRecord& record);

// The summary of the runs tallied; sorts tally.Steps.
BatchSummary SummaryOf(RunTally& tally);

// The figures of one shape of the grid.
struct ShapeRow {
  MachineShape Shape;
  BatchSettings Batch; // the batch run for it: its rule, attack, queries and step limit among the request's
  BatchSummary Summary;
  std::optional<double> WallSeconds = 0.0; // nothing where not measured, as in rows merged from runs
  bool Complete = true;                    // false: the batch was stopped, Summary covers its first Summary.Runs runs
};

// A fitted parameter and its standard error.
struct Estimate {
  double Value = 0.0;
  double Error = 0.0;
};

// The value and its standard error to the error's second significant
// digit, as "41.87 +- 0.52"; three decimals when the error is 0.
std::string EstimateText(const Estimate& estimate);

// How a fit over L was made and how well it matches its cells.
struct FitQuality {
  std::int64_t Points = 0; // cells the fit used, or could use when it could not be made
  double LowL = 0.0;       // the smallest and the largest L among them
  double HighL = 0.0;
  double ChiSquare = 0.0;  // Pearson's chi-square of the cells about the fit
  std::int64_t Dof = 0;    // degrees of freedom, Points - 2
  double ErrorScale = 1.0; // max(1, sqrt(ChiSquare / Dof)), already applied to the errors
};

// The mean steps to synchronise of one cell and the standard error of that mean.
struct MeanPoint {
  double L = 0.0;
  double Mean = 0.0;
  double Error = 0.0;
};

// Whether the fits take cells at L: L within the options' LowL..HighL.
bool InFitRange(double L, const FitOptions& options) noexcept;

// Whether the power law uses the cell: in the fit's range, L and Mean above
// 0 and an error above 0, which needs two successful runs that differ.
bool InPowerLawFit(const MeanPoint& point, const FitOptions& options = {}) noexcept;

// Mean steps ~ A * L^B by weighted least squares on ln(mean) against ln L,
// each cell weighted by 1 / (Error / Mean)^2, the inverse variance of its
// ln(mean). The errors come from the covariance of that fit.
struct PowerLawFit {
  bool Valid = false;
  std::string Missing; // why there is no fit, when not Valid
  Estimate A;          // its error by the delta method, A times that of ln A
  Estimate B;
  FitQuality Quality;
};

// Fits the cells that InPowerLawFit takes; needs two of them with different L.
PowerLawFit FitPowerLaw(const std::vector<MeanPoint>& points, const FitOptions& options = {});

// The runs of one cell that an attack broke.
struct CountPoint {
  double L = 0.0;
  std::int64_t Successes = 0;
  std::int64_t Trials = 0;
};

// Cells where more than this share of the runs were broken are on the
// plateau below 1, where the success rate bends over and does not fall
// exponentially; the fit leaves them out unless --plateau says otherwise.
inline constexpr double PlateauShare = FitOptions{}.Plateau;

// The options of the series of the attack: the range and the plateau given
// for it, else the options' own. The exponential fall of a series takes
// those of its attack; the power law of its steps, which do not depend on
// the attack, the options' own.
FitOptions FitOptionsOf(const FitOptions& options, const AttackType* attack);

// Whether the exponential fall uses the cell: in the fit's range, runs in
// it, at most the options' Plateau share of them broken and not all of them
// (P = 1 is outside ln P < 0). Cells without a broken run are used.
bool InExponentialFit(const CountPoint& point, const FitOptions& options = {}) noexcept;

// Attack success ~ exp(-Y * (L - L0)) by maximum likelihood on the binomial
// counts, ln P = Y * L0 - Y * L (a log-binomial model), so that cells in
// which no run was broken count as the evidence they are. The errors come
// from the inverse Fisher information at the estimate; that of L0 by the
// delta method.
struct ExponentialFit {
  bool Valid = false;
  std::string Missing; // why there is no fit, when not Valid
  Estimate Y;
  Estimate L0;
  FitQuality Quality;
};

// Fits the cells that InExponentialFit takes; needs two of them with
// different L and broken runs, and a success that falls with L.
ExponentialFit FitExponentialFall(const std::vector<CountPoint>& points, const FitOptions& options = {});

// The fits over the shapes of one series: one K and N and batches of one
// series (SameSeries) over L.
struct SeriesFit {
  std::int32_t K = 0;
  std::int32_t N = 0;
  BatchSettings Batch;   // the batch of its first row
  PowerLawFit Steps;     // mean steps of the successful runs against L
  ExponentialFit Broken; // share of all runs an attack broke against L
};

// Whether the row is one of the series'.
bool InSeries(const ShapeRow& row, const SeriesFit& series) noexcept;

// The cells of one series the fits are given: its complete rows, in grid
// order, with the mean steps of their successful runs and the runs broken.
std::vector<MeanPoint> StepsPoints(const std::vector<ShapeRow>& rows, const SeriesFit& series);
std::vector<CountPoint> BrokenPoints(const std::vector<ShapeRow>& rows, const SeriesFit& series);

// One series per K, N and series of batches of the rows, in the order the
// rows first show it, each fitted over the cells the options take.
std::vector<SeriesFit> FitOverL(const std::vector<ShapeRow>& rows, const FitOptions& options = {});

// The heap FitOverL takes for one series of `points` shapes: the rows it is
// given, and its cells while it fits them, three vectors of them for the
// power law; for the exponential fall (with an attack), five.
std::uint64_t FitBytes(std::int64_t points, bool attack) noexcept;

} // namespace quorvan::lab
