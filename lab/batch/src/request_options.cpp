/*
 * Holds the table of options that the sync, merge and dynamics commands take, and looks entries up
 * in it. An entry joins a flag and a keyword with help text, value form, bounds, the commands that
 * accept it and a setter that stores the value in LabSettings. The Add functions append their
 * groups to one vector, which RequestOptions builds on its first call and keeps. FindOption and
 * FindKeyword search that vector and return pointers into it, so it must not change once built.
 */
#include "request_options.h"

#include <algorithm>
#include <array>
#include <limits>

#include "attack.h"
#include "columns.h"
#include "message_text.h"
#include "option_setters.h"
#include "value_readers.h"

namespace quorvan::lab {

namespace {

// Kept as an unsigned 64-bit number to compare with counts as they are read. A count up to this
// bound keeps its value when a setter casts it to a signed 64-bit integer.
constexpr std::uint64_t MostInt64 = std::numeric_limits<std::int64_t>::max();
// The most threads of any machine; the machine's own bound is a rule of the request.
constexpr std::uint64_t MostThreadCount = 1024;
// The most seconds of --stop-if-longer: a year.
constexpr std::uint64_t MostSeconds = 31'536'000;
// The most points of the dynamics' per-step figures.
constexpr std::uint64_t MostPoints = 100'000;

// Masks of commands, tested with a bitwise and in the lookups. Runs leaves out merge, so options
// that shape the runs are not found for it.
constexpr unsigned Runs = SyncCommand | DynamicsCommand;
constexpr unsigned Figures = SyncCommand | MergeCommand | DynamicsCommand;

// "all" stands after the real names. The --columns entry takes its names from here and its setter
// calls this again to turn indexes back into words, so both calls must give the same order.
std::vector<std::string_view> ColumnWords() {
  auto names = TableColumnNames();
  names.emplace_back("all");
  return names;
}

// Puts "; " between attacks but not before the first, so the text can stand in the middle of a
// help sentence. A new attack type appears in the help without a change here.
std::string AttackHelp() {
  std::string help;
  for (const auto* attack : AttackTypes()) {
    help += (help.empty() ? "" : "; ") + std::string(attack->Name) + " (" + std::string(attack->Citation) +
            "): " + std::string(attack->Help);
  }
  return help;
}

// The views point at the names held by the attack types, which must therefore live as long as the
// option table. "none" is added by hand because it is a choice of the option and not an attack
// type.
std::vector<std::string_view> AttackWords() {
  std::vector<std::string_view> names;
  for (const auto* attack : AttackTypes()) {
    names.push_back(attack->Name);
  }
  names.emplace_back("none");
  return names;
}

// These two strings are built when the program starts and read while the table is made. The first
// call of RequestOptions must come after that, so not from the initialiser of a global in another
// source file.
const std::string ShapeHelp = "; a number, a range a..b or a list a,b,c, each value once; every shape of the "
                              "grid is run";
const std::string SweepHelp = "; a comma list sweeps them, each value a row of its own";

// Plain casts without a range check: the Most of the entry has to keep the value in range. The
// Int32 uses are bounded by 1024 threads and 100000 points.
template <class T> std::int32_t Int32(T v) { return static_cast<std::int32_t>(v); }
template <class T> std::int64_t Int64(T v) { return static_cast<std::int64_t>(v); }

// The shapes of the grid, and how many runs of each, from which seed.
void AddGridOptions(std::vector<RequestOption>& options) {
  // The unary plus turns a lambda without captures into a plain function pointer. Its second
  // parameter goes with Form: a span for Values and Counts, one number for Count, indexes into
  // Names for Word and Words, a string for Path. The fields must be named in the order
  // RequestOption declares them, or the code does not compile. assign replaces the whole list, so
  // values held before do not stay beside the new ones.
  options.push_back(
      {.Flag = "-K",
       .Keyword = "K",
       .Placeholder = "VALUES",
       .Help = "hidden units per machine" + ShapeHelp,
       .Default = "8",
       .Form = OptionForm::Values,
       .Commands = Runs,
       .Most = MostShapeValue,
       .Set = +[](LabSettings& s, std::span<const std::uint64_t> v) { s.Ks.assign(v.begin(), v.end()); }});
  options.push_back(
      {.Flag = "-N",
       .Keyword = "N",
       .Placeholder = "VALUES",
       .Help = "inputs per hidden unit" + ShapeHelp,
       .Default = "12",
       .Form = OptionForm::Values,
       .Commands = Runs,
       .Most = MostShapeValue,
       .Set = +[](LabSettings& s, std::span<const std::uint64_t> v) { s.Ns.assign(v.begin(), v.end()); }});
  options.push_back(
      {.Flag = "-L",
       .Keyword = "L",
       .Placeholder = "VALUES",
       .Help = "weight bound" + ShapeHelp +
               "; a range over L also fits mean steps ~ a*L^b and, with --attack, attack success ~ "
               "exp(-y*(L-L0)), with standard errors",
       .Default = "4",
       .Form = OptionForm::Values,
       .Commands = Runs,
       .Most = MostShapeValue,
       .Set = +[](LabSettings& s, std::span<const std::uint64_t> v) { s.Ls.assign(v.begin(), v.end()); }});
  // The bound in the help comes from MostRuns, the same constant as Most, so the two cannot drift
  // apart. Least is 1 because a batch of no runs would have no figures.
  options.push_back({.Flag = "--runs",
                     .Keyword = "runs",
                     .Placeholder = "NUMBER",
                     .Help = "runs per shape, 1 to " + std::to_string(MostRuns),
                     .Default = "1000",
                     .Form = OptionForm::Count,
                     .Commands = Runs,
                     .Least = 1,
                     .Most = MostRuns,
                     .Set = +[](LabSettings& s, std::uint64_t v) { s.Batch.Runs = Int64(v); }});
  // The whole unsigned range is allowed and stored without a cast, unlike the other counts, so a
  // seed above 2^63-1 keeps its value.
  options.push_back({.Flag = "--seed",
                     .Keyword = "seed",
                     .Placeholder = "NUMBER",
                     .Help = "seed of the batch, 0 to 2^64-1; run i is seeded from (seed, i) alone, so the figures do "
                             "not depend on --threads",
                     .Default = "1",
                     .Form = OptionForm::Count,
                     .Commands = Runs,
                     .Most = std::numeric_limits<std::uint64_t>::max(),
                     .Set = +[](LabSettings& s, std::uint64_t v) { s.Batch.Seed = v; }});
  // The bound is 2^63-1 and not 2^64-1 because the index is stored signed: 2^63 would turn
  // negative in the cast.
  options.push_back({.Flag = "--first",
                     .Keyword = "first",
                     .Placeholder = "NUMBER",
                     .Help = "index of the first run; --first i --runs 1 re-runs run i of a batch alone",
                     .Default = "0",
                     .Form = OptionForm::Count,
                     .Commands = Runs,
                     .Most = MostInt64,
                     .Set = +[](LabSettings& s, std::uint64_t v) { s.Batch.First = Int64(v); }});
  // There is no Default text, as the number depends on the CPUs open to the process. The 1024 in
  // the help is typed by hand and must follow MostThreadCount.
  options.push_back({.Flag = "--threads",
                     .Keyword = "threads",
                     .Placeholder = "NUMBER",
                     .Help = "worker threads, 1 to 4 a core and at most 1024; by default the CPUs this process may run "
                             "on, its affinity mask",
                     .Form = OptionForm::Count,
                     .Commands = Runs,
                     .Least = 1,
                     .Most = MostThreadCount,
                     .MostOn = +[](const MachineResources& machine) -> std::uint64_t {
                       // The second bound is worked out from the machine passed in, not while the
                       // table is built, so the table itself is the same on every machine.
                       return static_cast<std::uint64_t>(MostThreads(machine.Cores));
                     },
                     .Set = +[](LabSettings& s, std::uint64_t v) { s.Batch.Threads = Int32(v); }});
}

// The learning rule and the eavesdroppers of the runs.
void AddChoiceOptions(std::vector<RequestOption>& options) {
  // Names and the setter both come from RuleNames, so an index into one is an index into the
  // other. The default is told in the help alone and has no Default field.
  options.push_back({.Flag = "--rule",
                     .Keyword = "rule",
                     .Placeholder = "RULES",
                     .Help = "learning rule of A, B and the eavesdroppers: " + Choices(NamesOf(RuleNames)) +
                             " (default hebbian)" + SweepHelp,
                     .Form = OptionForm::Words,
                     .Commands = Runs,
                     .Names = NamesOf(RuleNames),
                     .Set =
                         +[](LabSettings& s, const std::vector<std::size_t>& v) {
                           // Appends in the order of the indexes: {1, 0} adds the second rule and
                           // then the first. Rules already in the list stay, unlike with the
                           // options that use assign.
                           for (const auto i : v) {
                             s.Rules.push_back(RuleNames[i].Value);
                           }
                         },
                     .Sweeps = true});
  // A word may carry its own count, as in NAME:M, so it cannot be matched against a fixed list.
  // The form is therefore TextList with a setter of its own, and the plain words stand in Offers
  // instead of Names.
  options.push_back({.Flag = "--attack",
                     .Keyword = "attack",
                     .Placeholder = "KINDS",
                     .Help = "eavesdroppers that see every input and both outputs: " + AttackHelp() +
                             "; none: no eavesdroppers; reports the share of runs in which one ends with A's weights" +
                             SweepHelp + "; NAME:M gives that attack its own M instead of --attackers",
                     .Form = OptionForm::TextList,
                     .Commands = Runs,

                     .Set = &setters::Attacks,
                     .Sweeps = true,
                     .Offers = AttackWords()});
  // AboveMost gives the wording for a value over the bound. It is built from MostAttackers like
  // the help and Most, so raising the constant changes all three.
  options.push_back(
      {.Flag = "--attackers",
       .Keyword = "attackers",
       .Placeholder = "VALUES",
       .Help = "eavesdroppers per run (for genetic, the most it may hold), 1 to " + std::to_string(MostAttackers) +
               " (default 1); a number, a range a..b or a list a,b,c, swept for each attack",
       .Form = OptionForm::Values,
       .Commands = Runs,
       .Most = MostAttackers,
       .AboveMost = "an attack takes at most " + std::to_string(MostAttackers) + " eavesdroppers",
       .Set = +[](LabSettings& s, std::span<const std::uint64_t> v) { s.AttackerCounts.assign(v.begin(), v.end()); },
       .Sweeps = true});
  // With the defaults S = 100 and P = 2 the first vote is on step 102, not 100, since votes fall
  // on S+P, S+2P and so on. S may be 0, and with P = 1 the vote is then on every step from 1. The
  // form is Counts, a comma list, where the shape options take ranges as well.
  options.push_back(
      {.Flag = "--majority-start",
       .Keyword = "majority_start",
       .Placeholder = "S",
       .Help = "with --attack majority, the steps before the first vote may be, 0 to 2^63-1: the vote is on "
               "steps S+P, S+2P, ... (default 100: the eavesdroppers learn alone, as geometric ones, for the "
               "first 100 steps, as the majority attack of Shacham, Klein, Mislovaty, Kanter and Kinzel 2004, "
               "arXiv cond-mat/0312068, is run in the lab; at L = 1, where runs end near step 43, the vote "
               "then never comes)" +
               SweepHelp,
       .Form = OptionForm::Counts,
       .Commands = Runs,
       .Most = MostInt64,
       .Set = +[](LabSettings& s, std::span<const std::uint64_t> v) { s.MajorityStarts.assign(v.begin(), v.end()); },
       .Sweeps = true});
  // Least is 1 because a period of 0 would put S+P, S+2P and all later votes on the same step. The
  // votes keep to even steps when S is even too: 100 and 2 give 102, 104, ..., but 5 and 2 give 7,
  // 9, ...
  options.push_back(
      {.Flag = "--majority-period",
       .Keyword = "majority_period",
       .Placeholder = "P",
       .Help = "with --attack majority, the steps from one vote to the next, 1 to 2^63-1 (default 2: even "
               "steps only, which keeps the eavesdroppers from becoming copies of each other; 1 votes on "
               "every step)" +
               SweepHelp,
       .Form = OptionForm::Counts,
       .Commands = Runs,
       .Least = 1,
       .Most = MostInt64,
       .Set = +[](LabSettings& s, std::span<const std::uint64_t> v) { s.MajorityPeriods.assign(v.begin(), v.end()); },
       .Sweeps = true});
  // The overlap words in Offers end in a colon because a number must follow, while "exact" is
  // complete. exact and overlap:1 are different criteria and not two spellings of one: weights
  // parallel to A's but of another length meet the second alone.
  options.push_back(
      {.Flag = "--success",
       .Keyword = "success",
       .Placeholder = "CRITERION",
       .Help = "when an attack succeeds in a run, judged on the step A and B become equal: exact (default), "
               "an eavesdropper holds A's weights; overlap:q, one eavesdropper's overlap rho = "
               "wA.wE/(|wA||wE|) with A is at least q in every hidden unit (the papers' per-unit overlap; "
               "1 for equal units, zero ones too, 0 when only one is zero, so overlap:1 also takes weights "
               "parallel to A's); mean-overlap:q, the mean of one eavesdropper's unit overlaps is at least "
               "q; q a decimal number above 0 and at most 1, such as overlap:0.99" +
               SweepHelp,
       .Form = OptionForm::TextList,
       .Commands = Runs,
       .Set = &setters::Success,
       .Sweeps = true,
       .Offers = {"exact", "overlap:", "mean-overlap:"}});
}

// The step limit of the runs, and the inputs they learn from: random, or queries.
void AddInputOptions(std::vector<RequestOption>& options) {
  // The upper bound depends on the largest K and N of the request, so it cannot be a fixed Most
  // here, and the values go to the setter as text. For K = 8 and N = 12, K*N+4 is 100 and the
  // bound is 92233720368547758. The default limit of that shape at L = 4 is 256*96 = 24576 steps.
  options.push_back({.Flag = "--max-steps",
                     .Keyword = "max_steps",
                     .Placeholder = "NUMBERS",
                     .Help =
                         "the step limit of every run, 1 to (2^63-1) div (K*N+4) of the largest K and N, so that the "
                         "data figure (K*N+4)*steps stays below 2^63 (default L^4*K*N of its shape); a run that has "
                         "not synchronised by then fails; a comma list a,b,c sweeps them",
                     .Form = OptionForm::TextList,
                     .Commands = Runs,
                     .Set = &setters::StepLimits,
                     .Sweeps = true});
  // Counts the runs of a pilot and not of the batch, though it shares the bound MostRuns. It is
  // not swept: one number serves every pilot of the request.
  options.push_back({.Flag = "--pilot-runs",
                     .Keyword = "pilot_runs",
                     .Placeholder = "NUMBER",
                     .Help = "runs of each pilot that finds an automatic H of --queries auto, 1 to " +
                             std::to_string(MostRuns) + " (default 200)",
                     .Form = OptionForm::Count,
                     .Commands = Runs,
                     .Least = 1,
                     .Most = MostRuns,
                     .Set = +[](LabSettings& s, std::uint64_t v) { s.PilotRuns = Int64(v); }});
  // A Word is one choice, so the setter reads the first index and leaves the rest. The vector must
  // not be empty, since front() on an empty one is undefined.
  options.push_back(
      {.Flag = "--pilot-measure",
       .Keyword = "pilot_measure",
       .Placeholder = "MEASURE",
       .Help = "what an automatic H keeps as with random inputs: median (default; the median steps, a failed "
               "run counting as slowest, so each pilot with queries stops its runs at that median) or mean "
               "(the mean steps, a failed run counting its step limit; every pilot run runs to its end)",
       .Form = OptionForm::Word,
       .Commands = Runs,
       .Names = NamesOf(PilotMeasureNames),
       .Set =
           +[](LabSettings& s, const std::vector<std::size_t>& v) { s.Pilot = PilotMeasureNames[v.front()].Value; }});
  // A comma parts the choices, but pairs L:H are gathered into one, so the number of items is not
  // the number of sweeps. With -L 3,4 the list none,0.5,3:0.2,4:0.3 makes three choices: random
  // inputs, H = 0.5 for both L, and the pairs together. This mix of words, numbers and pairs is
  // why the option is a TextList with its own setter.
  options.push_back(
      {.Flag = "--queries",
       .Keyword = "queries",
       .Placeholder = "CHOICES",
       .Help =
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
           "queries as they see random inputs",
       .Form = OptionForm::TextList,
       .Commands = Runs,
       .Set = &setters::Queries,
       .Sweeps = true,
       .Offers = {"none", "auto"}});
  // Works as --rule does: ConstructionNames gives both the words and the values, and the chosen
  // ones are appended as a sweep. With random inputs there is no query to construct, so the choice
  // bears on requests with --queries.
  options.push_back(
      {.Flag = "--query-construction",
       .Keyword = "query_construction",
       .Placeholder = "KIND",
       .Help = "how a query's inputs are chosen, which the papers leave open: greedy (the default, as "
               "--queries says) or uniform, drawn uniformly from all inputs of each unit whose field sum comes "
               "nearest s*H*sqrt(N) exactly, the counts of inputs of each sum found by dynamic programming in "
               "at most about N*sum(|w|) steps a unit, so that it suits N of a few hundred. At the same "
               "synchronisation time it lets the geometric attack succeed more often (K = 3, N = 100, "
               "L = 3/4/5: 19/13/8% against 15/7-11/4-5%; see the README)" +
               SweepHelp,
       .Form = OptionForm::Words,
       .Commands = Runs,
       .Names = NamesOf(ConstructionNames),
       .Set =
           +[](LabSettings& s, const std::vector<std::size_t>& v) {
             for (const auto i : v) {
               s.Constructions.push_back(ConstructionNames[i].Value);
             }
           },
       .Sweeps = true});
}

// What the request writes, and where.
void AddOutputOptions(std::vector<RequestOption>& options) {
  // A request has one format, hence the form Word, no sweep, and a setter that takes the first
  // index. FormatNames must pair each name with its value, because the index is all that the
  // setter is given.
  options.push_back(
      {.Flag = "--format",
       .Keyword = "format",
       .Placeholder = "FORMAT",
       .Help = "table (default), csv (a header and one line per shape; the fits go to --fits-out), json "
               "(one document with schema_version, provenance, settings, shapes and fits) or jsonl (one "
               "object per line: settings, each shape as it is done, the fits, the end). The table and CSV "
               "begin with a '#' line of provenance (version, start time in UTC, host, processes, threads, "
               "command line), which pandas skips with comment='#'; every 64-bit seed in JSON has its "
               "decimal text beside it as seed_text",
       .Form = OptionForm::Word,
       .Commands = SyncCommand | MergeCommand | DynamicsCommand,
       .Names = NamesOf(FormatNames),
       .Set = +[](LabSettings& s, const std::vector<std::size_t>& v) { s.Format = FormatNames[v.front()].Value; }});
  // Two entries share this flag and keyword, one for sync and merge and one for dynamics. The
  // lookups tell them apart by Commands and return the first that fits, so the two masks must not
  // overlap: a shared command would never reach the second entry.
  options.push_back({.Flag = "--plot",
                     .Keyword = "plot",
                     .Placeholder = "FILE",
                     .Help =
                         "write a chart, PNG, SVG or PDF by the name's extension (.png, .svg or .pdf): for one shape "
                         "the histogram of steps to synchronise; for a range over L, mean steps against L with 95% "
                         "error bars and the fitted power law, and with --attack, under it, the share of runs broken "
                         "against L with 95% Wilson intervals and the fitted exponential; a series for each of the "
                         "other values of the grid (at most 8), told apart by colour, line style and marker, and a "
                         "legend naming what differs and each fit, or why it has no line (no fit, or a fit through "
                         "two values of L with 0 degrees of freedom); a tick at every L while the labels fit. The "
                         "file is tried for writing before the runs, an existing one left as it is until the plot "
                         "replaces it",
                     .Form = OptionForm::Path,
                     .Commands = SyncCommand | MergeCommand,
                     .Set = +[](LabSettings& s, const std::string& v) { s.PlotPath = v; },
                     .Offers = {"png|svg|pdf"}});
  // Has its own help because the dynamics charts show other figures, but stores the path in the
  // same setting as the entry above.
  options.push_back({.Flag = "--plot",
                     .Keyword = "plot",
                     .Placeholder = "FILE",
                     .Help = "write a chart, PNG, SVG or PDF by the name's extension: the mean overlaps against the "
                             "step, and under it the mean change and the shares of attractive and repulsive steps "
                             "against the overlap, a series for each cell (at most 8)",
                     .Form = OptionForm::Path,
                     .Commands = DynamicsCommand,
                     .Set = +[](LabSettings& s, const std::string& v) { s.PlotPath = v; },
                     .Offers = {"png|svg|pdf"}});
  // Carries the sync command alone, so a lookup for merge or dynamics gives nullptr, as for an
  // unknown flag.
  options.push_back({.Flag = "--runs-out",
                     .Keyword = "runs_out",
                     .Placeholder = "FILE",
                     .Help = "also write every run's record to the file as JSON Lines: a settings record as "
                             "--format jsonl's, then one record a run (its shape and batch, index, seed, steps, "
                             "success, agreeing steps, attack success), then the end",
                     .Form = OptionForm::Path,
                     .Commands = SyncCommand,
                     .Set = +[](LabSettings& s, const std::string& v) { s.RunsPath = v; }});
  // Merge takes this option too, since the fits are made from the shapes' figures and need no new
  // runs.
  options.push_back({.Flag = "--fits-out",
                     .Keyword = "fits_out",
                     .Placeholder = "FILE",
                     .Help = "for a range over L, also write the fit records to the file as CSV (the CSV "
                             "output holds shape lines alone)",
                     .Form = OptionForm::Path,
                     .Commands = SyncCommand | MergeCommand,
                     .Set = +[](LabSettings& s, const std::string& v) { s.FitsPath = v; }});
  // Takes whole seconds but stores a double, to be compared with an estimate that need not be
  // whole. The conversion is exact, as the bound lies far below 2^53. The 31536000 in the help is
  // typed by hand and must follow MostSeconds.
  options.push_back(
      {.Flag = "--stop-if-longer",
       .Keyword = "stop_if_longer",
       .Placeholder = "SECONDS",
       .Help = "stop, as a stop signal does (exit status 3), when the estimate of the whole request made "
               "from its runs so far passes this many seconds; the estimate starts after 10 s of runs (without "
               "the option, an estimate over an hour is only said on standard error); 1 to 31536000",
       .Form = OptionForm::Count,
       .Commands = SyncCommand,
       .Least = 1,
       .Most = MostSeconds,
       .Set = +[](LabSettings& s, std::uint64_t v) { s.StopIfLonger = static_cast<double>(v); }});
}

// How the figure is drawn and the fits made.
void AddFigureOptions(std::vector<RequestOption>& options) {
  // The text holds two numbers and a unit, so Least and Most cannot describe it, and the limits in
  // mm apply after conversion. 3.5x2.4in is 88.9 by 60.96 mm, inside the 20 to 1000 mm of each
  // side.
  options.push_back({.Flag = "--plot-size",
                     .Keyword = "plot_size",
                     .Placeholder = "SIZE",
                     .Help =
                         "the plot's size, WIDTHxHEIGHT in mm or in such as 89x60mm or 3.5x2.4in, each side 20 to "
                         "1000 mm, to the nearest point as a PDF page is (default 88 mm wide, one journal column, and "
                         "50 mm high for each chart with its legend under it, as tall as the legends need)",
                     .Form = OptionForm::Text,
                     .Commands = Figures,
                     .Set = &setters::PlotSize});
  // Text and not Count, because a size need not be whole: 7.3 points becomes 7.25, the nearest
  // quarter.
  options.push_back({.Flag = "--plot-font",
                     .Keyword = "plot_font",
                     .Placeholder = "PT",
                     .Help = "the size of every text of the plot in points, 4 to 36 (default 8); Liberation "
                             "Sans, to the nearest quarter point",
                     .Form = OptionForm::Text,
                     .Commands = Figures,
                     .Set = &setters::PlotFont});
  // The entry has no Least or Most, so the range stands here only in the help. At the default of
  // 300, a plot 88 mm wide is 88/25.4*300, about 1039 pixels across.
  options.push_back({.Flag = "--plot-dpi",
                     .Keyword = "plot_dpi",
                     .Placeholder = "DPI",
                     .Help = "pixels per inch of a PNG plot, 50 to 2400 (default 300); an SVG or PDF has its "
                             "size in mm and is drawn as lines and text",
                     .Form = OptionForm::Text,
                     .Commands = Figures,
                     .Set = &setters::PlotDpi});
  // Under auto, values from 3 to 40 span a factor of about 13 and get a log scale, while 3 to 20
  // span less than 7 and stay linear. A single value of 0 also keeps the axis linear, as it has no
  // logarithm.
  options.push_back(
      {.Flag = "--plot-axis",
       .Keyword = "plot_axis",
       .Placeholder = "SCALE",
       .Help = "the scales of a plot over L: auto (default), linear or log for every axis, or a list of x=SCALE, "
               "y=SCALE (the values of both charts), steps=SCALE and attack=SCALE (one chart's); "
               "auto draws an axis on a log scale when its values are all above 0 and span a factor of 10 "
               "or more, else linear",
       .Form = OptionForm::Text,
       .Commands = SyncCommand | MergeCommand,
       .Set = &setters::PlotAxis,
       .Offers = {"auto", "linear", "log", "x=linear", "x=log", "y=linear", "y=log", "steps=linear", "steps=log",
                  "attack=linear", "attack=log"}});
  // The items are parted by commas, a plain range first and then ranges by attack. In
  // 2..8,genetic=4..8 the shapes with L = 2 and 3 count in the other fits but not in the genetic
  // attack's.
  options.push_back({.Flag = "--fit-l",
                     .Keyword = "fit_l",
                     .Placeholder = "RANGE",
                     .Help = "the L the fits over L use, a range a..b (default all); the other shapes are "
                             "reported and plotted hollow, but not fitted; ATTACK=a..b, after it or alone, "
                             "narrows one attack's exponential fit, such as 2..8,genetic=4..8",
                     .Form = OptionForm::TextList,
                     .Commands = SyncCommand | MergeCommand,
                     .Set = &setters::FitL});
  // The share must be passed, not just reached: at 0.5 and 1000 runs, a shape with 500 broken is
  // fitted and one with 501 is left out. At 1 no share can pass it, which is why the rule for
  // shapes with every run broken is needed besides.
  options.push_back({.Flag = "--plateau",
                     .Keyword = "plateau",
                     .Placeholder = "SHARE",
                     .Help = "with --attack, the share of runs broken above which a shape is on the plateau "
                             "and left out of the exponential fit, above 0 and at most 1 (default 0.5); a "
                             "shape with every run broken is always left out; ATTACK=SHARE, after it or "
                             "alone, is one attack's, such as 0.5,genetic=0.9",
                     .Form = OptionForm::TextList,
                     .Commands = SyncCommand | MergeCommand,
                     .Set = &setters::Plateau});
  options.push_back(
      {.Flag = "--columns",
       .Keyword = "columns",
       .Placeholder = "NAMES",
       .Help = "the table's columns, a comma list of " + Choices(ColumnWords()) +
               " (all of them); by default those that apply to the request (the attack's with "
               "--attack), the most telling first, as many as fit " +
               std::to_string(TableWidth) + " characters. CSV and JSON always have every column",
       .Form = OptionForm::Words,
       .Commands = SyncCommand | MergeCommand,
       .Names = ColumnWords(),
       .Set = +[](LabSettings& s, const std::vector<std::size_t>& v) {
         // The setter is a plain function and cannot capture the list given to Names, so it builds
         // it again. An index means the same word in both because ColumnWords gives the same order
         // each time.
         const auto names = ColumnWords();
         for (const auto i : v) {
           for (std::size_t c = 0; c < Columns().size(); ++c) {
             // "all" takes the columns that have a title, and any other word takes the one column
             // with its index. Columns without a title are thus not drawn in by "all".
             const bool chosen = names[i] == "all" ? !Columns()[c].Title.empty() : c == TableColumnIndex(names[i]);
             // A column is added once, at the place where it was first asked for. If columns 0, 1
             // and 3 have titles, the name of column 3 followed by "all" gives 3, 0, 1, so a user
             // can move a column to the front and keep the rest.
             if (chosen && std::find(s.TableColumns.begin(), s.TableColumns.end(), c) == s.TableColumns.end()) {
               s.TableColumns.push_back(c);
             }
           }
         }
       }});
}

// How the dynamics command follows the runs.
void AddDynamicsOptions(std::vector<RequestOption>& options) {
  // S doubles until the steps fit. For 500 points and a longest run of 1200 steps, S = 2 would
  // need 601 points, so S = 4 is used with 301. The bound of 100000 also keeps the cast to 32 bits
  // exact.
  options.push_back({.Flag = "--step-points",
                     .Keyword = "step_points",
                     .Placeholder = "NUMBER",
                     .Help = "the most steps of the per-step figures, 2 to " + std::to_string(MostPoints) +
                             " (default 500): steps 0, S, 2S, ... with S the least power of two for which the longest "
                             "run (or --until) fits",
                     .Form = OptionForm::Count,
                     .Commands = DynamicsCommand,
                     .Least = 2,
                     .Most = MostPoints,
                     .Set = +[](LabSettings& s, std::uint64_t v) { s.Dynamics.Points = Int32(v); }});
  // Has no Default text because the end of the longest run is known only after the runs. Least is
  // 1, as step 0 alone would show no change.
  options.push_back({.Flag = "--until",
                     .Keyword = "until",
                     .Placeholder = "STEPS",
                     .Help = "the last step of the per-step figures (default the end of the longest run)",
                     .Form = OptionForm::Count,
                     .Commands = DynamicsCommand,
                     .Least = 1,
                     .Most = MostInt64,
                     .Set = +[](LabSettings& s, std::uint64_t v) { s.Dynamics.Until = Int64(v); }});
  // Overlaps lie from -1 to 1, so the default of 0.05 gives 2/0.05 = 40 bins, besides the one for
  // overlap 1 exactly. A width of 2 puts the whole range in one bin, which is why no larger one is
  // taken.
  options.push_back({.Flag = "--bin-width",
                     .Keyword = "bin_width",
                     .Placeholder = "WIDTH",
                     .Help = "the width of the bins of a unit's overlap, from -1 up, above 0 and at most 2 (default "
                             "0.05); overlap 1 exactly has a bin of its own",
                     .Form = OptionForm::Text,
                     .Commands = DynamicsCommand,
                     .Set = &setters::BinWidth});
}

// The order of these calls is the order of the finished table, and so the order in which
// RequestOptions lists the options and the lookups try them.
std::vector<RequestOption> MakeOptions() {
  std::vector<RequestOption> options;
  AddGridOptions(options);
  AddChoiceOptions(options);
  AddInputOptions(options);
  AddOutputOptions(options);
  AddFigureOptions(options);
  AddDynamicsOptions(options);
  return options;
}

} // namespace

// The table is built on the first call, and the language makes that happen once even when threads
// call together. The span and the entries stay valid until the program ends, so callers may keep
// pointers to them.
std::span<const RequestOption> RequestOptions() {
  static const std::vector<RequestOption> options = MakeOptions();
  return options;
}

// Matches the whole flag, dashes and case included, and needs a command in common with the entry.
// For --plot with the dynamics command the first entry fails the mask and the second is returned.
// nullptr means either an unknown flag or one that belongs to another command, and the caller
// cannot tell which from the result.
const RequestOption* FindOption(std::string_view flag, unsigned command) noexcept {
  for (const auto& option : RequestOptions()) {
    if (option.Flag == flag && (option.Commands & command) != 0) {
      return &option;
    }
  }
  return nullptr;
}

// The same search by keyword, which has no leading dashes and an underscore where the flag has a
// hyphen: "max_steps" finds the entry of "--max-steps". Both lookups give the same entry for one
// option, so its bounds and setter are the same whichever way it was named.
const RequestOption* FindKeyword(std::string_view keyword, unsigned command) noexcept {
  for (const auto& option : RequestOptions()) {
    if (option.Keyword == keyword && (option.Commands & command) != 0) {
      return &option;
    }
  }
  return nullptr;
}

} // namespace quorvan::lab
