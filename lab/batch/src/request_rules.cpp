#include "request_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "attack.h"
#include "message_text.h"
#include "value_readers.h"

namespace quorvan::lab {

namespace {

Expected<void> CheckShapes(const LabSettings& settings) {
  const auto limits =
      settings.StepLimits.empty() ? std::vector<std::int64_t>{settings.Batch.MaxSteps} : settings.StepLimits;
  for (const auto K : settings.Ks) {
    for (const auto N : settings.Ns) {
      for (const auto L : settings.Ls) {
        for (const auto maxSteps : limits) {
          if (auto problem = ShapeProblem({K, N, L}, maxSteps); !problem.empty()) {
            return Refuse(problem);
          }
        }
      }
    }
  }
  return {};
}

// The refusal of two items of --attack that give one attack the same number
// of eavesdroppers, as geometric:1 and geometric with --attackers 1 do; empty
// when each choice is given once. The items are read into the settings.
Expected<void> RepeatedAttack(const LabSettings& settings) {
  const auto counts = [&settings](std::size_t i) {
    return settings.AttackersOf[i] > 0 ? std::vector<std::int32_t>{settings.AttackersOf[i]} : settings.AttackerCounts;
  };
  // Each item as the user wrote it, NAME or NAME:M.
  const auto item = [&settings](std::size_t i) {
    const std::string name(AttackName(settings.Attacks[i]));
    return settings.AttackersOf[i] > 0 ? name + ":" + std::to_string(settings.AttackersOf[i]) : name;
  };
  for (std::size_t i = 0; i < settings.Attacks.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (settings.Attacks[i] != settings.Attacks[j]) {
        continue;
      }
      const auto ours = counts(i);
      for (const std::int32_t m : counts(j)) {
        if (std::find(ours.begin(), ours.end(), m) != ours.end()) {
          return Refuse("--attack: " + Quoted(item(j)) + " and " + Quoted(item(i)) + " both run " +
                        std::string(AttackName(settings.Attacks[i])) + " with " + std::to_string(m) +
                        (m == 1 ? " eavesdropper" : " eavesdroppers"));
        }
      }
    }
  }
  return {};
}

// What the plot option holds before anything runs: a .png, .svg or .pdf
// name that is not a folder, for one shape or a range over L with at most
// MostPlotSeries series.
Expected<void> CheckPlot(const LabSettings& settings, bool given) {
  const auto& path = settings.PlotPath;
  if (!given) {
    return {};
  }
  if (PlotFormatOf(path) == PlotFormat::Unknown) {
    return Refuse("--plot: the file name must end in .png, .svg or .pdf, got " + Quoted(path));
  }
  if (auto named = CheckFileName("--plot", path); !named) {
    return named;
  }
  if (ShapeCount(settings) == 1) {
    return {};
  }
  if (!RangesOverL(settings)) {
    return Refuse("--plot draws one shape, or a range over L with a series for each of the other values");
  }
  // L is the innermost of the grid: every other combination is a series.
  const std::int64_t series = ShapeCount(settings) / static_cast<std::int64_t>(settings.Ls.size());
  if (series > MostPlotSeries) {
    return Refuse("--plot tells at most " + std::to_string(MostPlotSeries) + " series over L apart, the request has " +
                  std::to_string(series));
  }
  return {};
}

// Options that say something of another: given without it, they are refused.
constexpr std::pair<std::string_view, std::string_view> Needs[] = {{"--attackers", "--attack"},
                                                                   {"--majority-start", "--attack"},
                                                                   {"--majority-period", "--attack"},
                                                                   {"--success", "--attack"},
                                                                   {"--plateau", "--attack"}};

Expected<void> CheckNeeds(const GivenOptions& given) {
  for (const auto& [option, needed] : Needs) {
    if (given.Has(option) && !given.Has(needed)) {
      return Refuse(std::string(option) + " requires " + std::string(needed));
    }
  }
  return {};
}

// The grid's shapes, before the choices that multiply its rows.
Expected<void> CheckGrid(const LabSettings& settings) {
  const auto shapes = static_cast<std::int64_t>(settings.Ks.size() * settings.Ns.size() * settings.Ls.size());
  if (shapes > MostShapes) {
    return Refuse("-K, -N and -L make " + std::to_string(shapes) + " shapes, more than the " +
                  std::to_string(MostShapes) + " a request may hold");
  }
  return {};
}

// The options that set a choice of something the request does not have.
Expected<void> CheckChoices(const LabSettings& settings, const GivenOptions& given) {
  if ((given.Has("--pilot-runs") || given.Has("--pilot-measure")) &&
      std::none_of(settings.Queries.begin(), settings.Queries.end(),
                   [](const QueryChoice& q) { return q.Pick == QueryPick::Auto; }) &&
      settings.Batch.QueryFrom != QueryPick::Auto) {
    return Refuse(std::string(given.Has("--pilot-runs") ? "--pilot-runs" : "--pilot-measure") +
                  " sets the pilot of --queries auto, which is not given");
  }
  if (given.Has("--success") && !HasAttack(settings)) {
    return Refuse("--success judges an attack's eavesdroppers; --attack none has none");
  }
  for (const std::string_view option : {"--majority-start", "--majority-period"}) {
    if (given.Has(option) && !AnyAttackVotes(settings)) {
      std::string attacks;
      for (const auto* attack : settings.Attacks.empty() ? std::vector{settings.Batch.Attack} : settings.Attacks) {
        attacks += attacks.empty() ? "" : ",";
        attacks += AttackName(attack);
      }
      return Refuse(std::string(option) + " sets the majority attack's vote; --attack " + attacks + " does not vote");
    }
  }
  if (given.Has("--query-construction") && !settings.Batch.Queries &&
      std::none_of(settings.Queries.begin(), settings.Queries.end(), [](const QueryChoice& q) { return q.On; })) {
    return Refuse("--query-construction requires --queries");
  }
  if (ShapeCount(settings) > MostShapes) {
    return Refuse("the grid's shapes and choices make " + std::to_string(ShapeCount(settings)) +
                  " rows, more than the " + std::to_string(MostShapes) + " a request may hold");
  }
  return {};
}

// The runs each shape takes, and the threads that take them.
Expected<void> CheckRuns(const LabSettings& settings, const MachineResources& machine) {
  const auto& batch = settings.Batch;
  if (batch.First > std::numeric_limits<std::int64_t>::max() - (batch.Runs - 1)) {
    return Refuse("--first plus --runs must stay below 2^63, got --first " + std::to_string(batch.First) +
                  " and --runs " + std::to_string(batch.Runs));
  }
  // In the words the command line refuses the same number with, as it reads it.
  if (auto threads =
          ReadNumberIn(std::to_string(batch.Threads), 1, static_cast<std::uint64_t>(MostThreads(machine.Cores)));
      !threads) {
    return Refuse("--threads: " + threads.error());
  }
  return {};
}

// The plot of the dynamics command: a .png, .svg or .pdf file with a series
// for each cell; and the memory of its figures, which each thread holds.
Expected<void> CheckDynamics(const LabSettings& settings, const GivenOptions& given, const MachineResources& machine) {
  if (given.Has("--plot")) {
    if (PlotFormatOf(settings.PlotPath) == PlotFormat::Unknown) {
      return Refuse("--plot: the file name must end in .png, .svg or .pdf, got " + Quoted(settings.PlotPath));
    }
    if (const auto cells = CellGrid(settings).size(); cells > static_cast<std::size_t>(MostPlotSeries)) {
      return Refuse("--plot tells at most " + std::to_string(MostPlotSeries) + " cells apart, the request has " +
                    std::to_string(cells));
    }
  }
  // Every thread holds a tracker, its grid of steps and the bins of both
  // pairs, and a cell's sum of them another.
  const auto& choices = settings.Dynamics;
  const double trackerBytes =
      (static_cast<double>(choices.Points) + 1) * 2 * 6 * 8 + (2.0 / choices.BinWidth + 2) * 2 * 56;
  const double trackersBytes = trackerBytes * static_cast<double>(settings.Batch.Threads) * 2;
  if (trackersBytes > static_cast<double>(machine.MemoryBytes)) {
    return Refuse("--step-points and --bin-width make the figures of " + std::to_string(settings.Batch.Threads) +
                  " threads need about " + ByteText(static_cast<std::uint64_t>(trackersBytes)) + ", more than the " +
                  ByteText(machine.MemoryBytes) + " available");
  }
  return {};
}

// The output files: names that can be files, each once, and the options they need.
Expected<void> CheckOutputs(const LabSettings& settings, const GivenOptions& given, unsigned command) {
  if (given.Has("--columns") && settings.Format != OutputFormat::Table) {
    return Refuse("--columns chooses the table's columns; --format " +
                  std::string(NameOf(FormatNames, settings.Format)) + " writes every column");
  }
  if (auto plot = command == DynamicsCommand ? Expected<void>() : CheckPlot(settings, given.Has("--plot")); !plot) {
    return plot;
  }
  for (const auto& [option, path] :
       {std::pair{"--runs-out", &settings.RunsPath}, std::pair{"--fits-out", &settings.FitsPath}}) {
    if (auto named = given.Has(option) ? CheckFileName(option, *path) : Expected<void>(); !named) {
      return named;
    }
  }
  // Each output file once: two options naming the same file would write over each other.
  const auto outputs = OutputFiles(settings);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (outputs[i].second == outputs[j].second) {
        return Refuse(std::string(outputs[i].first) + " and " + std::string(outputs[j].first) + " name the same file " +
                      Quoted(outputs[i].second));
      }
    }
  }
  if (given.Has("--fits-out") && !RangesOverL(settings)) {
    return Refuse("--fits-out writes the fits of a range over L; the request has one L");
  }
  return {};
}

