/*
 * Adds a command that borrows another command's options, then turns its parsed arguments into a
 * request. AddDynamicsCommand declares only the options dynamics reads itself and lets the rest
 * through as extras. After the parse, ReadDynamicsCommand hands those extras to ParseCommandLine
 * as if sync had been typed, then checks the texts of its own options and lays them over the
 * result. Both use the SyncOnlyOptions list: one to name the refused options in the help, the
 * other to refuse them.
 */
#include "dynamics_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace quorvan::lab {

namespace {

// Also keeps the later narrowing of the number to 32 bits within range.
constexpr std::int64_t MostPoints = 100'000;

// The options of sync that ask for what dynamics does not write: run
// records, fits, the table's columns, a plot over L, an estimate's stop.
constexpr std::string_view SyncOnlyOptions[] = {"--runs-out",  "--fits-out", "--columns", "--stop-if-longer",
                                                "--plot-axis", "--fit-l",    "--plateau"};

// Compares whole names, so a caller cuts off any =value first.
bool SyncOnly(std::string_view name) {
  return std::find(std::begin(SyncOnlyOptions), std::end(SyncOnlyOptions), name) != std::end(SyncOnlyOptions);
}

} // namespace

// The parser writes into texts when the command line is parsed, so texts must outlive that parse.
// The options of sync must be added before this call, since their descriptions and names are read
// here.
CLI::App* AddDynamicsCommand(CLI::App& app, const CLI::App& sync, DynamicsTexts& texts) {
  auto* command = app.add_subcommand(
      "dynamics", "Run the runs of sync's request and report how they synchronise step by step: the mean overlap "
                  "of A and B and of the best eavesdropper with A at each step, and for each pair, in bins of a "
                  "hidden unit's overlap before a step, the mean change of that overlap and the shares of "
                  "attractive steps (both networks move the unit) and repulsive ones (only one does).");
  command->formatter(app.get_formatter());
  // An option not declared here stays in remaining() instead of failing the parse, which is how
  // sync's options reach ReadDynamicsCommand. A slip in a name is therefore refused only when
  // sync's reading meets it.
  command->allow_extras();
  command
      ->add_option("--step-points", texts.Points,
                   "the most steps of the per-step figures, 2 to " + std::to_string(MostPoints) +
                       " (default 500): steps 0, S, 2S, ... with S the least power of two for which the longest "
                       "run (or --until) fits")
      ->type_name("NUMBER");
  // The option is kept beside its text because its count tells whether it was given; the empty
  // default of Until is no number to read.
  texts.UntilOption = command
                          ->add_option("--until", texts.Until,
                                       "the last step of the per-step figures (default the end of the longest run)")
                          ->type_name("STEPS");
  command
      ->add_option("--bin-width", texts.BinWidth,
                   "the width of the bins of a unit's overlap, from -1 up, above 0 and at most 2 (default 0.05); "
                   "overlap 1 exactly has a bin of its own")
      ->type_name("WIDTH");
  texts.PlotOption = command
                         ->add_option("--plot", texts.Plot,
                                      "write a chart, PNG, SVG or PDF by the name's extension: the mean overlaps "
                                      "against the step, and under it the mean change and the shares of attractive "
                                      "and repulsive steps against the overlap, a series for each cell (at most 8)")
                         ->type_name("FILE");
  for (const auto& [name, text, slot] : {std::tuple{"--plot-size", &texts.PlotSize, &texts.SizeOption},
                                         std::tuple{"--plot-font", &texts.PlotFont, &texts.FontOption},
                                         std::tuple{"--plot-dpi", &texts.PlotDpi, &texts.DpiOption}}) {
    // get_option throws when sync has no such option, so a renamed option of sync shows up at
    // start rather than as a missing description.
    const CLI::Option* of = sync.get_option(name);
    *slot = command->add_option(name, *text, of->get_description())->type_name(of->get_type_name());
  }
  std::string shared, refused;
  for (const auto name : SyncOnlyOptions) {
    refused += refused.empty() ? "" : ", ";
    refused += name;
  }
  // Lists what is passed on: options without a name, the help flag, those refused and those
  // dynamics declares itself are left out. The last test relies on every own option having been
  // added above.
  for (const CLI::Option* option : sync.get_options()) {
    if (!option->get_name().empty() && option->get_name() != "--help" && !SyncOnly(option->get_name()) &&
        command->get_option_no_throw(option->get_name()) == nullptr) {
      shared += shared.empty() ? "" : ", ";
      shared += option->get_name();
    }
  }
  command->footer("Every option of sync sets the request as it does there (see quorvan-lab sync --help): " + shared +
                  ". The runs are sync's runs, seeded alike, so that the end figures are those sync gives. " + refused +
                  ", which ask for what dynamics does not write, are refused.\n\nExample:\n  $ quorvan-lab dynamics -K "
                  "3 -N 100 -L 3,6 --attack geometric "
                  "--runs 1000 --plot dynamics.png");
  return command;
}

