#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dynamics_request.h"
#include "expected.h"
#include "tpm.h"

namespace quorvan::lab {

struct AttackType;

// The shape of both machines of a run.
struct MachineShape {
  std::int32_t K = 8;  // hidden units
  std::int32_t N = 12; // inputs per hidden unit
  std::int32_t L = 4;  // weight bound

  friend bool operator==(const MachineShape&, const MachineShape&) = default;
};

// The shape as messages name it: "K=3 N=100 L=5".
std::string ShapeText(const MachineShape& shape);

// The largest K, N or L of any shape that fits: 2*L*K*N < 2^31 with the other two at 1.
inline constexpr std::int32_t MostShapeValue = (std::int32_t{1} << 30) - 1;

// The most eavesdroppers one attack may take a run.
inline constexpr std::int32_t MostAttackers = 65536;
// The largest H of queries; far beyond it every input agrees with its weight anyway.
inline constexpr double MostQueryField = 1e6;
// The most runs of a batch: every run keeps a record until its batch is summarised.
inline constexpr std::int64_t MostRuns = 100'000'000;

// Stream constant that keeps the eavesdroppers' generator apart from the run's.
inline constexpr std::uint64_t AttackStream = 0x6561766573647270ULL;

// The seed of run `run` of a batch seeded with `seed`, for one stream of draws.
// It depends on these three numbers alone, never on threads or order.
std::uint64_t RunSeed(std::uint64_t seed, std::int64_t run, std::uint64_t stream = 0) noexcept;

// The most steps a run of the shape may take: maxSteps when it is above 0,
// else L^4*K*N; saturates at 2^63 - 1.
std::int64_t StepLimit(const MachineShape& shape, std::int64_t maxSteps = 0) noexcept;

// The data figure of a run in Kb, (K*N + 4)*steps div 1024, in 64 bits; exact
// for every shape that fits with steps up to its step limit.
std::int64_t DataKbOf(const MachineShape& shape, std::int64_t steps) noexcept;

// Why runs of the shape cannot be made with the step limit of maxSteps (0:
// L^4*K*N), in one line naming the limit; empty when they can. K, N and L must
// be at least 1; the engine's 32-bit integers must hold the largest distance
// 2*L*K*N (and with it every weight, local field and index); the data figure
// (K*N + 4)*steps must stay below 2^63.
std::string ShapeProblem(const MachineShape& shape, std::int64_t maxSteps = 0);

// Whether ShapeProblem finds nothing.
bool ShapeFits(const MachineShape& shape, std::int64_t maxSteps = 0);

// When the majority attack votes: on the steps Start + Period, Start + 2*Period
// and so on (steps counted as the run counts them, agreeing or not); on the
// others each eavesdropper learns with its own representation.
struct VoteSchedule {
  std::int64_t Start = 100; // the steps before the first vote may be, 0 or more
  std::int64_t Period = 2;  // the steps from one vote to the next, 1 or more

  friend bool operator==(const VoteSchedule&, const VoteSchedule&) = default;
};

// What an attack's eavesdropper must hold, on the step A and B become equal,
// for the attack to succeed in the run.
enum class SuccessKind {
  Exact,       // A's weights
  Overlap,     // weights whose overlap with A's is at least Least in every hidden unit
  MeanOverlap, // weights whose overlap with A's, averaged over the hidden units, is at least Least
};
struct SuccessCriterion {
  SuccessKind Kind = SuccessKind::Exact;
  double Least = 1.0; // q: the least overlap of the overlap kinds, above 0 and at most 1