// The first refusal of the checks, run in order until one refuses.
template <class... Checks> Expected<void> FirstRefusal(const Checks&... checks) {
  Expected<void> result;
  static_cast<void>(((result = checks()) && ...));
  return result;
}

// The settings before any option: the defaults, with the threads of the machine's CPUs.
LabSettings Defaults(const MachineResources& machine, Provenance origin) {
  LabSettings settings;
  settings.Batch.Cpus = CpusOf(machine);
  settings.Batch.Threads = std::min(settings.Batch.Cpus, MostThreads(machine.Cores));
  settings.AttackerCounts = {settings.Batch.Attackers};
  settings.Origin = std::move(origin);
  return settings;
}

} // namespace

bool GivenOptions::Has(std::string_view flag) const noexcept {
  return std::find(Flags.begin(), Flags.end(), flag) != Flags.end();
}

Expected<void> CheckFigureOptions(const LabSettings& settings, const GivenOptions& given) {
  for (const std::string_view option : {"--plot-size", "--plot-font", "--plot-dpi", "--plot-axis"}) {
    if (given.Has(option) && settings.PlotPath.empty()) {
      return Refuse(std::string(option) + " sets how --plot draws; no --plot is given");
    }
  }
  const PlotFormat format = PlotFormatOf(settings.PlotPath);
  if (given.Has("--plot-dpi") && format != PlotFormat::Png) {
    return Refuse("--plot-dpi sets the pixels per inch of a PNG; " + Quoted(settings.PlotPath) + " is drawn as lines");
  }
  if (given.Has("--plot-axis") && !RangesOverL(settings)) {
    return Refuse("--plot-axis sets the axes of a plot over L; the histogram of one shape has linear axes");
  }
  if (given.Has("--fit-l") && !RangesOverL(settings)) {
    return Refuse("--fit-l chooses the L of the fits over L; the request has one L");
  }
  if (format == PlotFormat::Png) {
    // An image of over 100 million pixels is a mistake, not a figure.
    constexpr double MostPixels = 1e8;
    if (const double pixels = PlotPixels(settings); pixels > MostPixels) {
      return Refuse("--plot-size and --plot-dpi make a PNG of " + std::to_string(std::llround(pixels / 1e6)) +
                    " million pixels, more than the 100 million a plot may have");
    }
  }
  return {};
}

