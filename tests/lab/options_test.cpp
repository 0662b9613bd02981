#include "options.h"

#include "attack.h"
#include "columns.h"
#include "run_record.h"

#include "fresh_folder.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

// A machine of 4 cores (so at most 16 threads) and 2 GB of memory.
const MachineResources Machine{4, 2'000'000'000};

ParsedCommandLine Parse(const std::vector<std::string>& args) { return ParseCommandLine(args, Machine); }

TEST(ParseNumber, DecimalOrHexadecimalAfter0x) {
  struct Case {
    const char* Name;
    const char* Text;
    std::optional<std::uint64_t> Value;
  };
  const std::vector<Case> cases{
      {"Decimal", "1234", 1234},
      {"Zero", "0", 0},
      {"LeadingZeros", "007", 7},
      {"Hexadecimal", "0x1F", 31},
      {"HexadecimalCapitalX", "0Xff", 255},
      {"LargestDecimal", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"LargestHexadecimal", "0xffffffffffffffff", std::numeric_limits<std::uint64_t>::max()},
      {"DecimalAbove64Bits", "18446744073709551616", std::nullopt},
      {"HexadecimalAbove64Bits", "0x10000000000000000", std::nullopt},
      {"Negative", "-1", std::nullopt},
      {"Plus", "+5", std::nullopt},
      {"Empty", "", std::nullopt},
      {"PrefixAlone", "0x", std::nullopt},
      {"HexDigitInDecimal", "12a", std::nullopt},
      {"NotAHexDigit", "0x1g", std::nullopt},
      {"Exponent", "1e3", std::nullopt},
      {"Blank", " 5", std::nullopt},
      {"Octal", "0o17", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseNumber(c.Text), c.Value);
  }
}

TEST(ReadValueList, NumbersRangesAndLists) {
  using V = std::vector<std::int32_t>;
  struct Case {
    const char* Name;
    const char* Text;
    V Values;
    const char* Error; // a part of the refusal; empty when accepted
  };
  const std::vector<Case> cases{
      {"OneNumber", "8", V{8}, ""},
      {"Range", "4..7", V{4, 5, 6, 7}, ""},
      {"RangeOfOne", "3..3", V{3}, ""},
      {"List", "3,4,5,6", V{3, 4, 5, 6}, ""},
      {"ListWithRange", "3,5..7,9", V{3, 5, 6, 7, 9}, ""},
      {"Hexadecimal", "0x2..0x4,0xa", V{2, 3, 4, 10}, ""},
      {"UpToMost", "9..10", V{9, 10}, ""},
      {"RangePastMost", "9..1000000", {}, "above 10"},
      {"RangeBeyondMost", "50000..60000", {}, "above 10"},
      {"ValueAbove32Bits", "99999999999", {}, "above 10"},
      {"Zero", "0", {}, "at least 1"},
      {"RangeFromZero", "0..4", {}, "at least 1"},
      {"Repeated", "3,3,3", {}, "3 is given twice"},
      {"Overlapping", "3..5,4", {}, "4 is given twice"},
      {"Empty", "", {}, "expected a number"},
      {"OpenEnd", "4..", {}, "expected a number"},
      {"OpenStart", "..4", {}, "expected a number"},
      {"Descending", "7..4", {}, "a <= b"},
      {"Word", "four", {}, "expected a number"},
      {"Negative", "-3", {}, "expected a number"},
      {"EmptyItem", "3,,4", {}, "expected a number"},
      {"TrailingComma", "3,", {}, "expected a number"},
      {"TwoRanges", "3..4..5", {}, "expected a number"},
      {"Fraction", "2.5", {}, "expected a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto list = ReadValueList(c.Text, 10);
    if (*c.Error == '\0') {
      ASSERT_TRUE(list) << list.error();
      EXPECT_EQ(*list, c.Values);
    } else {
      ASSERT_FALSE(list);
      EXPECT_NE(list.error().find(c.Error), std::string::npos) << list.error();
    }
  }
}

TEST(ShapeFits, TheEnginesThirtyTwoBitLimits) {
  struct Case {
    const char* Name;
    MachineShape Shape;
    bool Fits;
  };
  const std::vector<Case> cases{{"Default", {8, 12, 4}, true},
                                {"LargestWindowShape", {30, 30, 6}, true},
                                {"ThreeByHundredUpToTwelve", {3, 100, 12}, true},
                                {"ThreeByHundredThirteen", {3, 100, 13}, true},
                                {"ThreeByThousandTwenty", {3, 1000, 20}, true},
                                {"WidestAtLOne", {1, (1 << 30) - 1, 1}, true},
                                {"TooWideAtLOne", {1, 1 << 30, 1}, false},
                                {"ZeroK", {0, 12, 4}, false},
                                {"ZeroN", {8, 0, 4}, false},
                                {"ZeroL", {8, 12, 0}, false},
                                {"HugeL", {1, 1, 2'000'000'000}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ShapeFits(c.Shape), c.Fits);
  }
}

TEST(ParseCommandLine, ReadsAFullRequest) {
  const auto parsed =
      Parse({"sync",        "-K",       "3",         "-N",          "100", "-L",        "1..5", "--runs",
             "50",          "--seed",   "9",         "--first",     "4",   "--threads", "16",   "--rule",
             "random-walk", "--attack", "geometric", "--attackers", "3",   "--format",  "jsonl"});
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  const auto& s = parsed.Settings;
  EXPECT_EQ(s.Ks, std::vector<std::int32_t>{3});
  EXPECT_EQ(s.Ls, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(s.Batch.Runs, 50);
  EXPECT_EQ(s.Batch.Seed, 9U);
  EXPECT_EQ(s.Batch.First, 4);
  EXPECT_EQ(s.Batch.Threads, 16);
  EXPECT_EQ(s.Batch.Rule, tLearningRule::RandomWalk);
  EXPECT_EQ(s.Batch.Attack, FindAttack("geometric"));
  EXPECT_EQ(s.Batch.Attackers, 3);
  EXPECT_EQ(s.Format, OutputFormat::JsonLines);
  EXPECT_EQ(CellGrid(s).size(), 5U);

  const auto defaults = Parse({"sync"});
  ASSERT_TRUE(defaults.Run);
  EXPECT_EQ(defaults.Settings.Batch.Threads, 4);
  EXPECT_EQ(defaults.Settings.Batch.Rule, tLearningRule::Hebbian);
  EXPECT_EQ(defaults.Settings.Batch.Attack, nullptr);
  EXPECT_EQ(defaults.Settings.Batch.Seed, 1U);
}

TEST(ParseCommandLine, ResearchShapesLimitsAndQueries) {
  const auto parsed = Parse({"sync", "-K", "3", "-N", "1000", "-L", "1..20", "--attack", "genetic", "--attackers",
                             "256", "--max-steps", "0x100000000", "--queries", "1.25", "--threads", "1"});
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  const auto& s = parsed.Settings;
  EXPECT_EQ(s.Batch.Attack, FindAttack("genetic"));
  EXPECT_EQ(s.Batch.Attackers, 256);
  EXPECT_EQ(s.Batch.MaxSteps, std::int64_t{1} << 32);
  EXPECT_TRUE(s.Batch.Queries);
  EXPECT_DOUBLE_EQ(s.Batch.QueryField, 1.25);
  EXPECT_FALSE(s.Batch.UniformQueries);
  EXPECT_EQ(BoundsOf(s).Steps, std::int64_t{1} << 32);
  for (const char* kind : {"greedy", "uniform"}) {
    const auto chosen = Parse({"sync", "--queries", "1", "--query-construction", kind});
    ASSERT_TRUE(chosen.Run) << chosen.Message;
    EXPECT_EQ(chosen.Settings.Batch.UniformQueries, std::string(kind) == "uniform");
  }

  const auto plain = Parse({"sync", "-K", "3", "-N", "10000", "-L", "20", "--queries", "0"});
  ASSERT_TRUE(plain.Run) << plain.Message;
  EXPECT_EQ(plain.Settings.Batch.MaxSteps, 0);
  EXPECT_TRUE(plain.Settings.Batch.Queries);
  EXPECT_EQ(plain.Settings.Batch.QueryField, 0.0);
  // 20^4 * 30000 steps, past 2^31, and (30000 + 4) times that in bytes, div 1024.
  EXPECT_EQ(BoundsOf(plain.Settings).Steps, 4'800'000'000);
  EXPECT_EQ(BoundsOf(plain.Settings).DataKb, 140'643'750'000);
  EXPECT_FALSE(Parse({"sync"}).Settings.Batch.Queries);
}

TEST(ParseCommandLine, EveryNumberMayBeHexadecimal) {
  const auto parsed =
      Parse({"sync", "-K", "0x3", "-N", "0x64", "-L", "0x1..0x2", "--runs", "0x10", "--seed", "0xFFFFFFFFFFFFFFFF",
             "--first", "0x20", "--threads", "0x2", "--attack", "simple", "--attackers", "0xA"});
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  const auto& s = parsed.Settings;
  EXPECT_EQ(s.Ks, std::vector<std::int32_t>{3});
  EXPECT_EQ(s.Ns, std::vector<std::int32_t>{100});
  EXPECT_EQ(s.Ls, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(s.Batch.Runs, 16);
  EXPECT_EQ(s.Batch.Seed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s.Batch.First, 32);
  EXPECT_EQ(s.Batch.Threads, 2);
  EXPECT_EQ(s.Batch.Attackers, 10);
}

TEST(ParseCommandLine, HelpExplainsEveryOptionAndVersionNamesIt) {
  const auto parsed = Parse({"--help"});
  EXPECT_FALSE(parsed.Run);
  EXPECT_EQ(parsed.ExitStatus, 0);
  for (const char* option : {"sync",
                             "-K",
                             "-N",
                             "-L",
                             "--runs",
                             "--seed",
                             "--first",
                             "--threads",
                             "--rule",
                             "--attack",
                             "--attackers",
                             "--max-steps",
                             "--queries",
                             "--format",
                             "--plot",
                             "--columns",
                             "steps_mean",
                             "attack_interval",
                             "--version",
                             "anti-hebbian",
                             "geometric",
                             "majority",
                             "genetic",
                             "cond-mat/0512022",
                             "cond-mat/0411374",
                             "0711.2411",
                             "jsonl",
                             "hexadecimal",
                             "130",
                             ".svg",
                             "in kbit",
                             "over the successful runs only",
                             "over all runs",
                             "a*L^b",
                             "exp(-y*(L-L0))",
                             "maximum likelihood",
                             "sqrt(chi2/dof)"}) {
    EXPECT_NE(parsed.Message.find(option), std::string::npos) << option;
  }
  const auto version = Parse({"--version"});
  EXPECT_FALSE(version.Run);
  EXPECT_EQ(version.ExitStatus, 0);
  EXPECT_EQ(version.Message, "quorvan-lab " + std::string(ProgramVersion()) + "\n");
}

// Every refusal is one line with status 2 that names what was refused.
TEST(ParseCommandLine, BadArgumentsGiveOneLineAndStatusTwo) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    const char* Says;
  };
  const std::vector<Case> cases{
      {"NoSubcommand", {}, "expected a command: sync, merge or dynamics (quorvan-lab --help tells more)"},
      {"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'; expected a command: sync"},
      {"CommandInCapitals", {"SYNC"}, "unknown command 'SYNC' (did you mean sync?); expected a command: sync"},
      {"CommandMisspelt", {"snyc", "--runs", "3"}, "(did you mean sync?)"},
      {"OptionBeforeTheCommand", {"--runs", "3"}, "expected a command before '--runs': sync"},
      {"ValueTakenByTheNextOption",
       {"sync", "--runs", "--seed", "3"},
       "--runs: needs a value, got the option '--seed'"},
      {"ListTakenByTheNextOption", {"sync", "-K", "-N", "3"}, "-K: needs a value, got the option '-N'"},
      {"ValueTakenByAnOptionWithItsValue", {"sync", "--plot", "--runs=3"}, "--plot: needs a value"},
      {"ValueTakenByHelp", {"sync", "--first", "--help"}, "--first: needs a value, got the option '--help'"},
      {"OptionWithoutValueLast", {"sync", "--runs", "3", "--seed"}, "--seed: needs a value"},
      {"ShortOptionWithoutValueLast", {"sync", "-L"}, "-L: needs a value"},
      {"NothingAfterTheEqualsSign", {"sync", "--threads="}, "--threads: needs a value"},
      {"OptionThrice", {"sync", "--runs", "3", "--runs", "4", "--runs", "5"}, "--runs: given 3 times, at most once"},
      {"UnknownOption", {"sync", "--speed", "3"}, "not expected: '--speed' '3'"},
      {"OptionMisspelt", {"sync", "--rnus", "3"}, "not expected: '--rnus' '3' (did you mean --runs?)"},
      {"OptionMisspeltWithItsValue", {"sync", "--atack=geometric"}, "(did you mean --attack?)"},
      {"ShortOptionInTheOtherCase", {"sync", "-k", "3"}, "not expected: '-k' '3' (did you mean -K?)"},
      {"MisspeltOptionAfterAWord", {"sync", "now", "--max-step", "9"}, "(did you mean --max-steps?)"},
      {"ProgramOptionMisspelt", {"--verison"}, "expected a command before '--verison' (did you mean --version?): sync"},
      {"UnknownColumn", {"sync", "--columns", "K,stpes_mean"}, "got 'stpes_mean' (did you mean steps_mean?)"},
      {"ColumnsListAll",
       {"sync", "--columns", "x"},
       "--columns: expected K, N, L, rule, attack, attackers, queries, max_steps, runs, successes, limit_hits, "},
      {"ColumnsOfCsv",
       {"sync", "--columns", "K", "--format", "csv"},
       "--columns chooses the table's columns; --format csv writes every column"},
      {"ColumnsTakeOneArgument", {"sync", "--columns", "K", "L"}, "not expected: 'L'"},
      {"UnexpectedArgumentsInTheOrderGiven", {"sync", "-X", "4"}, "not expected: '-X' '4'"},
      {"UnexpectedWord", {"sync", "now"}, "not expected: 'now'"},
      {"UnknownRule", {"sync", "--rule", "hebian"}, "--rule"},
      {"RuleMisspelt",
       {"sync", "--rule", "hebian"},
       "--rule: expected hebbian, anti-hebbian or random-walk, got 'hebian' (did you mean hebbian?)"},
      {"AttackMisspelt", {"sync", "--attack", "genetik"}, "got 'genetik' (did you mean genetic?)"},
      {"FormatMisspelt", {"sync", "--format", "tabel"}, "got 'tabel' (did you mean table?)"},
      {"RuleTakenByTheNextOption", {"sync", "--rule", "--seed", "3"}, "--rule: needs a value, got the option '--seed'"},
      {"ColumnsTakenByTheNextOption",
       {"sync", "--columns", "-K", "3"},
       "--columns: needs a value, got the option '-K'"},
      {"UnknownAttack",
       {"sync", "--attack", "brute"},
       "--attack: expected simple, geometric, majority, genetic or none"},
      {"UnknownFormat", {"sync", "--format", "xml"}, "--format: expected table, csv, json or jsonl"},
      {"AttackTwiceInAList", {"sync", "--attack", "geometric,none,geometric"}, "--attack: 'geometric' is given twice"},
      {"AttackListGivenTwice",
       {"sync", "--attack", "geometric", "--attack", "simple"},
       "--attack: given 2 times, at most once"},
      {"UnknownAttackInAList", {"sync", "--attack", "none,genetik"}, "got 'genetik' (did you mean genetic?)"},
      {"RuleTwiceInAList", {"sync", "--rule", "hebbian,hebbian"}, "--rule: 'hebbian' is given twice"},
      {"AttackChoiceTwiceByItsAttackers",
       {"sync", "--attack", "geometric:1,geometric"},
       "--attack: 'geometric:1' and 'geometric' both run geometric with 1 eavesdropper"},
      {"AttackChoiceInTheAttackersList",
       {"sync", "--attack", "majority,majority:3", "--attackers", "1..4"},
       "--attack: 'majority' and 'majority:3' both run majority with 3 eavesdroppers"},
      {"AttackChoiceTwiceByItsOwnAttackers",
       {"sync", "--attack", "simple:2,none,simple:0x2"},
       "--attack: 'simple:2' and 'simple:0x2' both run simple with 2 eavesdroppers"},
      {"AttackEmptyLastItem", {"sync", "--attack", "geometric,"}, "--attack: an empty item in 'geometric,'"},
      {"AttackEmptyFirstItem", {"sync", "--attack", ",geometric"}, "--attack: an empty item in ',geometric'"},
      {"AttackEmptyMiddleItem",
       {"sync", "--attack", "geometric,,simple"},
       "--attack: an empty item in 'geometric,,simple'"},
      {"AttackEmptyItemAfterEquals", {"sync", "--attack=none,"}, "--attack: an empty item in 'none,'"},
      {"RuleEmptyItem", {"sync", "--rule", "hebbian,"}, "--rule: an empty item in 'hebbian,'"},
      {"QueriesEmptyItem", {"sync", "--queries", ",none"}, "--queries: an empty item in ',none'"},
      {"ColumnsEmptyItem", {"sync", "--columns", "K,,L"}, "--columns: an empty item in 'K,,L'"},
      {"ColumnTwice", {"sync", "--columns", "K,K"}, "--columns: 'K' is given twice"},
      {"ColumnsTwice", {"sync", "--columns", "L,runs", "--columns", "L"}, "--columns: given 2 times, at most once"},
      {"MergeColumnsEmptyItem", {"merge", "/dev/null", "--columns", "K,"}, "--columns: an empty item in 'K,'"},
      {"MergeColumnTwice", {"merge", "/dev/null", "--columns", "N,N"}, "--columns: 'N' is given twice"},
      {"AttackersRangeBackwards", {"sync", "--attack", "simple", "--attackers", "9..3"}, "--attackers: a range a..b"},
      {"AttackersAboveTheMost",
       {"sync", "--attack", "simple", "--attackers", "1,65537"},
       "--attackers: an attack takes at most 65536 eavesdroppers, got '1,65537'"},
      {"StepLimitTwice", {"sync", "--max-steps", "100,100"}, "--max-steps: 100 is given twice"},
      {"StepLimitEmptyItem", {"sync", "--max-steps", "100,"}, "--max-steps: an empty item in '100,'"},
      {"QueryFieldTwice", {"sync", "--queries", "0.5,5e-1"}, "--queries: H '5e-1' is given twice"},
      {"QueryWord", {"sync", "--queries", "none,sometimes"}, "--queries: expected a number from 0 to 1000000"},
      {"QueryPairWithoutL", {"sync", "--queries", ":0.5"}, "--queries: expected a pair L:H"},
      {"QueryPairsMissAnL", {"sync", "-L", "1..3", "--queries", "1:0.4,3:1.2"}, "the pairs L:H give no H for L=2"},
      {"QueryPairTwice", {"sync", "-L", "1", "--queries", "1:0.4,1:0.5"}, "--queries: L=1 is given two H"},
      {"PilotWithoutAuto", {"sync", "--queries", "0.5", "--pilot-runs", "10"}, "--pilot-runs sets the pilot"},
      {"PilotOfNoRuns", {"sync", "--queries", "auto", "--pilot-runs", "0"}, "--pilot-runs: expected a number from 1"},
      {"GridOfTooManyRows",
       {"sync", "-L", "1..1000", "-N", "1..10", "--attack", "simple", "--attackers", "1..11"},
       "the grid's shapes and choices make 110000 rows, more than the 100000"},
      {"ZeroRuns", {"sync", "--runs", "0"}, "--runs: expected a number from 1 to 100000000, got '0'"},
      {"EmptyRuns", {"sync", "--runs", ""}, "--runs: expected a number from 1 to 100000000, got ''"},
      {"NegativeRuns", {"sync", "--runs", "-3"}, "--runs"},
      {"TooManyRuns", {"sync", "--runs", "100000001"}, "--runs"},
      {"ZeroThreads", {"sync", "--threads", "0"}, "--threads"},
      {"EmptyThreads", {"sync", "--threads", ""}, "--threads: expected a number from 1 to 16, got ''"},
      {"ThreadsAboveFourPerCore", {"sync", "--threads", "17"}, "--threads: expected a number from 1 to 16"},
      {"HundredThousandThreads", {"sync", "--threads", "100000"}, "--threads: expected a number from 1 to 16"},
      {"SeedMinusOne", {"sync", "--seed", "-1"}, "--seed: expected a number from 0 to 18446744073709551615"},
      {"SeedTwoToTheSixtyFour", {"sync", "--seed", "18446744073709551616"}, "--seed"},
      {"SeedFarAbove", {"sync", "--seed", "99999999999999999999999"}, "--seed"},
      {"SeedHexadecimalAbove", {"sync", "--seed", "0x10000000000000000"}, "--seed"},
      {"SeedMalformedHexadecimal", {"sync", "--seed", "0xg"}, "--seed"},
      {"FirstPlusRunsBeyond63Bits", {"sync", "--first", "9223372036854775807", "--runs", "2"}, "--first plus --runs"},
      {"NegativeFirst", {"sync", "--first", "-1"}, "--first"},
      {"AttackersWithoutAttack", {"sync", "--attackers", "2"}, "--attack"},
      {"ZeroAttackers", {"sync", "--attack", "simple", "--attackers", "0"}, "--attackers"},
      {"OptionTwice", {"sync", "--runs", "3", "--runs", "4"}, "--runs"},
      {"MalformedRange", {"sync", "-L", "3..x"}, "-L"},
      {"ZeroK", {"sync", "-K", "0"}, "at least 1"},
      {"ZeroInARange", {"sync", "-N", "0..4"}, "at least 1"},
      {"RangeWithNoShapeOverK", {"sync", "-K", "1073741824..1073741830"}, "-K: no shape fits a value above 1073741823"},
      {"RangeWithNoShapeOverL", {"sync", "-L", "2000000000..2000000001"}, "-L: no shape fits a value above 1073741823"},
      {"ListOfTooManyValues", {"sync", "-N", "1..100001"}, "-N: a list may hold at most 100000 values"},
      {"RepeatedValue", {"sync", "-L", "3,3,3"}, "-L: 3 is given twice"},
      {"DistanceTooLargeForTheEngine",
       {"sync", "-K", "1000", "-N", "100000", "-L", "11"},
       "shape K=1000 N=100000 L=11 does not fit the engine's 32-bit integers"},
      {"StepLimitTooLargeForTheDataFigure",
       {"sync", "-K", "3", "-N", "100", "-L", "3000..4000"},
       "with its step limit L^4*K*N = "},
      {"MaxStepsTooLargeForTheDataFigure",
       {"sync", "-K", "3", "-N", "1000", "--max-steps", "4000000000000000"},
       "--max-steps: expected a number from 1 to 3070363527581483"},
      {"ZeroMaxSteps",
       {"sync", "--max-steps", "0"},
       "--max-steps: expected a number from 1 to 92233720368547758 (so that (K*N+4)*steps stays below 2^63 at K=8 "
       "N=12), got '0'"},
      {"MaxStepsAtTwoToTheSixtyThreeLessOne", {"sync", "--max-steps", "9223372036854775807"}, "from 1 to 922337203"},
      {"MaxStepsJustAboveTheGridsMost", {"sync", "--max-steps", "92233720368547759"}, "from 1 to 92233720368547758 "},
      {"MaxStepsBoundByTheLargestKAndN",
       {"sync", "-K", "1,3", "-N", "1000,10", "--max-steps", "3070363527581484"},
       "from 1 to 3070363527581483 (so that (K*N+4)*steps stays below 2^63 at K=3 N=1000)"},
      {"NegativeQueries", {"sync", "--queries", "-1"}, "--queries: expected a number from 0 to 1000000"},
      {"QueriesNotANumber", {"sync", "--queries", "high"}, "--queries"},
      {"QueriesInfinite", {"sync", "--queries", "inf"}, "--queries"},
      {"QueriesTooLarge", {"sync", "--queries", "2000000"}, "--queries"},
      {"QueriesEmpty", {"sync", "--queries", ""}, "--queries"},
      {"MaxStepsEmpty", {"sync", "--max-steps", ""}, "--max-steps"},
      {"QueriesTrailingText", {"sync", "--queries", "1.5x"}, "got '1.5x'"},
      {"QueriesHexadecimal", {"sync", "--queries", "0x1p3"}, "--queries: expected a number from 0 to 1000000"},
      {"QueriesNotANumberAtAll", {"sync", "--queries", "nan"}, "--queries"},
      {"QueriesAboveTheDoubles", {"sync", "--queries", "1e400"}, "--queries"},
      {"QueriesJustAboveTheMost", {"sync", "--queries", "1000000.0000001"}, "--queries"},
      {"QueriesNegativeBeyondTheDoubles", {"sync", "--queries", "-1e-400"}, "--queries"},
      {"QueriesNegativeTiny", {"sync", "--queries", "-0.000001"}, "--queries"},
      {"QueriesPlus", {"sync", "--queries", "+1"}, "--queries"},
      {"QueryConstructionUnknown",
       {"sync", "--queries", "1", "--query-construction", "even"},
       "--query-construction: expected greedy or uniform, got 'even'"},
      {"QueryConstructionWithoutQueries", {"sync", "--query-construction", "uniform"}, "requires --queries"},
      {"ValueTooLargeForAnyShape", {"sync", "-K", "99999999999"}, "-K"},
      {"TwoBillionShapes", {"sync", "-K", "1..1300", "-N", "1..1300", "-L", "1..143"}, "more than the 100000"},
      {"JustAboveTheMostShapes", {"sync", "-K", "1..11", "-N", "1..101", "-L", "1..91"}, "101101 shapes"},
      {"AttackerNetworksBeyondTheMemory",
       {"sync", "--attack", "simple", "--attackers", "4000", "-K", "1", "-N", "46338", "-L", "1", "--threads", "16"},
       "needs about 3.0 GB of memory (3.0 GB for the machines and attacker networks of 16 threads), more than the "
       "2.0 GB available"},
      {"RecordsBeyondTheMemory",
       {"sync", "-K", "1", "-N", "1", "-L", "1", "--runs", "100000000", "--plot", "steps.png"},
       "(4.0 GB for the records of 100000000 runs a shape)"},
      {"PlotNeitherPngNorSvg", {"sync", "--plot", "steps.jpg"}, "must end in .png, .svg or .pdf, got 'steps.jpg'"},
      {"PlotWithoutExtension", {"sync", "--plot", "svg"}, ".png, .svg or .pdf"},
      {"PlotIntoNoFolder", {"sync", "--plot", "/no/such/folder/steps.png"}, "folder"},
      {"PlotIntoAFolder", {"sync", "--plot", "/"}, ".png"},
      {"EmptyPlot", {"sync", "--plot", ""}, "--plot: the file name must end in .png, .svg or .pdf, got ''"},
      {"PlotOfAGridOverK", {"sync", "-K", "3,4", "--plot", "steps.png"}, "--plot draws one shape, or a range over L"},
      {"PlotOfNineSeries", {"sync", "-K", "1..9", "-L", "1..2", "--plot", "steps.png"}, "at most 8 series"},
      {"PlotSizeWithoutUnit", {"sync", "--plot", "s.png", "--plot-size", "89x60"}, "--plot-size: expected"},
      {"PlotSizeTooSmall", {"sync", "--plot", "s.png", "--plot-size", "19x60mm"}, "from 20 to 1000 mm"},
      {"PlotSizeWithoutPlot", {"sync", "--plot-size", "89x60mm"}, "--plot-size sets how --plot draws"},
      {"PlotFontTooLarge", {"sync", "--plot", "s.png", "--plot-font", "40"}, "--plot-font: expected"},
      {"PlotDpiOfAnSvg", {"sync", "--plot", "s.svg", "--plot-dpi", "300"}, "pixels per inch of a PNG"},
      {"PlotDpiTooLow", {"sync", "--plot", "s.png", "--plot-dpi", "49"}, "--plot-dpi: expected"},
      {"PlotOfTooManyPixels",
       {"sync", "--plot", "s.png", "--plot-size", "1000x1000mm", "--plot-dpi", "2400"},
       "million pixels"},
      {"PlotAxisUnknown", {"sync", "--plot", "s.png", "-L", "1..3", "--plot-axis", "z=log"}, "--plot-axis: expected"},
      {"PlotAxisTwice", {"sync", "--plot", "s.png", "-L", "1..3", "--plot-axis", "x=log,x=linear"}, "given twice"},
      {"PlotAxisOfAHistogram", {"sync", "--plot", "s.png", "--plot-axis", "log"}, "histogram"},
      {"FitRangeBackwards", {"sync", "-L", "1..5", "--fit-l", "4..2"}, "--fit-l: a range a..b needs 1 <= a < b"},
      {"FitRangeOfOneL", {"sync", "-L", "1..5", "--fit-l", "3"}, "--fit-l: expected a range"},
      {"FitRangeWithoutARangeOverL", {"sync", "--fit-l", "2..4"}, "the request has one L"},
      {"PlateauZero", {"sync", "--attack", "simple", "--plateau", "0"}, "--plateau: expected a share above 0"},
      {"PlateauAboveOne", {"sync", "--attack", "simple", "--plateau", "1.01"}, "--plateau"},
      {"PlateauWithoutAttack", {"sync", "--plateau", "0.4"}, "--plateau requires --attack"},
      {"ControlCharactersEscaped", {"sync", "--rule", "a\nb\x1b[2J"}, "got 'a\\x0ab\\x1b[2J'"},
      {"RunsOutIntoNoFolder", {"sync", "--runs-out", "/no/such/folder/runs.jsonl"}, "--runs-out: no such folder"},
      {"RunsOutIntoAFolder", {"sync", "--runs-out", "/"}, "--runs-out: '/' is a folder"},
      {"RunsOutEmpty", {"sync", "--runs-out", ""}, "--runs-out: '' is a folder"},
      {"RunsOutUnwritable", {"sync", "--runs-out", "/proc/runs.jsonl"}, "--runs-out: cannot write '/proc/runs.jsonl'"},
      {"FitsOutWithoutARangeOverL",
       {"sync", "-L", "4", "--fits-out", "fits.csv"},
       "--fits-out writes the fits of a range over L; the request has one L"},
      {"FitsOutIntoNoFolder", {"sync", "-L", "3,4", "--fits-out", "/no/such/fits.csv"}, "--fits-out: no such folder"},
      {"RunsAndFitsInOneFile",
       {"sync", "-L", "3,4", "--runs-out", "out.txt", "--fits-out", "out.txt"},
       "--runs-out and --fits-out name the same file 'out.txt'"},
      {"PlotAndFitsInOneFile",
       {"sync", "-L", "3,4", "--plot", "a.png", "--fits-out", "a.png"},
       "--plot and --fits-out name the same file 'a.png'"},
      {"StopIfLongerZero", {"sync", "--stop-if-longer", "0"}, "--stop-if-longer: expected a number from 1 to 31536000"},
      {"StopIfLongerAboveAYear", {"sync", "--stop-if-longer", "31536001"}, "--stop-if-longer"},
      {"StopIfLongerNotANumber", {"sync", "--stop-if-longer", "1h"}, "got '1h'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto parsed = Parse(c.Args);
    EXPECT_FALSE(parsed.Run);
    EXPECT_EQ(parsed.ExitStatus, 2);
    EXPECT_NE(parsed.Message.find(c.Says), std::string::npos) << parsed.Message;
    EXPECT_EQ(parsed.Message.find('\n'), std::string::npos) << parsed.Message;
  }
}

// The plot's format comes from its file name's extension, in any case.
TEST(PlotFormatOf, ByTheExtensionInAnyCase) {
  struct Case {
    const char* Path;
    PlotFormat Format;
  };
  const std::vector<Case> cases{{"steps.png", PlotFormat::Png},         {"docs/Steps.PNG", PlotFormat::Png},
                                {"fit.svg", PlotFormat::Svg},           {"FIT.Svg", PlotFormat::Svg},
                                {"fit.svgz", PlotFormat::Unknown},      {"png", PlotFormat::Unknown},
                                {"steps.png.txt", PlotFormat::Unknown}, {"", PlotFormat::Unknown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(PlotFormatOf(c.Path), c.Format);
  }
}

// A huge argument is quoted in part, with its size, wherever it is refused.
TEST(ParseCommandLine, HugeArgumentsAreCutInTheMessage) {
  const std::string huge(100'000, '7');
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sync", "--runs", huge}, {"sync", "-K", huge}, {"sync", huge}, {"sync", "--" + huge}}) {
    const auto parsed = Parse(args);
    EXPECT_EQ(parsed.ExitStatus, 2);
    EXPECT_LT(parsed.Message.size(), 200U) << parsed.Message.substr(0, 300);
    EXPECT_NE(parsed.Message.find("7777777..."), std::string::npos) << parsed.Message.substr(0, 300);
  }
  const auto runs = Parse({"sync", "--runs", huge});
  EXPECT_EQ(runs.Message,
            "--runs: expected a number from 1 to 100000000, got '" + huge.substr(0, 40) + "...' (100000 bytes)");
}

// Thousands of unexpected arguments are named by the first few and counted.
TEST(ParseCommandLine, ManyUnexpectedArgumentsAreCounted) {
  std::vector<std::string> args{"sync"};
  for (int i = 1; i <= 3000; ++i) {
    args.push_back("--x" + std::to_string(i));
  }
  const auto parsed = Parse(args);
  EXPECT_EQ(parsed.ExitStatus, 2);
  EXPECT_EQ(parsed.Message, "not expected: '--x1' '--x2' '--x3' and 2997 more");
}

// Every option given an empty value refuses it as it refuses any other bad
// value, naming the option; the options are those the help lists.
TEST(ParseCommandLine, EveryOptionRefusesAnEmptyValue) {
  std::istringstream help(Parse({"sync", "--help"}).Message);
  std::vector<std::string> options;
  for (std::string line; std::getline(help, line);) {
    if (line.rfind("  -", 0) == 0) {
      const std::string names = line.substr(2, line.find(' ', 2) - 2);
      options.push_back(names.substr(names.rfind(',') + 1));
    }
  }
  ASSERT_GE(options.size(), 15U);
  for (const auto& option : options) {
    if (option == "--help") {
      continue;
    }
    SCOPED_TRACE(option);
    for (const auto& empty : {std::vector<std::string>{option, ""}, std::vector<std::string>{option + "="}}) {
      std::vector<std::string> args{"sync", "--attack", "simple"};
      args.insert(args.end(), empty.begin(), empty.end());
      const auto parsed = Parse(args);
      EXPECT_FALSE(parsed.Run);
      EXPECT_EQ(parsed.ExitStatus, 2);
      EXPECT_EQ(parsed.Message.rfind(option + ":", 0), 0U) << parsed.Message;
    }
  }
}

// A value within its range is taken exactly however it is written; H is the
// nearest double, 0 when too small for one. --columns names the table's
// columns in the order given, each once, and all names every one.
TEST(ParseCommandLine, TakesEveryValueInRangeHoweverWritten) {
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < Columns().size(); ++i) {
    if (!Columns()[i].Title.empty()) {
      all.push_back(i);
    }
  }
  const auto index = [](std::string_view name) { return TableColumnIndex(name); };
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    double Field;
    std::int64_t MaxSteps;
    std::vector<std::size_t> Columns = {}; // empty: the table's own choice
  };
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const std::string tinier = "0." + std::string(100'000, '0') + "1";
  const std::string longOne = "1." + std::string(100'000, '0') + "1";
  const std::vector<Case> cases{
      {"NegativeZero", {"--queries", "-0"}, 0.0, 0},
      {"NegativeZeroWithDecimals", {"--queries", "-0.000"}, 0.0, 0},
      {"TenMillionth", {"--queries", "0.0000001"}, 1e-7, 0},
      {"WithAnExponent", {"--queries", "1e-7"}, 1e-7, 0},
      {"CapitalExponent", {"--queries", "2.5E2"}, 250, 0},
      {"NoLeadingDigit", {"--queries", ".5"}, 0.5, 0},
      {"TheMost", {"--queries", "1000000"}, 1e6, 0},
      {"TheMostWithAnExponent", {"--queries", "1e6"}, 1e6, 0},
      {"LeastDouble", {"--queries", "5e-324"}, 5e-324, 0},
      {"FourHundredZeros", {"--queries", tiny}, 0.0, 0},
      {"AHundredThousandZeros", {"--queries", tinier}, 0.0, 0},
      {"AHundredThousandDigits", {"--queries", longOne}, 1.0, 0},
      {"MaxStepsAtTheMostOfTheShape", {"--max-steps", "92233720368547758"}, 0.0, 92'233'720'368'547'758},
      {"MaxStepsInHexadecimal", {"--max-steps", "0x147AE147AE147AE"}, 0.0, 92'233'720'368'547'758},
      {"InTheOrderGiven", {"--columns", "steps_mean,K"}, 0.0, 0, {index("steps_mean"), index("K")}},
      {"Interval", {"--columns", "attack_interval"}, 0.0, 0, {index("attack_interval")}},
      {"TwoColumns", {"--columns", "L,wall_s"}, 0.0, 0, {index("L"), index("wall_s")}},
      {"All", {"--columns", "all"}, 0.0, 0, all},
      {"OneFirstThenAllTheOthers",
       {"--columns", "wall_s,all"},
       0.0,
       0,
       [&] {
         std::vector<std::size_t> columns{index("wall_s")};
         std::copy_if(all.begin(), all.end(), std::back_inserter(columns),
                      [&](std::size_t i) { return i != index("wall_s"); });
         return columns;
       }()},
  };
  ASSERT_EQ(all.size(), TableColumnNames().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args{"sync"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const auto parsed = Parse(args);
    ASSERT_TRUE(parsed.Run) << parsed.Message;
    EXPECT_EQ(parsed.Settings.Batch.QueryField, c.Field);
    EXPECT_FALSE(std::signbit(parsed.Settings.Batch.QueryField));
    EXPECT_EQ(parsed.Settings.Batch.MaxSteps, c.MaxSteps);
    EXPECT_EQ(parsed.Settings.TableColumns, c.Columns);
  }
}

// The words of a text, in order.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The help fits the width it is given, save the examples' commands, and
// holds the same words in the same order at every width.
TEST(ParseCommandLine, HelpIsWrappedToTheWidth) {
  for (const auto& command : {std::vector<std::string>{"--help"}, std::vector<std::string>{"sync", "--help"}}) {
    const std::string wide = ParseCommandLine(command, Machine, 1000).Message;
    for (const std::size_t width :
         {std::size_t{20}, std::size_t{40}, std::size_t{61}, std::size_t{80}, std::size_t{132}}) {
      SCOPED_TRACE(width);
      const std::string help = ParseCommandLine(command, Machine, width).Message;
      const std::size_t most = std::max(width, MinimumHelpWidth);
      std::istringstream lines(help);
      std::size_t longest = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  $ ", 0) != 0) {
          EXPECT_LE(line.size(), most) << line;
          longest = std::max(longest, line.size());
        }
      }
      EXPECT_GT(longest, most - 10);
      EXPECT_EQ(Words(help), Words(wide));
    }
  }
  const std::string help = Parse({"sync", "--help"}).Message;
  const std::string examples = help.substr(help.find("\nExamples:\n"));
  for (const char* example :
       {"-L 1..8 --runs 2000 --plot steps.pdf", "--attack geometric,majority", "--queries none,auto", "--runs-out",
        "--format jsonl", "--columns ", "mpirun -n 4", "--allow-run-as-root"}) {
    EXPECT_NE(examples.find(example), std::string::npos) << example;
  }
}

// Each command's help ends with worked examples of that command.
TEST(ParseCommandLine, EachCommandsHelpEndsWithItsOwnExamples) {
  for (const std::string command : {"sync", "merge", "dynamics"}) {
    SCOPED_TRACE(command);
    const std::string help = Parse({command, "--help"}).Message;
    const auto examples = help.rfind("\nExamples:\n");
    ASSERT_NE(examples, std::string::npos);
    std::istringstream lines(help.substr(examples));
    std::string last;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("$ ") != std::string::npos) {
        last = line;
      }
    }
    EXPECT_NE(last.find("quorvan-lab " + command + " "), std::string::npos) << last;
    EXPECT_EQ(help.find("Examples:"), examples + 1) << "one list of examples";
  }
}

TEST(OneLine, SafeOnATerminal) {
  struct Case {
    const char* Name;
    std::string Message;
    std::string Line;
  };
  const std::string longWord(100, 'w');
  const std::vector<Case> cases{
      {"Plain", "--runs: got '3'", "--runs: got '3'"},
      {"NewlineAndTab", "a\nb\tc", "a\\x0ab\\x09c"},
      {"EscapeAndBell", "'\x1b]0;x\a\x1b[31m'", "'\\x1b]0;x\\x07\\x1b[31m'"},
      {"Delete", "a\x7f", "a\\x7f"},
      {"C1ControlAsUtf8",
       "a\xc2\x9b"
       "31m",
       "a\\xc2\\x9b31m"},
      {"LoneContinuationByte",
       "a\x9b"
       "31m",
       "a\\x9b31m"},
      {"NotUtf8", "\xff\xfe", "\\xff\\xfe"},
      {"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
      {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"CutShort", "a\xe6\x97", "a\\xe6\\x97"},
      {"Utf8Kept", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xc2\xa0"},
      {"LongWordCut", "got " + longWord + " and", "got " + longWord.substr(0, 80) + "... and"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(OneLine(c.Message), c.Line);
  }
}

// The plot's file is tried before the runs: a name the file system refuses
// is refused with status 2, and a request that runs leaves the file system
// as it was.
class PlotFileTest : public testing::Test {
protected:
  void SetUp() override {
    folder_ = FreshFolder("quorvan-options");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(PlotFileTest, AnExtensionInCapitalsIsTaken) {
  const std::string path = (folder_ / "fit.SVG").string();
  const auto parsed = Parse({"sync", "-L", "2..4", "--plot", path});
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  EXPECT_EQ(parsed.Settings.PlotPath, path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PlotFileTest, ANameTheFileSystemRefusesIsRefusedFirst) {
  const auto most = static_cast<std::size_t>(pathconf(folder_.c_str(), _PC_NAME_MAX));
  const auto pipe = folder_ / "pipe.png";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  struct Case {
    const char* Name;
    std::string Path;
    const char* Says;
  };
  const std::vector<Case> cases{
      {"Proc", "/proc/a.png", "--plot: cannot write '/proc/a.png': "},
      {"Sys", "/sys/a.png", "--plot: cannot write '/sys/a.png': "},
      {"NameLongerThanTheFileSystemAllows", (folder_ / (std::string(most - 3, 'a') + ".png")).string(),
       "File name too long"},
      {"HundredThousandCharacterPath", folder_.string() + "/" + std::string(100'000, 'b') + ".png",
       "File name too long"},
      {"HundredThousandCharacterFolder", "/" + std::string(100'000, 'c') + "/x.png", "File name too long"},
      {"PipeWithoutReader", pipe.string(), "--plot: cannot write"},
      {"EscapesInTheName", "/proc/\x1b]0;x\a\x1b[31m.png", "cannot write '/proc/\\x1b]0;x\\x07\\x1b[31m.png': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto parsed = Parse({"sync", "--plot", c.Path});
    EXPECT_FALSE(parsed.Run);
    EXPECT_EQ(parsed.ExitStatus, 2);
    EXPECT_NE(parsed.Message.find(c.Says), std::string::npos) << parsed.Message.substr(0, 300);
    EXPECT_LT(parsed.Message.size(), 200U) << parsed.Message.substr(0, 300);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

// The runs and fits files are named in the settings, tried like the plot's
// and not made before the runs; --stop-if-longer takes whole seconds.
TEST_F(PlotFileTest, RunsAndFitsFilesAndTheTimeLimitAreTaken) {
  const auto runs = folder_ / "runs.jsonl";
  const auto fits = folder_ / "fits.csv";
  const auto parsed = Parse(
      {"sync", "-L", "2..4", "--runs-out", runs.string(), "--fits-out", fits.string(), "--stop-if-longer", "0x3c"});
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  EXPECT_EQ(parsed.Settings.RunsPath, runs.string());
  EXPECT_EQ(parsed.Settings.FitsPath, fits.string());
  EXPECT_EQ(parsed.Settings.StopIfLonger, 60.0);
  EXPECT_FALSE(std::filesystem::exists(runs));
  EXPECT_FALSE(std::filesystem::exists(fits));
  const auto plain = Parse({"sync"});
  EXPECT_TRUE(plain.Settings.RunsPath.empty());
  EXPECT_EQ(plain.Settings.StopIfLonger, 0.0);
}

TEST_F(PlotFileTest, ARequestThatRunsLeavesTheFilesAsTheyWere) {
  const auto made = folder_ / "new.png";
  const auto parsed = Parse({"sync", "--plot", made.string()});
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  EXPECT_FALSE(std::filesystem::exists(made));

  const auto kept = folder_ / "old.svg";
  std::ofstream(kept) << "the last plot";
  ASSERT_TRUE(Parse({"sync", "--plot", kept.string()}).Run);
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the last plot");

  // A link to a file yet to be made is left for the plot to make.
  const auto link = folder_ / "link.png";
  std::filesystem::create_symlink(folder_ / "target.png", link);
  EXPECT_TRUE(Parse({"sync", "--plot", link.string()}).Run);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "target.png"));

  // Nothing is tried for a request refused for another reason.
  EXPECT_FALSE(Parse({"sync", "--runs", "0", "--plot", made.string()}).Run);
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 2);
}

// The estimate counts what the request holds at its peak: threads up to the
// runs, each with its machines and attackers; the records a plot of one shape
// keeps; the rows a JSON document keeps to its end.
TEST(EstimateMemory, CountsThreadsAttackersRecordsAndRows) {
  LabSettings settings;
  settings.Ks = {1};
  settings.Ns = {46338};
  settings.Ls = {1};
  settings.Batch.Attack = FindAttack("simple");
  settings.Batch.Attackers = 1000;
  settings.Batch.Threads = 16;
  settings.Batch.Runs = 1000;
  const auto estimate = EstimateMemory(settings);
  // The weights and Sigma of A and B, and the input, as records and in the
  // fast form, and the 1000 packed eavesdroppers (one row of 46368 bytes, and
  // the fields and outputs of 8 units) on each thread, with what the
  // allocator adds to them.
  const std::uint64_t machines = (3 * 46338 + 2) * 4 + 3 * 46338;
  const std::uint64_t eavesdroppers = 1000 * (sizeof(tPackedTPM) + 46368 + 2 * 8 * 4);
  EXPECT_GE(estimate.Workspaces, 16 * (machines + eavesdroppers));
  EXPECT_LT(estimate.Workspaces, 16 * (machines + eavesdroppers) * 102 / 100);
  EXPECT_GE(estimate.Total, estimate.Workspaces + estimate.Records + estimate.Rows);

  // No more threads than runs; a plot of one shape keeps its records; JSON keeps every row.
  settings.Batch.Runs = 2;
  const auto two = EstimateMemory(settings);
  EXPECT_EQ(two.Workspaces, estimate.Workspaces / 8);
  settings.Batch.Runs = 1'000'000;
  settings.Batch.Threads = 1;
  const auto summarised = EstimateMemory(settings);
  settings.PlotPath = "x.png";
  const auto kept = EstimateMemory(settings);
  EXPECT_GE(kept.Records, summarised.Records + 1'000'000 * sizeof(RunRecord));
  settings.Format = OutputFormat::Json;
  settings.Ls = {1, 2, 3, 4};
  settings.PlotPath.clear();
  const auto json = EstimateMemory(settings);
  settings.Format = OutputFormat::Csv;
  EXPECT_GT(json.Rows, EstimateMemory(settings).Rows + 4 * 1000);
}

TEST(ByteText, ReadableSizes) {
  EXPECT_EQ(ByteText(999), "999 bytes");
  EXPECT_EQ(ByteText(1500), "1.5 kB");
  EXPECT_EQ(ByteText(2'975'000'000), "3.0 GB");
  EXPECT_EQ(ByteText(std::numeric_limits<std::uint64_t>::max()), "18.4 EB");
}

// The default thread count is the CPUs of the process's mask, not its cores;
// more threads than that run, with a warning.
TEST(ParseCommandLine, ThreadsFollowTheCpusOfTheMask) {
  const MachineResources bound{16, 2'000'000'000, 3};
  struct Case {
    std::vector<std::string> Args;
    std::int32_t Threads;
    const char* Warns; // empty: no warning
  };
  for (const Case& c :
       {Case{{"sync"}, 3, ""}, Case{{"sync", "--threads", "3"}, 3, ""}, Case{{"sync", "--threads", "1"}, 1, ""},
        Case{{"sync", "--threads", "8"}, 8, "--threads 8 asks for more threads than the 3 CPUs"},
        Case{{"sync", "--threads", "64"}, 64, "--threads 64 asks"}}) {
    SCOPED_TRACE(c.Args.back());
    const auto parsed = ParseCommandLine(c.Args, bound);
    ASSERT_TRUE(parsed.Run) << parsed.Message;
    EXPECT_EQ(parsed.Settings.Batch.Threads, c.Threads);
    EXPECT_EQ(parsed.Settings.Batch.Cpus, 3);
    EXPECT_EQ(parsed.Warning.empty(), *c.Warns == '\0');
    EXPECT_NE(parsed.Warning.find(c.Warns), std::string::npos) << parsed.Warning;
    EXPECT_EQ(parsed.Warning.find('\n'), std::string::npos);
  }
  // 4 per core stays the most.
  EXPECT_FALSE(ParseCommandLine({"sync", "--threads", "65"}, bound).Run);
}

// ThisMachine counts the CPUs of the calling thread's mask, which the
// threads it starts inherit.
TEST(ThisMachine, CountsTheCpusOfTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int first = [&] {
    int cpu = 0;
    while (!CPU_ISSET(cpu, &all)) {
      ++cpu;
    }
    return cpu;
  }();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const MachineResources pinned = ThisMachine();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned.Cpus, 1);
  EXPECT_EQ(ThisMachine().Cpus, CPU_COUNT(&all));
  EXPECT_GE(pinned.Cores, 1);
}

TEST(MostThreads, FourPerCoreUpTo1024) {
  EXPECT_EQ(MostThreads(1), 4);
  EXPECT_EQ(MostThreads(15), 60);
  EXPECT_EQ(MostThreads(256), 1024);
  EXPECT_EQ(MostThreads(1000), 1024);
}

} // namespace
} // namespace quorvan::lab

namespace quorvan::lab {
namespace {

// merge takes the figure's options as given, to read them once the merged
// grid is known, and refuses what needs no grid at once.
TEST(ParseCommandLine, MergeKeepsTheFigureOptionsForTheMergedGrid) {
  std::string path = (std::filesystem::temp_directory_path() / "quorvan-merge-options-XXXXXX").string();
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  const auto parsed =
      Parse({"merge", path, "--fit-l", "2..5", "--plateau", "0.4", "--plot", "fig.pdf", "--plot-size", "89x60mm"});
  EXPECT_TRUE(parsed.Run) << parsed.Message;
  EXPECT_EQ(parsed.MergeFiles, std::vector<std::string>{path});
  std::vector<std::pair<std::string_view, std::string>> figures;
  for (const auto& [option, value] : parsed.MergeFigures) {
    figures.emplace_back(option->Flag, std::get<std::string>(value));
  }
  const std::vector<std::pair<std::string_view, std::string>> kept{
      {"--plot-size", "89x60mm"}, {"--fit-l", "2..5"}, {"--plateau", "0.4"}};
  EXPECT_EQ(figures, kept);
  const auto badPlot = Parse({"merge", path, "--plot", "fig.gif"});
  EXPECT_EQ(badPlot.ExitStatus, 2);
  EXPECT_NE(badPlot.Message.find("--plot: the file name must end in .png, .svg or .pdf"), std::string::npos);
  // A file that is not there is named as merge opens it, after every option is checked.
  EXPECT_TRUE(Parse({"merge", path + ".gone"}).Run);
  std::filesystem::remove(path);
}

} // namespace
} // namespace quorvan::lab
