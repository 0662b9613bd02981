#include "options.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_set>
#include <utility>

#include "attack.h"
#include "columns.h"
#include "dynamics_command.h"
#include "message_text.h"
#include "value_readers.h"

namespace quorvan::lab {

namespace {

// The most seconds of --stop-if-longer: a year.
inline constexpr std::int64_t MostSeconds = 31'536'000;
// Reads a number option into value when it lies in [least, most]; else the
// refusal, named by the option.
template <class T>
std::string ReadNumber(std::string_view name, const std::string& text, T least, T most, T& value,
                       std::string_view why = {}) {
  const auto number = lab::ReadNumber(text, least, most, why);
  if (!number) {
    return std::string(name) + ": " + number.error();
  }
  value = *number;
  return {};
}

std::vector<std::string_view> AttackNames() {
  std::vector<std::string_view> names;
  for (const auto* attack : AttackTypes()) {
    names.push_back(attack->Name);
  }
  return names;
}

std::string CheckShapes(const LabSettings& settings) {
  const auto limits =
      settings.StepLimits.empty() ? std::vector<std::int64_t>{settings.Batch.MaxSteps} : settings.StepLimits;
  for (const auto K : settings.Ks) {
    for (const auto N : settings.Ns) {
      for (const auto L : settings.Ls) {
        for (const auto maxSteps : limits) {
          if (auto problem = ShapeProblem({K, N, L}, maxSteps); !problem.empty()) {
            return problem;
          }
        }
      }
    }
  }
  return {};
}

std::string CheckFileName(std::string_view option, const std::string& path) {
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // A folder name too long to look up is left to the try at the file.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec) && ec != std::errc::filename_too_long) {
    return std::string(option) + ": no such folder " + Quoted(folder.string());
  }
  if (path.empty() || std::filesystem::is_directory(path, ec)) {
    return std::string(option) + ": " + Quoted(path) + " is a folder";
  }
  return {};
}

// The refusal of two items of --attack that give one attack the same number
// of eavesdroppers, as geometric:1 and geometric with --attackers 1 do; empty
// when each choice is given once. The items are read into the settings.
std::string RepeatedAttack(const std::vector<std::string>& items, const LabSettings& settings) {
  const auto counts = [&settings](std::size_t i) {
    return settings.AttackersOf[i] > 0 ? std::vector<std::int32_t>{settings.AttackersOf[i]} : settings.AttackerCounts;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (settings.Attacks[i] != settings.Attacks[j]) {
        continue;
      }
      const auto ours = counts(i);
      for (const std::int32_t m : counts(j)) {
        if (std::find(ours.begin(), ours.end(), m) != ours.end()) {
          return "--attack: " + Quoted(items[j]) + " and " + Quoted(items[i]) + " both run " +
                 items[i].substr(0, items[i].find(':')) + " with " + std::to_string(m) +
                 (m == 1 ? " eavesdropper" : " eavesdroppers");
        }
      }
    }
  }
  return {};
}

// Reads the items of --queries into settings.Queries: none, auto, H, or
// L:H pairs that together make one choice, which must give every L of the
// grid. Nothing given: random inputs alone.
std::string ReadQueries(const std::vector<std::string>& items, LabSettings& settings) {
  std::optional<std::size_t> perL; // the index of the pairs' choice
  for (const auto& item : items) {
    QueryChoice choice;
    if (item == "none") {
      settings.Queries.push_back(choice);
      continue;
    }
    choice.On = true;
    if (item == "auto") {
      choice.Pick = QueryPick::Auto;
      settings.Queries.push_back(choice);
      continue;
    }
    const auto colon = item.find(':');
    const auto read = ReadQueryField(colon == std::string::npos ? item : item.substr(colon + 1));
    if (!read) {
      return "--queries: " + read.error();
    }
    const double field = *read;
    if (colon == std::string::npos) {
      choice.Field = field;
      if (std::find(settings.Queries.begin(), settings.Queries.end(), choice) != settings.Queries.end()) {
        return "--queries: H " + Quoted(item) + " is given twice";
      }
      settings.Queries.push_back(choice);
      continue;
    }
    const auto L = ParseNumber(std::string_view(item).substr(0, colon));
    if (!L || *L < 1 || *L > static_cast<std::uint64_t>(MostShapeValue)) {
      return "--queries: expected a pair L:H with L from 1 to " + std::to_string(MostShapeValue) + ", got " +
             Quoted(item);
    }
    if (!perL) {
      perL = settings.Queries.size();
      choice.Pick = QueryPick::PerL;
      settings.Queries.push_back(choice);
    }
    auto& pairs = settings.Queries[*perL].PerL;
    const auto l = static_cast<std::int32_t>(*L);
    if (std::any_of(pairs.begin(), pairs.end(), [l](const auto& p) { return p.first == l; })) {
      return "--queries: L=" + std::to_string(l) + " is given two H";
    }
    pairs.emplace_back(l, field);
  }
  if (perL) {
    const auto& pairs = settings.Queries[*perL].PerL;
    for (const auto L : settings.Ls) {
      if (std::none_of(pairs.begin(), pairs.end(), [L](const auto& p) { return p.first == L; })) {
        return "--queries: the pairs L:H give no H for L=" + std::to_string(L);
      }
    }
  }
  return {};
}

// What the plot option holds before anything runs: a .png, .svg or .pdf
// name that is not a folder, for one shape or a range over L with at most
// MostPlotSeries series.
std::string CheckPlot(const LabSettings& settings, bool given) {
  const auto& path = settings.PlotPath;
  if (!given) {
    return {};
  }
  if (PlotFormatOf(path) == PlotFormat::Unknown) {
    return "--plot: the file name must end in .png, .svg or .pdf, got " + Quoted(path);
  }
  if (auto error = CheckFileName("--plot", path); !error.empty()) {
    return error;
  }
  if (ShapeCount(settings) == 1) {
    return {};
  }
  if (!RangesOverL(settings)) {
    return "--plot draws one shape, or a range over L with a series for each of the other values";
  }
  // L is the innermost of the grid: every other combination is a series.
  const std::int64_t series = ShapeCount(settings) / static_cast<std::int64_t>(settings.Ls.size());
  if (series > MostPlotSeries) {
    return "--plot tells at most " + std::to_string(MostPlotSeries) + " series over L apart, the request has " +
           std::to_string(series);
  }
  return {};
}

} // namespace

namespace {

// The options given for the series of one attack, made when first given.
template <class Options> auto& OptionsOf(Options& options, const AttackType* attack) {
  auto given = std::find_if(options.ByAttack.begin(), options.ByAttack.end(),
                            [attack](const auto& of) { return of.Attack == attack; });
  if (given == options.ByAttack.end()) {
    options.ByAttack.push_back({attack});
    given = std::prev(options.ByAttack.end());
  }
  return *given;
}

// Reads a fit option's list: a value for every series and NAME=VALUE for
// the exponential fall of the series of one attack of the request, each at
// most once, with read(value, attack) taking each value (attack null for
// every series'); empty when read, else why not.
template <class Read> std::string ReadByAttack(std::string_view text, const LabSettings& settings, const Read& read) {
  std::vector<std::string> seen;
  for (std::string_view rest = text;;) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    const auto equals = item.find('=');
    const std::string name(equals == std::string_view::npos ? "" : item.substr(0, equals));
    const AttackType* attack = name.empty() ? nullptr : FindAttack(name);
    const auto& attacks = settings.Attacks;
    const bool inRequest = attacks.empty() ? settings.Batch.Attack == attack
                                           : std::find(attacks.begin(), attacks.end(), attack) != attacks.end();
    if (!name.empty() && (attack == nullptr || !inRequest)) {
      return Quoted(name) + " is not an attack of the request";
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      return (name.empty() ? std::string("the value for every series") : Quoted(name)) + " is given twice in " +
             Quoted(text);
    }
    seen.push_back(name);
    if (auto error = read(name.empty() ? item : item.substr(equals + 1), name.empty() ? nullptr : &attack);
        !error.empty()) {
      return error;
    }
    if (comma == std::string_view::npos) {
      return {};
    }
    rest.remove_prefix(comma + 1);
  }
}

} // namespace