Expected<CheckedRequest> MakeRequest(unsigned command,
                                     const std::vector<std::pair<const RequestOption*, GivenValue>>& given,
                                     const MachineResources& machine, Provenance origin) {
  CheckedRequest request{Defaults(machine, std::move(origin)), {}};
  LabSettings& settings = request.Settings;
  GivenOptions flags;
  for (const auto& option : RequestOptions()) {
    if ((option.Commands & command) == 0) {
      continue;
    }
    for (const auto& [of, value] : given) {
      if (of != &option) {
        continue;
      }
      if (auto set = SetOption(option, value, settings); !set) {
        return set.refusal();
      }
      flags.Flags.push_back(option.Flag);
    }
  }
  if (auto checked = FirstRefusal([&] { return CheckNeeds(flags); }, [&] { return CheckGrid(settings); },
                                  [&] { return RepeatedAttack(settings); });
      !checked) {
    return checked.refusal();
  }
  CollapseSingleChoices(settings);
  // Each rule only once those before it hold: the memory of a grid is
  // estimated only for shapes that fit.
  if (auto checked = FirstRefusal(
          [&] { return CheckChoices(settings, flags); }, [&] { return CheckShapes(settings); },
          [&] { return CheckRuns(settings, machine); }, [&] { return CheckOutputs(settings, flags, command); },
          [&] { return CheckFigureOptions(settings, flags); },
          [&] { return RoomFor(settings, EstimateMemory(settings), machine); },
          [&] { return command == DynamicsCommand ? CheckDynamics(settings, flags, machine) : Expected<void>(); });
      !checked) {
    return checked.refusal();
  }
  if (settings.Batch.Threads > settings.Batch.Cpus) {
    request.Warning = "--threads " + std::to_string(settings.Batch.Threads) + " asks for more threads than the " +
                      std::to_string(settings.Batch.Cpus) +
                      " CPUs this process may run on: the figures are the same, the threads take turns";
  }
  // Last, so that only a request that runs touches the file system.
  for (const auto& [option, path] : OutputFiles(settings)) {
    if (auto writable = CheckWritable(option, path); !writable) {
      return writable.refusal();
    }
  }
  return request;
}