  friend bool operator==(const SuccessCriterion&, const SuccessCriterion&) = default;
};

// How the H of a batch with queries was chosen.
enum class QueryPick {
  Fixed, // one H for every shape
  PerL,  // an H given for each L
  Auto,  // H calibrated for each shape to the random inputs' synchronisation time
};

// Everything that decides the batch of runs of one shape.
struct BatchSettings {
  tLearningRule Rule = tLearningRule::Hebbian;
  const AttackType* Attack = nullptr;     // no eavesdroppers when null
  std::int32_t Attackers = 1;             // attacker networks per run when Attack is set
  VoteSchedule Majority;                  // when the majority attack votes
  SuccessCriterion Success;               // when an attack succeeds in a run
  std::int64_t MaxSteps = 0;              // the step limit of every run; 0: L^4*K*N of its shape
  bool Queries = false;                   // A and B take turns to make each input as a query
  double QueryField = 0.0;                // H: the size of the querying machine's local fields, in units of sqrt(N)
  QueryPick QueryFrom = QueryPick::Fixed; // how QueryField was chosen
  bool UniformQueries = false;            // queries by the uniform construction of MakeQuery, not the greedy one
  std::uint64_t Seed = 1;
  std::int64_t First = 0;     // index of the batch's first run
  std::int64_t Runs = 1000;   // runs First .. First + Runs - 1
  std::int32_t Threads = 1;   // worker threads of each process
  std::int32_t Processes = 1; // processes of the job (mpirun -n); the figures do not depend on it
  std::int32_t Cpus = 0;      // CPUs each process may run on, for the report; 0: not known

  friend bool operator==(const BatchSettings&, const BatchSettings&) = default;
};

// Whether two batches' rows belong to one series, fitted and drawn together
// over L: the same in everything but the runs taken (seed, first, runs) and
// how they are spread (threads, processes, CPUs), and in an H chosen per L
// or per shape only by how it was chosen.
bool SameSeries(const BatchSettings& a, const BatchSettings& b) noexcept;

// What an automatic H keeps as it was with random inputs.
enum class PilotMeasure {
  Median, // the median steps, a failed run counting as slowest
  Mean,   // the mean steps, a failed run counting its step limit
};

// One value of the queries list of a request.
struct QueryChoice {
  bool On = false;                                     // false: random inputs
  QueryPick Pick = QueryPick::Fixed;                   // how each shape's H is found
  double Field = 0.0;                                  // H, when Fixed
  std::vector<std::pair<std::int32_t, double>> PerL{}; // (L, H) pairs, when PerL

  friend bool operator==(const QueryChoice&, const QueryChoice&) = default;
};

// How the figures are written to standard output.
enum class OutputFormat { Table, Csv, Json, JsonLines };

// The image format of a plot file, by its extension in any case.
enum class PlotFormat { Unknown, Png, Svg, Pdf };
PlotFormat PlotFormatOf(std::string_view path) noexcept;

// How and where a request was made, as every output format records it.
struct Provenance {
  std::string CommandLine;         // the program's arguments, quoted as a shell takes them back
  std::string StartedAt;           // UTC, ISO 8601 to the second, such as 2026-12-24T18:59:03Z
  std::string Host;                // the host name of the process that writes the output (rank 0 of a job)
  std::string WorkingDirectory{};  // where it ran, against which the command line's paths are read
  std::string Version{};           // of the program; empty: this one's
  std::vector<Provenance> Parts{}; // of a merge: how and where each of its parts was made
  std::int32_t Threads = 0;        // of a part: the threads and processes it ran on; 0 where not recorded
  std::int32_t Processes = 0;
};

// Which cells the fits over L use.
struct FitOptions {
  std::int32_t LowL = 1;               // the fits use the cells with L from LowL
  std::int32_t HighL = MostShapeValue; // to HighL
  double Plateau = 0.5;                // the exponential fall leaves out cells with more than this share broken

  // The range or the plateau of the exponential fall of the series of one
  // attack, over the options' own; 0 where not given.
  struct OfAttack {
    const AttackType* Attack = nullptr;
    std::int32_t LowL = 0;
    std::int32_t HighL = 0;
    double Plateau = 0.0;

    friend bool operator==(const OfAttack&, const OfAttack&) = default;
  };
  std::vector<OfAttack> ByAttack{};