std::string ReadFigureOptions(const FigureTexts& texts, LabSettings& settings) {
  PlotOptions& plot = settings.Plot;
  if (texts.Size) {
    const auto size = ReadPlotSize(*texts.Size);
    if (!size) {
      return "--plot-size: " + size.error();
    }
    plot.WidthMm = size->WidthMm;
    plot.HeightMm = size->HeightMm;
  }
  if (texts.Font) {
    const auto font = ParseDecimal(*texts.Font);
    if (!font || !(*font >= 4 && *font <= 36)) {
      return "--plot-font: expected a size in points from 4 to 36 such as 8 or 7.5, got " + Quoted(*texts.Font);
    }
    plot.FontPt = *font;
  }
  if (texts.Dpi) {
    const auto dpi = ParseNumber(*texts.Dpi);
    if (!dpi || *dpi < 50 || *dpi > 2400) {
      return "--plot-dpi: expected a number from 50 to 2400, got " + Quoted(*texts.Dpi);
    }
    plot.Dpi = static_cast<std::int32_t>(*dpi);
  }
  if (texts.Axis) {
    const auto axis = ReadPlotAxis(*texts.Axis);
    if (!axis) {
      return "--plot-axis: " + axis.error();
    }
    plot.X = axis->X;
    plot.Y = axis->Y;
    plot.AttackY = axis->AttackY;
  }
  if (texts.FitL) {
    const auto error = ReadByAttack(*texts.FitL, settings, [&](std::string_view text, const AttackType** attack) {
      const auto range = ReadFitRange(text);
      if (!range) {
        return range.error();
      }
      if (attack == nullptr) {
        settings.Fit.LowL = range->Low;
        settings.Fit.HighL = range->High;
      } else {
        OptionsOf(settings.Fit, *attack).LowL = range->Low;
        OptionsOf(settings.Fit, *attack).HighL = range->High;
      }
      return std::string();
    });
    if (!error.empty()) {
      return "--fit-l: " + error;
    }
  }
  if (texts.Plateau) {
    const auto error = ReadByAttack(*texts.Plateau, settings, [&](std::string_view text, const AttackType** attack) {
      const auto share = ParseDecimal(text);
      if (!share || !(*share > 0 && *share <= 1)) {
        return "expected a share above 0 and at most 1 such as 0.5, got " + Quoted(text);
      }
      (attack == nullptr ? settings.Fit.Plateau : OptionsOf(settings.Fit, *attack).Plateau) = *share;
      return std::string();
    });
    if (!error.empty()) {
      return "--plateau: " + error;
    }
  }

  const std::pair<const std::optional<std::string>&, const char*> plotOnly[] = {
      {texts.Size, "--plot-size"}, {texts.Font, "--plot-font"}, {texts.Dpi, "--plot-dpi"}, {texts.Axis, "--plot-axis"}};
  for (const auto& [text, name] : plotOnly) {
    if (text && settings.PlotPath.empty()) {
      return std::string(name) + " sets how --plot draws; no --plot is given";
    }
  }
  const PlotFormat format = PlotFormatOf(settings.PlotPath);
  if (texts.Dpi && format != PlotFormat::Png) {
    return "--plot-dpi sets the pixels per inch of a PNG; " + Quoted(settings.PlotPath) + " is drawn as lines";
  }
  if (texts.Axis && !RangesOverL(settings)) {
    return "--plot-axis sets the axes of a plot over L; the histogram of one shape has linear axes";
  }
  if (texts.FitL && !RangesOverL(settings)) {
    return "--fit-l chooses the L of the fits over L; the request has one L";
  }
  if (format == PlotFormat::Png) {
    // An image of over 100 million pixels is a mistake, not a figure.
    constexpr double MostPixels = 1e8;
    const double pixels = PlotPixels(settings);
    if (pixels > MostPixels) {
      return "--plot-size and --plot-dpi make a PNG of " + std::to_string(std::llround(pixels / 1e6)) +
             " million pixels, more than the 100 million a plot may have";
    }
  }
  return {};
}

namespace {

// Whether an output file (the plot's, say) can be opened for writing, tried before the runs so
// that a name the file system refuses is found before them: an existing file
// is opened without truncating it (a pipe without a reader is refused, not
// waited for), and a file made for the try is removed again. Empty when it
// can, else why not.
std::string CheckWritable(std::string_view option, const std::string& path) {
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
    return std::string(option) + ": cannot write " + Quoted(path) + ": " + std::strerror(error);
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

// The option of the command that an argument names, as --name, --name=value,
// -N or -Nvalue, with the value written in the same argument; no option when
// it names none.
std::pair<const CLI::Option*, std::string> OptionNamed(const CLI::App& command, const std::string& argument) {
  std::string name, value;
  if (CLI::detail::split_long(argument, name, value)) {
    return {command.get_option_no_throw("--" + name), value};
  }
  if (CLI::detail::split_short(argument, name, value)) {
    return {command.get_option_no_throw("-" + name), value};
  }
  return {nullptr, {}};
}

// The refusal of a comma list given with an empty item (a comma at either
// end, or two together), which the parser would drop, for any of the list
// options of the command; empty when there is none.
std::string EmptyListItem(const CLI::App& command, const std::vector<std::string>& args,
                          std::initializer_list<const CLI::Option*> lists) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto [option, value] = OptionNamed(command, args[i]);
    if (std::find(lists.begin(), lists.end(), option) == lists.end() || option == nullptr) {
      continue;
    }
    if (args[i].find('=') == std::string::npos && value.empty() && i + 1 < args.size()) {
      value = args[i + 1];
    }
    if (value.find(',') != std::string::npos &&
        (value.front() == ',' || value.back() == ',' || value.find(",,") != std::string::npos)) {
      return option->get_name() + ": an empty item in " + Quoted(value);
    }
  }
  return {};
}

// How many edits (a character added, removed or replaced) make one word the
// other, letters of either case alike.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The name nearest to the word when it is a slip of the keys away: at most
// two edits, and at most one for every two letters of the name, so that a
// short name is not offered for an unrelated word. Leading dashes are not
// letters. Empty when none is that near.
std::string Nearest(std::string_view word, const std::vector<std::string>& names) {
  const auto letters = [](std::string_view name) {
    return name.substr(std::min(name.find_first_not_of('-'), name.size()));
  };
  std::string nearest;
  std::size_t least = std::numeric_limits<std::size_t>::max();
  for (const auto& name : names) {
    const std::size_t distance = EditDistance(letters(word), letters(name));
    if (distance < least && distance <= 2 && 2 * distance <= letters(name).size()) {
      least = distance;
      nearest = name;
    }
  }
  return nearest;
}

// " (did you mean X?)" for the nearest name, or nothing.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& names) {
  const std::string nearest = Nearest(word, names);
  return nearest.empty() ? std::string() : " (did you mean " + nearest + "?)";
}

// Every name of the command's options, as the command line writes them.
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const auto* option : command.get_options()) {
    for (const auto& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
    for (const auto& name : option->get_snames()) {
      names.push_back("-" + name);
    }
  }
  return names;
}