Expected<void> CheckFileName(std::string_view option, const std::string& path) {
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // A folder name too long to look up is left to the try at the file.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec) && ec != std::errc::filename_too_long) {
    return Refuse(std::string(option) + ": no such folder " + Quoted(folder.string()));
  }
  if (path.empty() || std::filesystem::is_directory(path, ec)) {
    return Refuse(std::string(option) + ": " + Quoted(path) + " is a folder");
  }
  return {};
}

// Whether an output file (the plot's, say) can be opened for writing, tried before the runs so
// that a name the file system refuses is found before them: an existing file
// is opened without truncating it (a pipe without a reader is refused, not
// waited for), and a file made for the try is removed again. Empty when it
// can, else why not.
Expected<void> CheckWritable(std::string_view option, const std::string& path) {
  constexpr int Flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), Flags | O_CREAT | O_EXCL, 0666);
  const bool made = fd >= 0;
  if (!made && errno == EEXIST) {
    fd = ::open(path.c_str(), Flags);
    if (fd < 0 && errno == ENOENT) {
      return {}; // a link to a file yet to be made, which writing the plot makes
    }
  }
  if (fd < 0) {
    const int error = errno;
    return Refuse(std::string(option) + ": cannot write " + Quoted(path) + ": " + std::strerror(error));
  }
  struct stat opened {};
  struct stat named {};
  // Only the file the try made goes, not one that took its name meanwhile.
  if (made && fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino) {
    unlink(path.c_str());
  }
  close(fd);
  return {};
}

std::vector<std::pair<std::string_view, std::string>> OutputFiles(const LabSettings& settings) {
  std::vector<std::pair<std::string_view, std::string>> files;
  for (const auto& [option, path] :
       {std::pair{"--plot", &settings.PlotPath}, std::pair{"--runs-out", &settings.RunsPath},
        std::pair{"--fits-out", &settings.FitsPath}}) {
    if (!path->empty()) {
      files.emplace_back(option, *path);
    }
  }
  return files;
}

} // namespace quorvan::lab
