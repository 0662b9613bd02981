#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <unordered_set>
#include <utility>

#include "attack.h"

namespace quorvan::lab {

namespace {

inline constexpr std::int32_t MostAttackers = 65536;
// The largest H of --queries; far beyond it every input agrees with its weight anyway.
inline constexpr double MostQueryField = 1e6;
// Every run keeps a record until its batch is summarised.
inline constexpr std::int64_t MostRuns = 100'000'000;
// How much of an argument a message quotes.
inline constexpr std::size_t QuotedLength = 40;

// The text in quotes, cut after QuotedLength bytes (at a character boundary)
// so that a huge argument does not flood the message.
std::string Quoted(std::string_view text) {
  if (text.size() <= QuotedLength) {
    return "'" + std::string(text) + "'";
  }
  std::size_t cut = QuotedLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return "'" + std::string(text.substr(0, cut)) + "...' (" + std::to_string(text.size()) + " bytes)";
}

// The message on one line: control characters are written as \xNN, and any
// word longer than a quoted argument is cut.
std::string OneLine(std::string_view message) {
  std::string line;
  std::size_t word = 0;
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    word = c == ' ' ? 0 : word + 1;
    if (word > 2 * QuotedLength) {
      if (word == 2 * QuotedLength + 1) {
        line += "...";
      }
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char Hex[] = "0123456789abcdef";
      line += "\\x";
      line += Hex[byte >> 4];
      line += Hex[byte & 0xF];
    } else {
      line += c;
    }
  }
  return line;
}

// "a, b or c", for messages.
template <class Names> std::string Choices(const Names& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

template <class T, std::size_t Count> std::vector<std::string_view> NamesOf(const std::array<Named<T>, Count>& table) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) {
    names.push_back(entry.Name);
  }
  return names;
}

std::vector<std::string_view> AttackNames() {
  std::vector<std::string_view> names;
  for (const auto* attack : AttackTypes()) {
    names.push_back(attack->Name);
  }
  return names;
}

template <class T, std::size_t Count>
std::optional<T> ValueOf(const std::array<Named<T>, Count>& table, std::string_view text) {
  for (const auto& entry : table) {
    if (entry.Name == text) {
      return entry.Value;
    }
  }
  return std::nullopt;
}

// Reads a number option into value when it lies in [least, most]; else the refusal.
template <class T> std::string ReadNumber(std::string_view name, const std::string& text, T least, T most, T& value) {
  const auto number = ParseNumber(text);
  if (!number || *number < static_cast<std::uint64_t>(least) || *number > static_cast<std::uint64_t>(most)) {
    return std::string(name) + ": expected a number from " + std::to_string(least) + " to " + std::to_string(most) +
           ", got " + Quoted(text);
  }
  value = static_cast<T>(*number);
  return {};
}

std::string CheckShapes(const LabSettings& settings) {
  for (const auto K : settings.Ks) {
    for (const auto N : settings.Ns) {
      for (const auto L : settings.Ls) {
        if (auto problem = ShapeProblem({K, N, L}, settings.Batch.MaxSteps); !problem.empty()) {
          return problem;
        }
      }
    }
  }
  return {};
}

// Reads H of --queries: a decimal number from 0 to MostQueryField.
std::string ReadField(const std::string& text, double& field) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc{} || stop != end || !(value >= 0 && value <= MostQueryField)) {
    return "--queries: expected a number from 0 to 1000000 such as 0.5, got " + Quoted(text);
  }
  field = value;
  return {};
}

std::string CheckPlot(const LabSettings& settings) {
  const auto& path = settings.PlotPath;
  if (path.empty()) {
    return {};
  }
  if (PlotFormatOf(path) == PlotFormat::Unknown) {
    return "--plot: the file name must end in .png or .svg, got " + Quoted(path);
  }
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    return "--plot: no such folder " + Quoted(folder.string());
  }
  if (std::filesystem::is_directory(path, ec)) {
    return "--plot: " + Quoted(path) + " is a folder";
  }
  const bool oneShape = ShapeCount(settings) == 1;
  const bool overL = settings.Ks.size() == 1 && settings.Ns.size() == 1 && RangesOverL(settings);
  if (!oneShape && !overL) {
    return "--plot draws one shape or a range over L with one K and one N";
  }
  return {};
}

