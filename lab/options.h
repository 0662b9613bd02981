#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dynamics_request.h"
#include "resources.h"
#include "settings.h"

namespace CLI {
class App;
}

namespace quorvan::lab {

// The text of the plot and fit options, as given; empty when not given.
struct FigureTexts {
  std::optional<std::string> Size, Font, Dpi, Axis, FitL, Plateau;
};

// Reads the plot and fit options into the settings, whose plot path, grid
// and attack are known: each value first, then what it needs. Empty when
// they hold, else the refusal.
std::string ReadFigureOptions(const FigureTexts& texts, LabSettings& settings);

// One option of the sync command as its help gives it, for callers that
// offer the same options in another form (the Python module's keywords).
struct OptionHelp {
  std::string Name;        // such as -K or --max-steps
  std::string TypeName;    // the help's word for its value, such as VALUES or NUMBER
  std::string DefaultText; // the default the help shows after '=', or empty
  std::string Description;
};

// The outcome of reading a command line.
struct ParsedCommandLine {
  bool Run = false;    // Settings hold a request that can run to its end
  int ExitStatus = 0;  // when not Run: 0 after --help or --version, 2 after a refusal
  std::string Message; // the help or version text (for standard output) or one line saying what was refused
  std::string Warning; // when Run: a line for standard error, such as more threads than CPUs; else empty
  LabSettings Settings;
  std::vector<std::string> MergeFiles; // when Run: the files to merge, for the merge command; empty for sync
  FigureTexts Figures;                 // for merge: the plot and fit options, read once the merged grid is known
  std::vector<OptionHelp> SyncOptions; // every option of sync, in the help's order, whatever the arguments
  // When Run: what the dynamics command asks beyond its request; empty for sync.
  std::optional<DynamicsRequest> Dynamics;
};

// The files a request writes besides its report, each with the option that
// names it; only those given.
std::vector<std::pair<std::string_view, std::string>> OutputFiles(const LabSettings& settings);

// An argument in single quotes for a message, cut after 40 bytes (at a
// character boundary) with its size, so that a huge one does not flood it.
std::string Quoted(std::string_view text);

// The message as one line that is safe on a terminal: control characters
// (C0, DEL and C1) and bytes that are not UTF-8 are written as \xNN, and any
// word longer than two quoted arguments is cut.
std::string OneLine(std::string_view message);

// A number written in decimal or, after 0x, in hexadecimal, as every number
// on the command line is; nothing when malformed or above 2^64 - 1.
std::optional<std::uint64_t> ParseNumber(std::string_view text) noexcept;

// The most values one list of -K, -N or -L may hold.
inline constexpr std::int64_t MostValues = 100'000;

// The values of "8", "4..30", "3,4,5,6" or a mix such as "3,5..7", in the
// order written, or the reason they are refused: a malformed text, a value
// below 1 or above `most`, a value given twice, or more than MostValues values.
// A value above `most` is refused with `aboveMost`, by default the shapes'
// reason.
struct ValueList {
  std::vector<std::int32_t> Values;
  std::string Error; // empty when Values hold the list
};
ValueList ParseValueList(std::string_view text, std::int32_t most, std::string_view aboveMost = {});

// A decimal number with or without an exponent, such as 0.5 or 2e-3, taken
// as the nearest double; nothing when malformed or beyond the doubles.
std::optional<double> ParseDecimal(std::string_view text) noexcept;

// The size of a plot, "WxHmm" or "WxHin" such as 89x60mm or 3.5x2.4in, in
// millimetres; each side from MinPlotSideMm to MaxPlotSideMm.
inline constexpr double MinPlotSideMm = 20.0;
inline constexpr double MaxPlotSideMm = 1000.0;
struct PlotSizeText {
  double WidthMm = 0.0;
  double HeightMm = 0.0;
  std::string Error; // empty when the sides hold the size
};
PlotSizeText ParsePlotSize(std::string_view text);

// The axes of a plot over L: "auto", "linear" or "log" for all, or a comma
// list of x=SCALE, y=SCALE (both charts' values), steps=SCALE and
// attack=SCALE (one chart's values, over what y says), each at most once.
struct AxisChoice {
  AxisScale X = AxisScale::Auto;
  AxisScale Y = AxisScale::Auto;       // the steps chart's values
  AxisScale AttackY = AxisScale::Auto; // the attack chart's values
  std::string Error;                   // empty when X and Y hold the choice
};
AxisChoice ParsePlotAxis(std::string_view text);

// The L of the fits, "a..b" with 1 <= a < b.
struct FitRange {
  std::int32_t Low = 0;
  std::int32_t High = 0;
  std::string Error; // empty when Low and High hold the range
};
FitRange ParseFitRange(std::string_view text);

// The most shapes one request may hold.
inline constexpr std::int64_t MostShapes = 100'000;

// The width of the terminal the help goes to: COLUMNS when it holds a
// number, else the width of standard output when it is a terminal, else 80;
// never below MinimumHelpWidth.
inline constexpr std::size_t MinimumHelpWidth = 40;
std::size_t TerminalWidth();

// Reads the arguments after the program name and checks every value and the
// memory the request needs against the machine, so that a request that runs
// can run to its end. The threads default to the machine's cores. The help
// is wrapped to helpWidth columns (at least MinimumHelpWidth). When given,
// inspect is shown the whole command line's definition before the arguments
// are read: the manual's reference of the options is made from it.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const MachineResources& machine,
                                   std::size_t helpWidth = TerminalWidth(),
                                   const std::function<void(const CLI::App&)>& inspect = {});

} // namespace quorvan::lab