// The option the first argument that looks like one may have meant, as
// " (did you mean X?)", or nothing.
std::string OptionSuggestion(const CLI::App& command, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    std::string name, value;
    if (CLI::detail::split_long(argument, name, value)) {
      return DidYouMean("--" + name, OptionNames(command));
    }
    if (CLI::detail::split_short(argument, name, value)) {
      return DidYouMean("-" + name, OptionNames(command));
    }
  }
  return {};
}

// When an argument is an option of another command of the program, and not
// of this one, says whose it is: merge takes the request from its parts.
std::string OtherCommandsOption(const CLI::App& command, const std::vector<std::string>& arguments) {
  const CLI::App* program = command.get_parent();
  for (const auto& argument : arguments) {
    std::string name, value;
    if (program == nullptr || !CLI::detail::split_long(argument, name, value)) {
      continue;
    }
    for (const CLI::App* other : program->get_subcommands([](const CLI::App*) { return true; })) {
      if (other != &command && other->get_option_no_throw("--" + name) != nullptr) {
        return " (--" + name + " is an option of " + other->get_name() + ", not of " + command.get_name() + ")";
      }
    }
  }
  return {};
}

// A validator that takes one of the names and refuses anything else, saying
// which it expected and the nearest when it is a slip of the keys away.
template <class Names> CLI::Validator OneOf(const Names& names) {
  const std::vector<std::string> words(names.begin(), names.end());
  return CLI::Validator(
      [words](const std::string& value) {
        return std::find(words.begin(), words.end(), value) != words.end()
                   ? std::string()
                   : "expected " + Choices(words) + ", got " + Quoted(value) + DidYouMean(value, words);
      },
      "");
}

// Why no command was run: none was given, or the first argument names none
// (with the nearest command or option when it is a slip of the keys away).
std::string CommandProblem(CLI::App& app) {
  std::vector<std::string> names;
  for (const auto* command : app.get_subcommands({})) {
    names.push_back(command->get_name());
  }
  const std::string commands = "expected a command: " + Choices(names);
  const auto extras = app.remaining();
  if (extras.empty()) {
    return commands + " (quorvan-lab --help tells more)";
  }
  const std::string& first = extras.front();
  if (first.rfind('-', 0) == 0) {
    return "expected a command before " + Quoted(first) + OptionSuggestion(app, {first}) + ": " + Choices(names);
  }
  return "unknown command " + Quoted(first) + DidYouMean(first, names) + "; " + commands;
}

// The text wrapped at spaces into lines of at most `width` characters (a
// longer word stays whole on a line of its own), each line but the first
// begun with `indent` spaces. Each line of the text is a paragraph of its
// own; one that starts with spaces keeps them on each of its lines, and
// one that starts with "$ " after them is a command, kept whole.
std::string Wrap(std::string_view text, std::size_t width, std::size_t indent) {
  std::string out;
  bool firstLine = true;
  const auto startLine = [&](std::size_t margin) {
    out += firstLine ? "" : "\n" + std::string(indent + margin, ' ');
    firstLine = false;
  };
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view paragraph = text.substr(start, end - start);
    start = end + 1;
    const std::size_t margin = std::min(paragraph.find_first_not_of(' '), paragraph.size());
    paragraph.remove_prefix(margin);
    startLine(margin);
    if (paragraph.rfind("$ ", 0) == 0) {
      out += paragraph;
      continue;
    }
    const std::size_t room = width > indent + margin ? width - indent - margin : 1;
    std::size_t used = 0;
    for (std::size_t at = 0; at < paragraph.size();) {
      const std::size_t stop = std::min(paragraph.find(' ', at), paragraph.size());
      const std::string_view word = paragraph.substr(at, stop - at);
      at = stop + 1;
      if (word.empty()) {
        continue;
      }
      if (used > 0 && used + 1 + word.size() > room) {
        startLine(margin);
        used = 0;
      }
      out += used > 0 ? " " : "";
      out += word;
      used += (used > 0 ? 1 : 0) + word.size();
    }
  }
  return out;
}

// CLI11's help with every description and footer wrapped to a width.
class WrappingFormatter final : public CLI::Formatter {
public:
  explicit WrappingFormatter(std::size_t width) : width_(width) { column_width(std::min<std::size_t>(30, width_ / 3)); }

  std::string make_option(const CLI::Option* option, bool positional) const override {
    std::string line = "  " + make_option_name(option, positional) + make_option_opts(option);
    const std::string description = make_option_desc(option);
    if (description.empty()) {
      return line + "\n";
    }
    const std::size_t column = get_column_width();
    line += line.size() >= column ? "\n" + std::string(column, ' ') : std::string(column - line.size(), ' ');
    return line + Wrap(description, width_, column) + "\n";
  }

  std::string make_description(const CLI::App* app) const override {
    const std::string description = app->get_description();
    return description.empty() ? std::string() : Wrap(description, width_, 0) + "\n";
  }

  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string() : Wrap(footer, width_, 0) + "\n";
  }

  // A command in the help of the whole program: its name, then its help
  // indented by two spaces, wrapped two columns narrower to make room.
  std::string make_expanded(const CLI::App* command) const override {
    const WrappingFormatter inner(width_ - 2);
    const std::string body = inner.make_description(command) + inner.make_groups(command, CLI::AppFormatMode::Sub);
    std::string out = command->get_display_name(true) + "\n";
    for (std::size_t start = 0; start < body.size();) {
      const std::size_t end = std::min(body.find('\n', start), body.size());
      if (end > start) {
        out += "  " + body.substr(start, end - start) + "\n";
      }
      start = end + 1;
    }
    return out;
  }

private:
  std::size_t width_;
};

// The most arguments a refusal of unexpected ones names.
inline constexpr std::size_t ExtrasNamed = 3;

std::string ExtrasProblem(const CLI::App& command, const std::vector<std::string>& extras) {
  std::string message = "not expected:";
  for (std::size_t i = 0; i < std::min(extras.size(), ExtrasNamed); ++i) {
    message += ' ';
    message += Quoted(extras[i]);
  }
  if (extras.size() > ExtrasNamed) {
    message += " and " + std::to_string(extras.size() - ExtrasNamed) + " more";
  }
  return message + OptionSuggestion(command, extras) + OtherCommandsOption(command, extras);
}

} // namespace