  friend bool operator==(const FitOptions&, const FitOptions&) = default;
};

// How an axis of a chart over L maps its values.
enum class AxisScale { Auto, Linear, Log };

// The size, text and axes of a plot.
struct PlotOptions {
  double WidthMm = 88.0;  // one journal column
  double HeightMm = 0.0;  // 0: ChartHeightMm for each chart and its legend under it
  double FontPt = 8.0;    // every text of the figure
  std::int32_t Dpi = 300; // pixels per inch of a PNG
  AxisScale X = AxisScale::Auto;
  AxisScale Y = AxisScale::Auto;       // the steps chart's values
  AxisScale AttackY = AxisScale::Auto; // the attack chart's values
};

// The height of each chart of a plot whose height is not given, and about
// that of its legend's lines, which the figure grows to hold under it.
inline constexpr double ChartHeightMm = 50.0;
inline constexpr double LegendLineMm = 4.0;

// The most series one plot over L tells apart, each by its colour, line
// style and marker.
inline constexpr std::int64_t MostPlotSeries = 8;

// A whole request: the grid of shapes, the batch run for each, and the output.
struct LabSettings {
  std::vector<std::int32_t> Ks{8};
  std::vector<std::int32_t> Ns{12};
  std::vector<std::int32_t> Ls{4};
  BatchSettings Batch; // the batch of every shape, apart from the choices the lists below sweep
  // The choices a request sweeps, each combination a row of its own; an
  // empty list takes Batch's one value.
  std::vector<tLearningRule> Rules;
  std::vector<const AttackType*> Attacks; // null: no eavesdroppers
  std::vector<std::int32_t> AttackersOf;  // beside Attacks: that attack's own attackers, 0 for AttackerCounts
  std::vector<std::int32_t> AttackerCounts;
  std::vector<QueryChoice> Queries;
  std::vector<std::int64_t> StepLimits;      // 0: L^4*K*N of each shape
  std::vector<SuccessCriterion> Successes;   // when an attack succeeds
  std::vector<std::int64_t> MajorityStarts;  // the majority attack's steps before its first vote
  std::vector<std::int64_t> MajorityPeriods; // and from one vote to the next
  std::vector<bool> Constructions;           // queries by the uniform construction (true) or the greedy one
  std::int64_t PilotRuns = 200;              // runs of each pilot that calibrates an automatic H
  PilotMeasure Pilot = PilotMeasure::Median; // what an automatic H keeps as with random inputs
  OutputFormat Format = OutputFormat::Table;
  std::string PlotPath; // empty: no plot; else a .png, .svg or .pdf file
  PlotOptions Plot;
  FitOptions Fit;
  // The columns of the table, as indices into Columns() in the order shown;
  // empty: those that apply to the request and fit a terminal's width.
  std::vector<std::size_t> TableColumns;
  std::string RunsPath;      // empty: no per-run output; else the JSON Lines file of every run's record
  std::string FitsPath;      // empty: no fits file; else the CSV file of the fit records
  double StopIfLonger = 0.0; // above 0: stop when the estimate of the whole request passes these seconds
  Provenance Origin;         // filled by the program as it starts
  DynamicsChoices Dynamics;  // how the dynamics command follows the runs
};

// The size of a plot of `charts` charts one under the other, in millimetres;
// without a height given, that of the charts without their legends.
struct PlotSize {
  double WidthMm = 0.0;
  double HeightMm = 0.0;
};
PlotSize PlotSizeOf(const PlotOptions& options, int charts) noexcept;

// The charts of the request's plot: over L, mean steps and, with an
// attack, the share broken; else the histogram of one shape.
int PlotCharts(const LabSettings& settings) noexcept;

// The pixels of the request's plot as a PNG at its dots per inch, with
// room for a legend line a shape when its height is not given.
double PlotPixels(const LabSettings& settings) noexcept;

// The study that requests make together which differ only in their shapes
// and in choices a request sweeps: each list holds the values of every
// request, in the order first given, so that each difference is a series of
// its own; refused when they differ in anything else that decides their runs
// (the seed, the pilot of an automatic H). Their runs (first, runs) and how
// they were spread are not compared.
Expected<LabSettings> JoinRequests(std::span<const LabSettings> parts);

// Puts each choice the request gives one value into its batch, where a
// request that sweeps nothing keeps it, and leaves in the lists what it sweeps.
void CollapseSingleChoices(LabSettings& settings);

// One cell of the grid: a shape and the batch run for it.
struct GridCell {
  MachineShape Shape;
  BatchSettings Batch;
};

// How many cells (rows) the grid holds, without building it.
std::int64_t ShapeCount(const LabSettings& settings) noexcept;

// Every cell of the grid: K outermost, then N, rule, attack, attackers,
// queries and step limit, L innermost, so that the cells of a series over L
// come one after the other. Attackers are swept only for an attack. An
// automatic H is left for the run to find (QueryField 0).
std::vector<GridCell> CellGrid(const LabSettings& settings);
// Each cell of the grid in that order, without holding them all.
void ForEachCell(const LabSettings& settings, const std::function<void(const GridCell&)>& visit);

// The batches of the grid's cells of one shape, in grid order (one for
// each combination of the swept choices, an automatic H unresolved).
std::vector<BatchSettings> BatchChoices(const LabSettings& settings, std::int32_t L);

// One choice a request may sweep, beyond the shape: how many values its
// list holds (0 or 1: not swept, the batch's one value) and how value i
// goes into the batch of a cell of weight bound L. The grid takes them in
// this order, the first outermost.
struct SweepAxis {
  std::string_view Flag;   // the option that gives its list
  std::string_view Column; // the column of a row that tells its values apart
  std::size_t (*Size)(const LabSettings& settings);
  void (*Put)(const LabSettings& settings, std::size_t i, std::int32_t L, BatchSettings& batch);
  void (*Collapse)(LabSettings& settings); // a list of one value into the batch
  // Makes into's list the values of both requests, its own first.
  void (*Join)(LabSettings& into, const LabSettings& part);
};
std::span<const SweepAxis> SweepAxes() noexcept;

// The attackers the grid sweeps for the attack at index i of Attacks (or the
// batch's attack when Attacks is empty): its own, or the request's list.
std::vector<std::int32_t> AttackerChoices(const LabSettings& settings, std::size_t i);

// Whether any batch of the request has an attack.
bool HasAttack(const LabSettings& settings) noexcept;

// Whether the grid ranges over L, which gives one fit per series.
bool RangesOverL(const LabSettings& settings) noexcept;

// The largest of each of K, N, L and of the step limit over the grid.
struct GridBounds {
  std::int32_t K = 0;
  std::int32_t N = 0;
  std::int32_t L = 0;
  std::int64_t Steps = 0;  // the largest step limit of any batch
  std::int64_t DataKb = 0; // the largest data figure of a run
};
GridBounds BoundsOf(const LabSettings& settings) noexcept;

// The program's version, such as "0.1.0".
std::string_view ProgramVersion() noexcept;

// A value and the word the command line writes it with.
template <class T> struct Named {
  std::string_view Name;
  T Value;
};

// The word of a value in a table of them; the table's first word for a value it lacks.
template <class T, std::size_t Count>
constexpr std::string_view NameOf(const std::array<Named<T>, Count>& table, T value) noexcept {
  for (const auto& entry : table) {
    if (entry.Value == value) {
      return entry.Name;
    }
  }
  return table.front().Name;
}

// The value of a word in a table of them; nothing for a word it lacks.
template <class T, std::size_t Count>
constexpr std::optional<T> ValueOf(const std::array<Named<T>, Count>& table, std::string_view text) noexcept {
  for (const auto& entry : table) {
    if (entry.Name == text) {
      return entry.Value;
    }
  }
  return std::nullopt;
}

// The words of a table, in its order.
template <class T, std::size_t Count> std::vector<std::string_view> NamesOf(const std::array<Named<T>, Count>& table) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) {
    names.push_back(entry.Name);
  }
  return names;
}

inline constexpr std::array<Named<tLearningRule>, 3> RuleNames{{{"hebbian", tLearningRule::Hebbian},
                                                                {"anti-hebbian", tLearningRule::AntiHebbian},
                                                                {"random-walk", tLearningRule::RandomWalk}}};
inline constexpr std::array<Named<OutputFormat>, 4> FormatNames{{{"table", OutputFormat::Table},
                                                                 {"csv", OutputFormat::Csv},
                                                                 {"json", OutputFormat::Json},
                                                                 {"jsonl", OutputFormat::JsonLines}}};

inline constexpr std::array<Named<PilotMeasure>, 2> PilotMeasureNames{
    {{"median", PilotMeasure::Median}, {"mean", PilotMeasure::Mean}}};

// How queries are made: greedy by weight size, or uniform among the inputs of the nearest field.
inline constexpr std::array<Named<bool>, 2> ConstructionNames{{{"greedy", false}, {"uniform", true}}};

// A learning rule's name as the command line writes it.
std::string_view RuleName(tLearningRule rule) noexcept;

} // namespace quorvan::lab