std::string CheckMemory(const LabSettings& settings, const MachineResources& machine) {
  const MemoryEstimate need = EstimateMemory(settings);
  if (need.Total <= machine.MemoryBytes) {
    return {};
  }
  const std::pair<std::uint64_t, std::string> parts[] = {
      {need.Workspaces, "the machines and attacker networks of " + std::to_string(settings.Batch.Threads) + " threads"},
      {need.Records, "the records of " + std::to_string(settings.Batch.Runs) + " runs a shape"},
      {need.Rows, "the rows of " + std::to_string(ShapeCount(settings)) + " shapes"}};
  const auto& largest = *std::max_element(std::begin(parts), std::end(parts));
  return "the request needs about " + ByteText(need.Total) + " of memory (" + ByteText(largest.first) + " for " +
         largest.second + "), more than the " + ByteText(machine.MemoryBytes) + " available";
}

} // namespace

std::optional<std::uint64_t> ParseNumber(std::string_view text) noexcept {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + digit;
  }
  return value;
}

ValueList ParseValueList(std::string_view text, std::int32_t most) {
  ValueList list;
  const auto refuse = [&list](std::string error) {
    list.Values.clear();
    list.Error = std::move(error);
    return list;
  };
  const std::string whole = Quoted(text);
  std::unordered_set<std::int32_t> seen;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    const auto dots = item.find("..");
    const auto from = ParseNumber(item.substr(0, dots));
    const auto to = dots == std::string_view::npos ? from : ParseNumber(item.substr(dots + 2));
    if (!from || !to) {
      return refuse("expected a number, a range a..b or a list a,b,c, got " + whole);
    }
    if (*from > *to) {
      return refuse("a range a..b needs a <= b, got " + whole);
    }
    if (*from < 1) {
      return refuse("every value must be at least 1, got " + whole);
    }
    if (*to > static_cast<std::uint64_t>(most)) {
      return refuse("no shape fits a value above " + std::to_string(most) + ", got " + whole);
    }
    if (*to - *from >= static_cast<std::uint64_t>(MostValues) - list.Values.size()) {
      return refuse("a list may hold at most " + std::to_string(MostValues) + " values, got " + whole);
    }
    for (auto v = static_cast<std::int32_t>(*from); v <= static_cast<std::int32_t>(*to); ++v) {
      if (!seen.insert(v).second) {
        return refuse(std::to_string(v) + " is given twice in " + whole);
      }
      list.Values.push_back(v);
    }
    if (comma == std::string_view::npos) {
      return list;
    }
    rest.remove_prefix(comma + 1);
  }
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const MachineResources& machine) {
  ParsedCommandLine parsed;
  LabSettings& settings = parsed.Settings;
  BatchSettings& batch = settings.Batch;
  const std::int32_t mostThreads = MostThreads(machine.Cores);
  batch.Cpus = CpusOf(machine);
  batch.Threads = std::min(batch.Cpus, mostThreads);

  CLI::App app{"Batch statistics of the synchronisation of two tree parity machines, with learning rules "
               "and eavesdroppers.",
               "quorvan-lab"};
  app.require_subcommand(1);
  app.allow_extras();
  app.set_version_flag("--version", "quorvan-lab " + std::string(ProgramVersion()));
  std::string attackHelp;
  for (const auto* attack : AttackTypes()) {
    attackHelp += (attackHelp.empty() ? "" : "; ") + std::string(attack->Name) + ": " + std::string(attack->Help);
  }
  const std::string figures =
      "Numbers are decimal, or hexadecimal after 0x (H of --queries is decimal).\n"
      "Figures of a shape: the share of all runs that synchronised, with its 95% Wilson interval; steps to "
      "synchronise over the successful runs only (mean, sd, median, 90th percentile by nearest rank, max); over "
      "all runs, successful or not: mean agreeing steps, and mean data exchanged in kbit (the window's figure: "
      "(K*N+4) bits a step, the K*N input bits and 4 more, times the run's steps, div 1024, per run), and the "
      "share of runs an attack broke (an eavesdropper held A's weights when A and B became equal), with its "
      "interval; wall time and runs per second. Every format has the same columns whatever the options; a "
      "figure that does not apply is empty (CSV), null (JSON) or '-' (table). A shape needs K, N, L of at least "
      "1 with 2*L*K*N below 2^31 (the engine's 32-bit distances, fields and weights) and (K*N+4)*steps below "
      "2^63 for its step limit.\n"
      "Attacks: every eavesdropper learns by the run's rule, only on steps where A and B agree, and draws only "
      "from a generator of its own, so A and B's run is the same with any attack or none. An attack succeeds "
      "in a run when, on the step A and B become equal, one of its eavesdroppers holds weights equal to A's.\n"
      "Fits, for a range over L, one set per K and N over its complete shapes, each a record of its own: mean "
      "steps ~ a*L^b by weighted least squares of ln(mean steps) against ln L, each shape weighted by the "
      "inverse variance of its ln(mean), from the standard error sd/sqrt(successful runs) (shapes with fewer "
      "than two successful runs, or no spread, are left out); with --attack, attack success ~ exp(-y*(L-L0)) "
      "by maximum likelihood on the broken runs out of all runs of each shape (shapes where no run was broken "
      "count; shapes where more than half were broken are the plateau and are left out). Standard errors come "
      "from the fit's covariance (the inverse Fisher information for the exponential, the delta method for a "
      "and L0), multiplied by sqrt(chi2/dof) when the shapes scatter more than their errors allow; chi2 and "
      "dof are given.\n"
      "Exit status: 0 on success; 2 for a refused request (one line on standard error, nothing on standard "
      "output); 1 when the report or the plot cannot be written; 130 or 143 when stopped by SIGINT or "
      "SIGTERM, after the rows finished so far (the stopped shape marked partial); 141, silently, when the "
      "reader of standard output goes away.";
  app.footer(figures);
  auto* sync = app.add_subcommand("sync", "Run seeded synchronisation runs for each shape and print their "
                                          "statistics, one row per shape as soon as it is done.");
  sync->allow_extras();

  std::string kText = "8", nText = "12", lText = "4";
  std::string runsText = "1000", seedText = "1", firstText = "0", threadsText, attackersText = "1";
  std::string maxStepsText, queriesText;
  std::string ruleText = "hebbian", attackText, formatText = "table";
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
  sync->add_option("--threads", threadsText,
                   "worker threads, 1 to " + std::to_string(mostThreads) +
                       " (default: the CPUs this process may run on, its affinity mask, here " +
                       std::to_string(batch.Threads) + ")")
      ->type_name("NUMBER");
  sync->add_option("--rule", ruleText,
                   "learning rule of A, B and the eavesdroppers: " + Choices(NamesOf(RuleNames)) + " (default hebbian)")
      ->type_name("RULE");
  auto* attack = sync->add_option("--attack", attackText,
                                  "eavesdroppers that see every input and both outputs: " + attackHelp +
                                      "; reports the share of runs in which one ends with A's weights")
                     ->type_name("KIND");
  sync->add_option("--attackers", attackersText,
                   "eavesdroppers per run (for genetic, the most it may hold), 1 to " + std::to_string(MostAttackers) +
                       " (default 1)")
      ->needs(attack)
      ->type_name("NUMBER");
  auto* maxSteps =
      sync->add_option("--max-steps", maxStepsText,
                       "the step limit of every run, 1 to 2^63-1 (default L^4*K*N of its shape); a run that has not "
                       "synchronised by then fails")
          ->type_name("NUMBER");
  auto* queries =
      sync->add_option(
              "--queries", queriesText,
              "replace the random inputs by queries with field H, a decimal number from 0 (Ruttor, Kinzel and Kanter, "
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
          ->type_name("H");
  sync->add_option("--format", formatText,
                   "table (default), csv (a header and one line per shape, then one per fit), json (one "
                   "document with schema_version, settings, shapes and fits) or jsonl (one object per line: "
                   "settings, each shape as it is done, the fits, the end)")
      ->type_name("FORMAT");
  sync->add_option("--plot", settings.PlotPath,
                   "write a chart, PNG or SVG by the name's extension (.png or .svg): for one shape the "
                   "histogram of steps to synchronise; for a range over L with one K and N, mean steps against L "
                   "on log-log axes with 95% error bars and the fitted power law, and with --attack, under it, the "
                   "share of runs broken against L on a log axis with 95% Wilson intervals and the fitted "
                   "exponential; a tick at every L")
      ->type_name("FILE");
  sync->footer(figures);

  const auto refuse = [&parsed](const std::string& message) {
    parsed.ExitStatus = 2;
    parsed.Message = OneLine(message);
    return parsed;
  };
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.Message = sync->parsed() ? app.help() : app.help("", CLI::AppFormatMode::All);
    return parsed;
  } catch (const CLI::CallForVersion& version) {
    parsed.Message = std::string(version.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& e) {
    return refuse(e.what());
  }
  if (const auto extras = app.remaining(true); !extras.empty()) {
    std::string message = "not expected:";
    for (const auto& extra : extras) {
      message += " " + Quoted(extra);
    }
    return refuse(message);
  }

  const auto rule = ValueOf(RuleNames, ruleText);
  if (!rule) {
    return refuse("--rule: expected " + Choices(NamesOf(RuleNames)) + ", got " + Quoted(ruleText));
  }
  batch.Rule = *rule;
  if (attack->count() > 0) {
    batch.Attack = FindAttack(attackText);
    if (batch.Attack == nullptr) {
      return refuse("--attack: expected " + Choices(AttackNames()) + ", got " + Quoted(attackText));
    }
  }
  const auto format = ValueOf(FormatNames, formatText);
  if (!format) {
    return refuse("--format: expected " + Choices(NamesOf(FormatNames)) + ", got " + Quoted(formatText));
  }
  settings.Format = *format;
  const std::pair<const char*, std::string&> lists[] = {{"-K", kText}, {"-N", nText}, {"-L", lText}};
  for (const auto& [name, text] : lists) {
    auto list = ParseValueList(text, MostShapeValue);
    if (!list.Error.empty()) {
      return refuse(std::string(name) + ": " + list.Error);
    }
    (name[1] == 'K' ? settings.Ks : name[1] == 'N' ? settings.Ns : settings.Ls) = std::move(list.Values);
  }
  if (ShapeCount(settings) > MostShapes) {
    return refuse("-K, -N and -L make " + std::to_string(ShapeCount(settings)) + " shapes, more than the " +
                  std::to_string(MostShapes) + " a request may hold");
  }
  constexpr auto MostFirst = std::numeric_limits<std::int64_t>::max();
  for (const auto& error :
       {ReadNumber("--runs", runsText, std::int64_t{1}, MostRuns, batch.Runs),
        ReadNumber("--seed", seedText, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max(), batch.Seed),
        ReadNumber("--first", firstText, std::int64_t{0}, MostFirst, batch.First),
        threadsText.empty() ? std::string()
                            : ReadNumber("--threads", threadsText, std::int32_t{1}, mostThreads, batch.Threads),
        ReadNumber("--attackers", attackersText, std::int32_t{1}, MostAttackers, batch.Attackers),
        maxSteps->count() == 0 ? std::string()
                               : ReadNumber("--max-steps", maxStepsText, std::int64_t{1}, MostFirst, batch.MaxSteps),
        queries->count() == 0 ? std::string() : ReadField(queriesText, batch.QueryField)}) {
    if (!error.empty()) {
      return refuse(error);
    }
  }
  batch.Queries = queries->count() > 0;
  if (const auto error = CheckShapes(settings); !error.empty()) {
    return refuse(error);
  }
  if (batch.First > MostFirst - (batch.Runs - 1)) {
    return refuse("--first plus --runs must stay below 2^63, got --first " + std::to_string(batch.First) +
                  " and --runs " + std::to_string(batch.Runs));
  }
  if (const auto error = CheckPlot(settings); !error.empty()) {
    return refuse(error);
  }
  if (const auto error = CheckMemory(settings, machine); !error.empty()) {
    return refuse(error);
  }
  if (batch.Threads > batch.Cpus) {
    parsed.Warning = "--threads " + std::to_string(batch.Threads) + " asks for more threads than the " +
                     std::to_string(batch.Cpus) +
                     " CPUs this process may run on: the figures are the same, the "
                     "threads take turns";
  }
  parsed.Run = true;
  return parsed;
}

} // namespace quorvan::lab