std::size_t TerminalWidth() {
  std::optional<std::uint64_t> columns;
  if (const char* text = std::getenv("COLUMNS"); text != nullptr) {
    columns = ParseNumber(text);
  }
  winsize size{};
  if (!columns && isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    columns = size.ws_col;
  }
  constexpr std::uint64_t Most = 1000;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(columns.value_or(80), MinimumHelpWidth, Most));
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

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const MachineResources& machine,
                                   std::size_t helpWidth, const std::function<void(const CLI::App&)>& inspect) {
  ParsedCommandLine parsed;
  LabSettings& settings = parsed.Settings;
  BatchSettings& batch = settings.Batch;
  const std::int32_t mostThreads = MostThreads(machine.Cores);
  batch.Cpus = CpusOf(machine);
  batch.Threads = std::min(batch.Cpus, mostThreads);

  CLI::App app{"Batch statistics of the synchronisation of two tree parity machines, with learning rules "
               "and eavesdroppers.",
               "quorvan-lab"};
  app.formatter(std::make_shared<WrappingFormatter>(std::max(helpWidth, MinimumHelpWidth)));
  app.require_subcommand(1);
  app.allow_extras();
  app.set_version_flag("--version", "quorvan-lab " + std::string(ProgramVersion()));
  std::string attackHelp;
  for (const auto* attack : AttackTypes()) {
    attackHelp += (attackHelp.empty() ? "" : "; ") + std::string(attack->Name) + ": " + std::string(attack->Help);
  }
  const std::string figures =
      "Numbers are decimal, or hexadecimal after 0x (H of --queries is decimal).\n\n"
      "Figures of a shape: the share of all runs that synchronised, with its 95% Wilson interval; steps to "
      "synchronise over the successful runs only (mean, sd, median, 90th percentile by nearest rank, max); over "
      "all runs, successful or not: mean agreeing steps, and mean data exchanged in kbit (the window's figure: "
      "(K*N+4) bits a step, the K*N input bits and 4 more, times the run's steps, div 1024, per run), and the "
      "share of runs an attack broke (by --success, an eavesdropper held A's weights when A and B became "
      "equal), with its interval; wall time and runs per second. CSV, JSON and JSON Lines have the same columns "
      "whatever the "
      "options, and the table those of --columns; a figure that does not apply is empty (CSV), null (JSON) or "
      "'-' (table). A shape needs K, N, L of at least "
      "1 with 2*L*K*N below 2^31 (the engine's 32-bit distances, fields and weights) and (K*N+4)*steps below "
      "2^63 for its step limit.\n\n"
      "Attacks: every eavesdropper learns by the run's rule, only on steps where A and B agree, and draws only "
      "from a generator of its own, so A and B's run is the same with any attack or none. An attack succeeds "
      "in a run when, on the step A and B become equal, one of its eavesdroppers holds weights equal to A's "
      "(--success exact), or, as some papers count it, weights whose overlap with A's is at least q "
      "(--success overlap:q or mean-overlap:q).\n\n"
      "Fits, for a range over L, one set per K and N over its complete shapes, each a record of its own: mean "
      "steps ~ a*L^b by weighted least squares of ln(mean steps) against ln L, each shape weighted by the "
      "inverse variance of its ln(mean), from the standard error sd/sqrt(successful runs) (shapes with fewer "
      "than two successful runs, or no spread, are left out); with --attack, attack success ~ exp(-y*(L-L0)) "
      "by maximum likelihood on the broken runs out of all runs of each shape (shapes where no run was broken "
      "count; shapes where more than half were broken, or the share of --plateau, are the plateau and are left out; "
      "--fit-l narrows the L of both fits). Standard errors come "
      "from the fit's covariance (the inverse Fisher information for the exponential, the delta method for a "
      "and L0), multiplied by sqrt(chi2/dof) when the shapes scatter more than their errors allow; chi2 and "
      "dof are given.\n\n"
      "Exit status: 0 on success; 2 for a refused request, a plot file that cannot be opened for writing among "
      "them (one line on standard error, nothing on standard output); 1 when the report cannot be written, or "
      "the plot after the report; 130 or 143 when stopped by SIGINT or "
      "SIGTERM, after the rows finished so far (the stopped shape marked partial); 3 when --stop-if-longer "
      "stopped it, likewise; 141, silently, when the reader of standard output goes away.\n\n"
      "Time: on a terminal, standard error shows the runs done, the rate, the time gone and, after 10 s, an "
      "estimate of the rest (the remaining runs at the pace so far, with its standard error from the spread of "
      "the runs finished in each second). A request estimated at more than an hour says so once on standard "
      "error, and goes on.\n"
      "\n"
      "Examples:\n"
      "  $ quorvan-lab sync -K 3 -N 100 -L 1..8 --runs 2000 --plot steps.png\n"
      "  Mean steps over L = 1..8, the power law fitted to them, and its chart.\n"
      "\n"
      "  $ quorvan-lab sync -K 3 -N 100 -L 1..5 --attack geometric --runs 2000\n"
      "  How often a geometric eavesdropper ends with A's weights, and its fit.\n"
      "\n"
      "  $ quorvan-lab sync -K 3 -N 100 -L 3 --attack geometric --queries 1.25\n"
      "  The same attack when A and B exchange queries instead of random inputs.\n"
      "\n"
      "  $ quorvan-lab sync -L 1..6 --columns K,N,L,steps_mean,steps_sd,wall_s\n"
      "  The table with the columns chosen.\n"
      "\n"
      "  $ quorvan-lab sync -L 1..6 --format jsonl | jq -c 'select(.record == \"shape\")'\n"
      "  One JSON object a line for a script, each shape as soon as it is done.\n"
      "\n"
      "  $ mpirun -n 4 quorvan-lab sync -K 3 -N 100 -L 1..8\n"
      "  $ mpirun --allow-run-as-root -n 4 quorvan-lab sync -K 3 -N 100 -L 1..8\n"
      "  The runs spread over four processes of an MPI job; the second line as root.";
  app.footer(figures);
  auto* sync = app.add_subcommand("sync", "Run seeded synchronisation runs for each shape and print their "
                                          "statistics, one row per shape as soon as it is done.");
  sync->allow_extras();
  sync->formatter(app.get_formatter());

  std::string kText = "8", nText = "12", lText = "4";
  std::string runsText = "1000", seedText = "1", firstText = "0", threadsText, attackersText = "1";
  std::string maxStepsText, pilotText = "200", pilotMeasureText = "median", constructionText = "greedy";
  std::vector<std::string> ruleNames{"hebbian"}, attackNames, queryItems;
  std::string formatText = "table";
  std::string majorityStartText = "100", majorityPeriodText = "2", successText = "exact";
  const std::string shapeHelp = "; a number, a range a..b or a list a,b,c, each value once; every shape of the "
                                "grid is run";
  sync->add_option("-K", kText, "hidden units per machine" + shapeHelp)->capture_default_str()->type_name("VALUES");
  sync->add_option("-N", nText, "inputs per hidden unit" + shapeHelp)->capture_default_str()->type_name("VALUES");
  sync->add_option("-L", lText,
                   "weight bound" + shapeHelp +
                       "; a range over L also fits mean steps ~ a*L^b and, with --attack, attack success ~ "
                       "exp(-y*(L-L0)), with standard errors")
      ->capture_default_str()
      ->type_name("VALUES");
  sync->add_option("--runs", runsText, "runs per shape, 1 to " + std::to_string(MostRuns))
      ->capture_default_str()
      ->type_name("NUMBER");
  sync->add_option("--seed", seedText,
                   "seed of the batch, 0 to 2^64-1; run i is seeded from (seed, i) alone, so the figures do not "
                   "depend on --threads")
      ->capture_default_str()
      ->type_name("NUMBER");
  sync->add_option("--first", firstText, "index of the first run; --first i --runs 1 re-runs run i of a batch alone")
      ->capture_default_str()
      ->type_name("NUMBER");
  auto* threads =
      sync->add_option("--threads", threadsText,
                       "worker threads, 1 to 4 a core and at most 1024 (here 1 to " + std::to_string(mostThreads) +
                           "); by default the CPUs this process may run on, its affinity mask (here " +
                           std::to_string(batch.Threads) + ")")
          ->type_name("NUMBER");
  // A list option: one argument, its values split at commas, each checked.
  const auto listOption = [sync](const std::string& name, std::vector<std::string>& values, const std::string& help) {
    return sync->add_option(name, values, help)
        ->delimiter(',')
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  const std::string sweepHelp = "; a comma list sweeps them, each value a row of its own";
  auto* rule = listOption("--rule", ruleNames,
                          "learning rule of A, B and the eavesdroppers: " + Choices(NamesOf(RuleNames)) +
                              " (default hebbian)" + sweepHelp)
                   ->type_name("RULES");
  auto* attack = listOption("--attack", attackNames,
                            "eavesdroppers that see every input and both outputs: " + attackHelp +
                                "; none: no eavesdroppers; reports the share of runs in which one ends with A's "
                                "weights" +
                                sweepHelp + "; NAME:M gives that attack its own M instead of --attackers")
                     ->type_name("KINDS");
  sync->add_option("--attackers", attackersText,
                   "eavesdroppers per run (for genetic, the most it may hold), 1 to " + std::to_string(MostAttackers) +
                       " (default 1); a number, a range a..b or a list a,b,c, swept for each attack")
      ->needs(attack)
      ->type_name("VALUES");
  auto* majorityStart =
      sync->add_option("--majority-start", majorityStartText,
                       "with --attack majority, the steps before the first vote may be, 0 to 2^63-1: the vote is on "
                       "steps S+P, S+2P, ... (default 100: the eavesdroppers learn alone, as geometric ones, for the "
                       "first 100 steps, as the majority attack of Shacham, Klein, Mislovaty, Kanter and Kinzel 2004, "
                       "arXiv cond-mat/0312068, is run in the lab; at L = 1, where runs end near step 43, the vote "
                       "then never comes)")
          ->needs(attack)
          ->type_name("S");
  auto* majorityPeriod =
      sync->add_option("--majority-period", majorityPeriodText,
                       "with --attack majority, the steps from one vote to the next, 1 to 2^63-1 (default 2: even "
                       "steps only, which keeps the eavesdroppers from becoming copies of each other; 1 votes on "
                       "every step)")
          ->needs(attack)
          ->type_name("P");
  auto* success =
      sync->add_option("--success", successText,
                       "when an attack succeeds in a run, judged on the step A and B become equal: exact (default), "
                       "an eavesdropper holds A's weights; overlap:q, one eavesdropper's overlap rho = "
                       "wA.wE/(|wA||wE|) with A is at least q in every hidden unit (the papers' per-unit overlap; "
                       "1 for equal units, zero ones too, 0 when only one is zero, so overlap:1 also takes weights "
                       "parallel to A's); mean-overlap:q, the mean of one eavesdropper's unit overlaps is at least "
                       "q; q a decimal number above 0 and at most 1, such as overlap:0.99")
          ->needs(attack)
          ->type_name("CRITERION");
  auto* maxSteps =
      sync->add_option("--max-steps", maxStepsText,
                       "the step limit of every run, 1 to (2^63-1) div (K*N+4) of the largest K and N, so that the "
                       "data figure (K*N+4)*steps stays below 2^63 (default L^4*K*N of its shape); a run that has "
                       "not synchronised by then fails; a comma list a,b,c sweeps them")
          ->type_name("NUMBERS");
  auto* pilot = sync->add_option("--pilot-runs", pilotText,
                                 "runs of each pilot that finds an automatic H of --queries auto, 1 to " +
                                     std::to_string(MostRuns) + " (default 200)")
                    ->type_name("NUMBER");
  auto* pilotMeasure =
      sync->add_option("--pilot-measure", pilotMeasureText,
                       "what an automatic H keeps as with random inputs: median (default; the median steps, a failed "
                       "run counting as slowest, so each pilot with queries stops its runs at that median) or mean "
                       "(the mean steps, a failed run counting its step limit; every pilot run runs to its end)")
          ->type_name("MEASURE");
  auto* queries =
      listOption(
          "--queries", queryItems,
          "a comma list of input choices, each swept: none (random inputs), H, auto, or pairs L:H that give "
          "each L its own H (all pairs of the list together make one choice, which must give every L of -L). "
          "auto finds H for each shape before its runs: the smallest H, by doubling from 1 and then bisection "
          "to 0.01 and rounded up to it, at which at least half of a pilot of --pilot-runs runs with queries "
          "synchronise within the median steps of the same runs with random inputs (a failed run counting as "
          "slowest); the pilot has the shape's rule and step limit and no eavesdroppers and is seeded from "
          "(seed, a stream of its own), so it takes no draw of the batch's runs; H is 0 when fewer than half "
          "of its random runs synchronise; the row gives the H found. "
          "Queries replace the random inputs by queries with field H, a decimal number from 0 to 1000000 such "
          "as 0.5 or 2e-3, taken as the nearest double (one too small for a double is 0, which makes the same "
          "queries) "
          "(Ruttor, Kinzel and Kanter, "
          "\"Neural cryptography with queries\", 2005, arXiv cond-mat/0411374): A makes the input of odd steps and "
          "B "
          "that of even steps, drawing from the run's generator; for each hidden unit it draws an output s and "
          "sets "
          "the inputs so that its local field sum(w*x)/sqrt(N) comes near s*H, taking its weights in groups of "
          "equal "
          "|w| from L down to 1 and setting in each group the number of inputs that agree with their weight's sign "
          "whose sum comes nearest (of two, the group sum nearer 0, then fewer agreeing), flipping as few inputs "
          "of a "
          "random input as that takes, chosen at random; inputs of zero weights stay random. Eavesdroppers see "
          "queries as they see random inputs")
          ->type_name("CHOICES");
  auto* construction =
      sync->add_option("--query-construction", constructionText,
                       "how a query's inputs are chosen, which the papers leave open: greedy (the default, as "
                       "--queries says) or uniform, drawn uniformly from all inputs of each unit whose field sum comes "
                       "nearest s*H*sqrt(N) exactly, the counts of inputs of each sum found by dynamic programming in "
                       "at most about N*sum(|w|) steps a unit, so that it suits N of a few hundred. At the same "
                       "synchronisation time it lets the geometric attack succeed more often (K = 3, N = 100, "
                       "L = 3/4/5: 19/13/8% against 15/7-11/4-5%; see the README)")
          ->type_name("KIND");
  auto* format =
      sync->add_option("--format", formatText,
                       "table (default), csv (a header and one line per shape; the fits go to --fits-out), json "
                       "(one document with schema_version, provenance, settings, shapes and fits) or jsonl (one "
                       "object per line: settings, each shape as it is done, the fits, the end). The table and CSV "
                       "begin with a '#' line of provenance (version, start time in UTC, host, processes, threads, "
                       "command line), which pandas skips with comment='#'; every 64-bit seed in JSON has its "
                       "decimal text beside it as seed_text")
          ->type_name("FORMAT");
  auto* plot =
      sync->add_option("--plot", settings.PlotPath,
                       "write a chart, PNG, SVG or PDF by the name's extension (.png, .svg or .pdf): for one shape "
                       "the histogram of steps to synchronise; for a range over L, mean steps against L with 95% "
                       "error bars and the fitted power law, and with --attack, under it, the share of runs broken "
                       "against L with 95% Wilson intervals and the fitted exponential; a series for each of the "
                       "other values of the grid (at most 8), told apart by colour, line style and marker, and a "
                       "legend naming what differs and each fit, or why it has no line (no fit, or a fit through "
                       "two values of L with 0 degrees of freedom); a tick at every L while the labels fit. The "
                       "file is tried for writing before the runs, an existing one left as it is until the plot "
                       "replaces it")
          ->type_name("FILE");
  auto* runsOut = sync->add_option("--runs-out", settings.RunsPath,
                                   "also write every run's record to the file as JSON Lines: a settings record as "
                                   "--format jsonl's, then one record a run (its shape and batch, index, seed, steps, "
                                   "success, agreeing steps, attack success), then the end")
                      ->type_name("FILE");
  auto* fitsOut = sync->add_option("--fits-out", settings.FitsPath,
                                   "for a range over L, also write the fit records to the file as CSV (the CSV "
                                   "output holds shape lines alone)")
                      ->type_name("FILE");
  std::string stopIfLongerText;
  auto* stopIfLonger =
      sync->add_option("--stop-if-longer", stopIfLongerText,
                       "stop, as a stop signal does (exit status 3), when the estimate of the whole request made "
                       "from its runs so far passes this many seconds; the estimate starts after 10 s of runs (without "
                       "the option, an estimate over an hour is only said on standard error); 1 to 31536000")
          ->type_name("SECONDS");
  FigureTexts figureTexts;
  std::string plotSizeText, plotFontText, plotDpiText, plotAxisText, fitLText, plateauText;
  auto* plotSize =
      sync->add_option("--plot-size", plotSizeText,
                       "the plot's size, WIDTHxHEIGHT in mm or in such as 89x60mm or 3.5x2.4in, each side 20 to "
                       "1000 mm, to the nearest point as a PDF page is (default 88 mm wide, one journal column, and "
                       "50 mm high for each chart with its legend under it, as tall as the legends need)")
          ->type_name("SIZE");
  auto* plotFont = sync->add_option("--plot-font", plotFontText,
                                    "the size of every text of the plot in points, 4 to 36 (default 8); Liberation "
                                    "Sans, to the nearest quarter point")
                       ->type_name("PT");
  auto* plotDpi = sync->add_option("--plot-dpi", plotDpiText,
                                   "pixels per inch of a PNG plot, 50 to 2400 (default 300); an SVG or PDF has its "
                                   "size in mm and is drawn as lines and text")
                      ->type_name("DPI");
  auto* plotAxis =
      sync->add_option(
              "--plot-axis", plotAxisText,
              "the scales of a plot over L: auto (default), linear or log for every axis, or a list of x=SCALE, "
              "y=SCALE (the values of both charts), steps=SCALE and attack=SCALE (one chart's); "
              "auto draws an axis on a log scale when its values are all above 0 and span a factor of 10 "
              "or more, else linear")
          ->type_name("SCALE");
  auto* fitL = sync->add_option("--fit-l", fitLText,
                                "the L the fits over L use, a range a..b (default all); the other shapes are "
                                "reported and plotted hollow, but not fitted; ATTACK=a..b, after it or alone, "
                                "narrows one attack's exponential fit, such as 2..8,genetic=4..8")
                   ->type_name("RANGE");
  auto* plateau = sync->add_option("--plateau", plateauText,
                                   "with --attack, the share of runs broken above which a shape is on the plateau "
                                   "and left out of the exponential fit, above 0 and at most 1 (default 0.5); a "
                                   "shape with every run broken is always left out; ATTACK=SHARE, after it or "
                                   "alone, is one attack's, such as 0.5,genetic=0.9")
                      ->needs(attack)
                      ->type_name("SHARE");
  std::vector<std::string> columnNames;
  std::vector<std::string> columnChoices;
  for (const auto name : TableColumnNames()) {
    columnChoices.emplace_back(name);
  }
  columnChoices.emplace_back("all");
  auto* columns =
      sync->add_option("--columns", columnNames,
                       "the table's columns, a comma list of " + Choices(columnChoices) +
                           " (all of them); by default those that apply to the request (the attack's with --attack), "
                           "the most telling first, as many as fit " +
                           std::to_string(TableWidth) + " characters. CSV and JSON always have every column")
          ->delimiter(',')
          ->expected(1)
          ->allow_extra_args(false) // the list is one argument; the next one is not a name of it
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll) // every name of the list, and of each --columns
          ->type_name("NAMES");
  sync->footer(figures);
  std::vector<std::string> mergeFiles;
  auto* merge = app.add_subcommand(
      "merge", "Merge the saved output of sync (--format jsonl) or its runs (--runs-out) from one or more "
               "invocations of one request, such as batches extended with --first, into the rows of the whole "
               "batch; fit and plot them again and write them in any format, running nothing. Runs give every "
               "figure exactly as the whole batch gives it; rows every figure but the median and p90, which "
               "need the runs' steps (they are left empty), and the sd to rounding. Parts whose requests differ "
               "in more than their runs, and records that do not belong to their settings record or hold "
               "figures their runs cannot have, are refused, naming the file, line and field. A stopped or cut "
               "part gives its finished rows and runs; when the parts lack runs of the grid, the rows they "
               "hold are written marked incomplete and the status is 4.");
  merge->formatter(app.get_formatter());
  merge->footer(
      "Exit status: 0 when the parts hold every run of their grid; 4 when they do not, after the rows they hold "
      "(cells they hold only some runs of marked partial; one line on standard error names the first such "
      "cell); 2 for a refused request or part, a file that cannot be opened among them (one line on standard "
      "error naming the file, its line and the field, nothing on standard output); 1 for a line longer than "
      "any record, memory running out, a read that fails part way, or a report, fits file or plot that cannot "
      "be written; 130 or 143 when stopped by SIGINT or SIGTERM, even while waiting for a part's writer (the "
      "output one document marked stopped); 141, silently, when the reader of standard output goes away.\n"
      "\n"
      "Examples:\n"
      "  $ quorvan-lab sync -K 3 -N 100 -L 1..5 --attack geometric --runs 1000 --runs-out a.runs\n"
      "  $ quorvan-lab sync -K 3 -N 100 -L 1..5 --attack geometric --first 1000 --runs 1000 --runs-out b.runs\n"
      "  $ quorvan-lab merge a.runs b.runs --plot attack.pdf\n"
      "  Two batches of one request made apart, merged into 2000 runs a shape, fitted and drawn as a PDF.\n"
      "\n"
      "  $ quorvan-lab merge a.runs\n"
      "  What a stopped study holds, and the first cell that lacks runs, to be made with --first.\n"
      "\n"
      "  $ quorvan-lab merge docs/queries-study.jsonl --fit-l 2..8 --fits-out fits.csv\n"
      "  Saved rows fitted again over other values of L, the fits written as CSV.");
  // A file that cannot be read is named by merge as it opens it, after every option is checked.
  merge->add_option("FILE", mergeFiles, "a JSON Lines file of sync's rows or runs")->required()->type_name("FILE...");
  auto* mergeFormat = merge->add_option("--format", formatText, format->get_description())->type_name("FORMAT");
  auto* mergePlot = merge->add_option("--plot", settings.PlotPath, plot->get_description())->type_name("FILE");
  auto* mergeFitsOut =
      merge->add_option("--fits-out", settings.FitsPath, "also write the fit records to the file as CSV")
          ->type_name("FILE");
  // The figure's options, read once the merged grid is known.
  std::vector<std::pair<CLI::Option*, std::string*>> mergeFigure;
  for (const auto& [option, text] :
       {std::pair{plotSize, &plotSizeText}, std::pair{plotFont, &plotFontText}, std::pair{plotDpi, &plotDpiText},
        std::pair{plotAxis, &plotAxisText}, std::pair{fitL, &fitLText}, std::pair{plateau, &plateauText}}) {
    mergeFigure.emplace_back(
        merge->add_option(option->get_name(), *text, option->get_description())->type_name(option->get_type_name()),
        text);
  }
  auto* mergeColumns = merge->add_option("--columns", columnNames, columns->get_description())
                           ->delimiter(',')
                           ->expected(1)
                           ->allow_extra_args(false)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                           ->type_name("NAMES");
  DynamicsTexts dynamicsTexts;
  const auto* dynamics = AddDynamicsCommand(app, *sync, dynamicsTexts);
  // A value that is one of the options, as in --runs --seed 3, means the
  // option before it was given none.
  const CLI::Validator notAnOption(
      [sync](const std::string& value) {
        return OptionNamed(*sync, value).first == nullptr ? std::string()
                                                          : "needs a value, got the option " + Quoted(value);
      },
      "");
  for (auto* option : sync->get_options()) {
    if (option->get_type_size_max() > 0) {
      option->check(notAnOption);
    }
  }
  for (const auto* option : sync->get_options()) {
    parsed.SyncOptions.push_back(
        {option->get_name(), option->get_type_name(), option->get_default_str(), option->get_description()});
  }
  // After that check, so that an option taken for a value is named as such.
  rule->check(OneOf(NamesOf(RuleNames)));
  auto attackChoices = AttackNames();
  attackChoices.push_back("none");
  // An attack's name, with its own attackers after a colon.
  attack->check(CLI::Validator(
      [names = OneOf(attackChoices)](std::string& value) mutable {
        std::string name = value.substr(0, value.find(':'));
        return names(name);
      },
      ""));
  format->check(OneOf(NamesOf(FormatNames)));
  success->check(CLI::Validator(
      [](const std::string& value) {
        return ReadSuccess(value) ? std::string()
                                  : "expected exact, overlap:q or mean-overlap:q with q above 0 and at most 1, such "
                                    "as overlap:0.99, got " +
                                        Quoted(value);
      },
      ""));
  construction->check(OneOf(NamesOf(ConstructionNames)));
  columns->check(OneOf(columnChoices));
  pilotMeasure->check(OneOf(NamesOf(PilotMeasureNames)));
  mergeFormat->check(OneOf(NamesOf(FormatNames)));
  mergeColumns->check(OneOf(columnChoices));

  const auto refuse = [&parsed](const std::string& message) {
    parsed.ExitStatus = 2;
    parsed.Message = OneLine(message);
    return parsed;
  };
  if (inspect) {
    inspect(app);
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.Message =
        sync->parsed() || merge->parsed() || dynamics->parsed() ? app.help() : app.help("", CLI::AppFormatMode::All);
    return parsed;
  } catch (const CLI::CallForVersion& version) {
    parsed.Message = std::string(version.what()) + "\n";
    return parsed;
  } catch (const CLI::ArgumentMismatch& e) {
    // An option that ends the command line without its value.
    if (const auto [option, value] = OptionNamed(*sync, args.empty() ? "" : args.back());
        option != nullptr && value.empty()) {
      return refuse(option->get_name() + ": needs a value");
    }
    for (const auto* option : sync->get_options()) {
      if (option->count() > 1) {
        return refuse(option->get_name() + ": given " + std::to_string(option->count()) + " times, at most once");
      }
    }
    return refuse(e.what());
  } catch (const CLI::ParseError& e) {
    return refuse(sync->parsed() || merge->parsed() || dynamics->parsed() ? e.what() : CommandProblem(app));
  }
  if (dynamics->parsed()) {
    return ReadDynamicsCommand(*dynamics, dynamicsTexts, machine, helpWidth);
  }
  if (!sync->parsed() && !merge->parsed()) {
    return refuse(CommandProblem(app));
  }
  if (const auto extras = app.remaining(true); !extras.empty()) {
    return refuse(ExtrasProblem(sync->parsed() ? *sync : *merge, extras));
  }
  const auto readColumns = [&](const CLI::Option* given) {
    settings.Format = ValueOf(FormatNames, formatText).value_or(OutputFormat::Table);
    if (given->count() > 0 && settings.Format != OutputFormat::Table) {
      return "--columns chooses the table's columns; --format " + formatText + " writes every column";
    }
    for (auto name = columnNames.begin(); name != columnNames.end(); ++name) {
      if (std::find(columnNames.begin(), name, *name) != name) {
        return "--columns: " + Quoted(*name) + " is given twice";
      }
    }
    for (const auto& name : columnNames) {
      for (std::size_t i = 0; i < Columns().size(); ++i) {
        const bool chosen = name == "all" ? !Columns()[i].Title.empty() : i == TableColumnIndex(name);
        if (chosen &&
            std::find(settings.TableColumns.begin(), settings.TableColumns.end(), i) == settings.TableColumns.end()) {
          settings.TableColumns.push_back(i);
        }
      }
    }
    return std::string();
  };
  if (const auto error = sync->parsed() ? EmptyListItem(*sync, args, {rule, attack, queries, columns})
                                        : EmptyListItem(*merge, args, {mergeColumns});
      !error.empty()) {
    return refuse(error);
  }
  if (merge->parsed()) {
    if (const auto error = readColumns(mergeColumns); !error.empty()) {
      return refuse(error);
    }
    if (mergePlot->count() > 0 && PlotFormatOf(settings.PlotPath) == PlotFormat::Unknown) {
      return refuse("--plot: the file name must end in .png, .svg or .pdf, got " + Quoted(settings.PlotPath));
    }
    std::optional<std::string>* texts[] = {&parsed.Figures.Size, &parsed.Figures.Font, &parsed.Figures.Dpi,
                                           &parsed.Figures.Axis, &parsed.Figures.FitL, &parsed.Figures.Plateau};
    for (std::size_t i = 0; i < mergeFigure.size(); ++i) {
      if (mergeFigure[i].first->count() > 0) {
        *texts[i] = *mergeFigure[i].second;
      }
    }
    if (const auto error = mergeFitsOut->count() > 0 ? CheckFileName("--fits-out", settings.FitsPath) : std::string();
        !error.empty()) {
      return refuse(error);
    }
    parsed.MergeFiles = mergeFiles;
    parsed.Run = true;
    return parsed;
  }

  // The validators took only names these tables hold.
  // A list option's count is that of its values; each must be given once.
  for (const auto* option : {rule, attack, queries}) {
    const auto given = std::count_if(args.begin(), args.end(),
                                     [&](const std::string& arg) { return OptionNamed(*sync, arg).first == option; });
    if (given > 1) {
      return refuse(option->get_name() + ": given " + std::to_string(given) + " times, at most once");
    }
  }
  for (const auto* names : {&ruleNames, &attackNames, &queryItems}) {
    for (auto it = names->begin(); it != names->end(); ++it) {
      if (std::find(names->begin(), it, *it) != it) {
        const auto* option = names == &ruleNames ? rule : names == &attackNames ? attack : queries;
        return refuse(option->get_name() + ": " + Quoted(*it) + " is given twice");
      }
    }
  }
  for (const auto& name : ruleNames) {
    settings.Rules.push_back(ValueOf(RuleNames, name).value_or(tLearningRule::Hebbian));
  }
  for (const auto& item : attackNames) {
    const auto colon = item.find(':');
    const std::string name = item.substr(0, colon);
    std::int32_t attackers = 0;
    if (colon != std::string::npos) {
      if (const auto error =
              ReadNumber("--attack " + name, item.substr(colon + 1), std::int32_t{1}, MostAttackers, attackers);
          !error.empty() || name == "none") {
        return refuse(name == "none" ? "--attack: none takes no attackers, got " + Quoted(item) : error);
      }
    }
    settings.Attacks.push_back(name == "none" ? nullptr : FindAttack(name));
    settings.AttackersOf.push_back(attackers);
  }
  if (const auto error = readColumns(columns); !error.empty()) {
    return refuse(error);
  }
  const std::pair<const char*, std::string&> lists[] = {{"-K", kText}, {"-N", nText}, {"-L", lText}};
  for (const auto& [name, text] : lists) {
    auto list = ReadValueList(text, MostShapeValue);
    if (!list) {
      return refuse(std::string(name) + ": " + list.error());
    }
    (name[1] == 'K' ? settings.Ks : name[1] == 'N' ? settings.Ns : settings.Ls) = std::move(*list);
  }
  if (ShapeCount(settings) > MostShapes) {
    return refuse("-K, -N and -L make " + std::to_string(ShapeCount(settings)) + " shapes, more than the " +
                  std::to_string(MostShapes) + " a request may hold");
  }
  constexpr auto MostFirst = std::numeric_limits<std::int64_t>::max();
  // The data figure (K*N+4)*steps of every shape must stay below 2^63; the
  // largest K and N bound the step limit most.
  const GridBounds bounds = BoundsOf(settings);
  const std::int64_t mostSteps = MostFirst / (std::int64_t{bounds.K} * bounds.N + 4);
  const std::string stepsWhy =
      "so that (K*N+4)*steps stays below 2^63 at K=" + std::to_string(bounds.K) + " N=" + std::to_string(bounds.N);
  for (const auto& error :
       {ReadNumber("--runs", runsText, std::int64_t{1}, MostRuns, batch.Runs),
        ReadNumber("--seed", seedText, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max(), batch.Seed),
        ReadNumber("--first", firstText, std::int64_t{0}, MostFirst, batch.First),
        threads->count() == 0 ? std::string()
                              : ReadNumber("--threads", threadsText, std::int32_t{1}, mostThreads, batch.Threads),
        ReadNumber("--pilot-runs", pilotText, std::int64_t{1}, MostRuns, settings.PilotRuns),
        ReadNumber("--majority-start", majorityStartText, std::int64_t{0}, MostFirst, batch.Majority.Start),
        ReadNumber("--majority-period", majorityPeriodText, std::int64_t{1}, MostFirst, batch.Majority.Period)}) {
    if (!error.empty()) {
      return refuse(error);
    }
  }
  if (auto list = ReadValueList(attackersText, MostAttackers,
                                "an attack takes at most " + std::to_string(MostAttackers) + " eavesdroppers")) {
    settings.AttackerCounts = std::move(*list);
  } else {
    return refuse("--attackers: " + list.error());
  }
  if (const auto error = RepeatedAttack(attackNames, settings); !error.empty()) {
    return refuse(error);
  }
  for (std::size_t at = 0; maxSteps->count() > 0 && at <= maxStepsText.size();) {
    const std::size_t comma = std::min(maxStepsText.find(',', at), maxStepsText.size());
    std::int64_t steps = 0;
    if (const auto error =
            ReadNumber("--max-steps", maxStepsText.substr(at, comma - at), std::int64_t{1}, mostSteps, steps, stepsWhy);
        !error.empty()) {
      return refuse(error);
    }
    if (std::find(settings.StepLimits.begin(), settings.StepLimits.end(), steps) != settings.StepLimits.end()) {
      return refuse("--max-steps: " + std::to_string(steps) + " is given twice");
    }
    settings.StepLimits.push_back(steps);
    at = comma + 1;
  }
  if (const auto error = ReadQueries(queryItems, settings); !error.empty()) {
    return refuse(error);
  }
  settings.Pilot = ValueOf(PilotMeasureNames, pilotMeasureText).value_or(PilotMeasure::Median);
  if ((pilot->count() > 0 || pilotMeasure->count() > 0) &&
      std::none_of(settings.Queries.begin(), settings.Queries.end(),
                   [](const QueryChoice& q) { return q.Pick == QueryPick::Auto; })) {
    return refuse(std::string(pilot->count() > 0 ? "--pilot-runs" : "--pilot-measure") +
                  " sets the pilot of --queries auto, which is not given");
  }
  CollapseSingleChoices(settings);
  batch.Success = ReadSuccess(successText).value_or(SuccessCriterion{});
  if (success->count() > 0 && !HasAttack(settings)) {
    return refuse("--success judges an attack's eavesdroppers; --attack none has none");
  }
  for (const auto* option : {majorityStart, majorityPeriod}) {
    if (option->count() > 0 && !AnyAttackVotes(settings)) {
      std::string attacks;
      for (const auto& name : attackNames) {
        attacks += (attacks.empty() ? "" : ",") + name;
      }
      return refuse(option->get_name() + " sets the majority attack's vote; --attack " + attacks + " does not vote");
    }
  }
  batch.UniformQueries = ValueOf(ConstructionNames, constructionText).value_or(false);
  if (construction->count() > 0 && !batch.Queries &&
      std::none_of(settings.Queries.begin(), settings.Queries.end(), [](const QueryChoice& q) { return q.On; })) {
    return refuse("--query-construction requires --queries");
  }
  if (ShapeCount(settings) > MostShapes) {
    return refuse("the grid's shapes and choices make " + std::to_string(ShapeCount(settings)) +
                  " rows, more than the " + std::to_string(MostShapes) + " a request may hold");
  }
  if (const auto error = CheckShapes(settings); !error.empty()) {
    return refuse(error);
  }
  if (batch.First > MostFirst - (batch.Runs - 1)) {
    return refuse("--first plus --runs must stay below 2^63, got --first " + std::to_string(batch.First) +
                  " and --runs " + std::to_string(batch.Runs));
  }
  if (const auto error = CheckPlot(settings, plot->count() > 0); !error.empty()) {
    return refuse(error);
  }
  for (const auto& [option, path] : {std::pair{runsOut, settings.RunsPath}, std::pair{fitsOut, settings.FitsPath}}) {
    if (const auto error = option->count() > 0 ? CheckFileName(option->get_name(), path) : std::string();
        !error.empty()) {
      return refuse(error);
    }
  }
  // Each output file once: two options naming the same file would write over each other.
  const auto outputs = OutputFiles(settings);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (outputs[i].second == outputs[j].second) {
        return refuse(std::string(outputs[i].first) + " and " + std::string(outputs[j].first) + " name the same file " +
                      Quoted(outputs[i].second));
      }
    }
  }
  if (fitsOut->count() > 0 && !RangesOverL(settings)) {
    return refuse("--fits-out writes the fits of a range over L; -L " + lText + " gives none");
  }
  if (stopIfLonger->count() > 0) {
    std::int64_t seconds = 0;
    if (auto error = ReadNumber("--stop-if-longer", stopIfLongerText, std::int64_t{1}, MostSeconds, seconds);
        !error.empty()) {
      return refuse(error);
    }
    settings.StopIfLonger = static_cast<double>(seconds);
  }
  const auto textOf = [](const CLI::Option* option, const std::string& text) {
    return option->count() > 0 ? std::optional(text) : std::nullopt;
  };
  figureTexts = {textOf(plotSize, plotSizeText), textOf(plotFont, plotFontText), textOf(plotDpi, plotDpiText),
                 textOf(plotAxis, plotAxisText), textOf(fitL, fitLText),         textOf(plateau, plateauText)};
  if (const auto error = ReadFigureOptions(figureTexts, settings); !error.empty()) {
    return refuse(error);
  }
  if (const auto room = RoomFor(settings, EstimateMemory(settings), machine); !room) {
    return refuse(room.error());
  }
  if (batch.Threads > batch.Cpus) {
    parsed.Warning = "--threads " + std::to_string(batch.Threads) + " asks for more threads than the " +
                     std::to_string(batch.Cpus) +
                     " CPUs this process may run on: the figures are the same, the "
                     "threads take turns";
  }
  // Last, so that only a request that runs touches the file system.
  for (const auto& [option, path] : outputs) {
    if (const auto error = CheckWritable(option, path); !error.empty()) {
      return refuse(error);
    }
  }
  parsed.Run = true;
  return parsed;
}

} // namespace quorvan::lab