// Refusals come in a fixed order: options only sync takes, then sync's own reading, then the
// options of dynamics, then the memory they need. The later checks use settings which exist only
// once sync's reading has succeeded.
ParsedCommandLine ReadDynamicsCommand(const CLI::App& dynamics, const DynamicsTexts& texts,
                                      const MachineResources& machine, std::size_t helpWidth) {
  ParsedCommandLine parsed;
  // Works on parsed by reference, so it also overwrites the result of ParseCommandLine assigned
  // further down, and returns a copy of it with exit status 2.
  const auto refuse = [&parsed](const std::string& message) {
    parsed.Run = false;
    parsed.ExitStatus = 2;
    parsed.Message = OneLine(message);
    return parsed;
  };
  std::vector<std::string> args{"sync"};
  for (const auto& extra : dynamics.remaining()) {
    // Cuts at the first equals sign, so --columns=x is found as --columns; without one, find gives
    // npos and the whole argument is the name.
    if (const std::string name = extra.substr(0, extra.find('=')); SyncOnly(name)) {
      return refuse(name + " asks sync for what dynamics does not write");
    }
    args.push_back(extra);
  }
  parsed = ParseCommandLine(args, machine, helpWidth);
  // What sync's reading refuses, or answers without a run, goes back with its own message and
  // status.
  if (!parsed.Run) {
    return parsed;
  }
  DynamicsRequest request;
  const auto points = ParseNumber(texts.Points);
  if (!points || *points < 2 || *points > static_cast<std::uint64_t>(MostPoints)) {
    return refuse("--step-points: expected a number from 2 to " + std::to_string(MostPoints) + ", got " +
                  Quoted(texts.Points));
  }
  request.Choices.Points = static_cast<std::int32_t>(*points);
  if (texts.UntilOption->count() > 0) {
    const auto until = ParseNumber(texts.Until);
    // The upper bound keeps the cast to a signed 64-bit step from overflowing.
    if (!until || *until < 1 || *until > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return refuse("--until: expected a step from 1 to 2^63-1, got " + Quoted(texts.Until));
    }
    request.Choices.Until = static_cast<std::int64_t>(*until);
  }
  const auto width = ParseDecimal(texts.BinWidth);
  // The range is tested as a negated whole so that a NaN is refused too. The last test bounds the
  // number of bins: 0.05 makes 40, while 0.000001 would make 2 million and is refused.
  if (!width || !(*width > 0 && *width <= 2) || 2.0 / *width > 1e6) {
    return refuse("--bin-width: expected a width above 0 and at most 2, at most a million bins, such as 0.05, got " +
                  Quoted(texts.BinWidth));
  }
  request.Choices.BinWidth = *width;
  if (texts.PlotOption->count() > 0) {
    if (PlotFormatOf(texts.Plot) == PlotFormat::Unknown) {
      return refuse("--plot: the file name must end in .png, .svg or .pdf, got " + Quoted(texts.Plot));
    }
    // Each cell becomes a series, so the grid is counted before any run is spent on a plot that
    // could not hold it.
    if (CellGrid(parsed.Settings).size() > static_cast<std::size_t>(MostPlotSeries)) {
      return refuse("--plot tells at most " + std::to_string(MostPlotSeries) + " cells apart, the request has " +
                    std::to_string(CellGrid(parsed.Settings).size()));
    }
    request.PlotPath = texts.Plot;
  }
  // Every thread holds a tracker, its grid of steps and the bins of both
  // pairs, and a cell's sum of them another.
  const double trackerBytes =
      (static_cast<double>(request.Choices.Points) + 1) * 2 * 6 * 8 + (2.0 / request.Choices.BinWidth + 2) * 2 * 56;
  // With 500 points and width 0.05 a tracker takes 501 * 96 + 42 * 112 = 52800 bytes, so 8 threads
  // need 52800 * 8 * 2 = 844800. Doubles hold the product without integer overflow, and the
  // estimate must follow any change to what a tracker stores.
  const double trackersBytes = trackerBytes * static_cast<double>(parsed.Settings.Batch.Threads) * 2;
  if (trackersBytes > static_cast<double>(machine.MemoryBytes)) {
    return refuse("--step-points and --bin-width make the figures of " + std::to_string(parsed.Settings.Batch.Threads) +
                  " threads need about " + ByteText(static_cast<std::uint64_t>(trackersBytes)) + ", more than the " +
                  ByteText(machine.MemoryBytes) + " available");
  }
  // The option --plot belongs to dynamics, so sync's reading did not get it; the path is set
  // before ReadFigureOptions is given the settings.
  parsed.Settings.PlotPath = request.PlotPath;
  // Keeps an option that was not given apart from one given with an empty text.
  const auto given = [](const CLI::Option* option, const std::string& text) {
    return option->count() > 0 ? std::optional(text) : std::nullopt;
  };
  const FigureTexts figures{given(texts.SizeOption, texts.PlotSize),
                            given(texts.FontOption, texts.PlotFont),
                            given(texts.DpiOption, texts.PlotDpi),
                            {},
                            {},
                            {}};
  if (const auto error = ReadFigureOptions(figures, parsed.Settings); !error.empty()) {
    return refuse(error);
  }
  // Set last, so that a refused request does not carry it; main chooses DynamicsMain by its
  // presence.
  parsed.Dynamics = request;
  return parsed;
}

} // namespace quorvan::lab
