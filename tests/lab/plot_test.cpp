#include "plot.h"

#include "fresh_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "attack.h"
#include "options.h"
#include "plot_markers.h"

namespace quorvan::lab {
namespace {

// The steps chart's bars are 95% intervals of the mean: 1.96 standard errors
// either side, not one, cut off at a tenth of the mean below.
TEST(MeanStepsBar, NinetyFivePercentOfTheMeanAboveATenthOfIt) {
  struct Case {
    const char* Name;
    MeanPoint Point;
    double Low, High;
  };
  const std::vector<Case> cases{
      {"NinetyFivePercent", {3, 100, 10}, 80.4003601546, 119.5996398454},
      {"SmallError", {4, 2500, 0.5}, 2499.020018008, 2500.979981992},
      {"CutAtATenthOfTheMean", {5, 100, 60}, 10, 217.5978390724},
      {"NoSpread", {6, 40, 0}, 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Interval bar = MeanStepsBar(c.Point);
    EXPECT_NEAR(bar.Low, c.Low, 1e-9);
    EXPECT_NEAR(bar.High, c.High, 1e-9);
  }
}

// By default an axis is logarithmic over a decade or more of values above 0,
// and linear otherwise; a choice of linear or log holds whatever the values.
TEST(LogScale, AutoByTheDataRangeElseAsChosen) {
  struct Case {
    const char* Name;
    AxisScale Scale;
    double Low, High;
    bool Log;
  };
  const std::vector<Case> cases{
      {"SuccessFromFortyPercentToAll", AxisScale::Auto, 0.4, 1.0, false},
      {"AttackFromThirteenToFiftyPercent", AxisScale::Auto, 0.13, 0.5, false},
      {"StepsOverTwentySevenTimes", AxisScale::Auto, 40, 1100, true},
      {"ExactlyADecade", AxisScale::Auto, 0.05, 0.5, true},
      {"JustUnderADecade", AxisScale::Auto, 0.05, 0.4999, false},
      {"LFromOneToEight", AxisScale::Auto, 1, 8, false},
      {"LFromOneToSixteen", AxisScale::Auto, 1, 16, true},
      {"ZeroNeverOnALogAxis", AxisScale::Auto, 0, 0.5, false},
      {"LinearChosen", AxisScale::Linear, 40, 1100, false},
      {"LogChosen", AxisScale::Log, 0.4, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LogScale(c.Scale, c.Low, c.High), c.Log);
  }
}

// Sizes in millimetres or inches, each side from 20 to 1000 mm; anything
// else is refused with the reason.
TEST(ReadPlotSize, MillimetresOrInchesWithinTheirBounds) {
  struct Case {
    const char* Name;
    const char* Text;
    double Width, Height; // 0: refused
    const char* Says;
  };
  const std::vector<Case> cases{
      {"OneColumnInMillimetres", "89x60mm", 89, 60, ""},
      {"Inches", "3.5x2.4in", 88.9, 60.96, ""},
      {"WithAnExponent", "1e2x2e1mm", 100, 20, ""},
      {"SmallestSides", "20x20mm", 20, 20, ""},
      {"LargestSides", "1000x1000mm", 1000, 1000, ""},
      {"NoUnit", "89x60", 0, 0, "expected WIDTHxHEIGHT in mm or in"},
      {"Centimetres", "8.9x6cm", 0, 0, "expected WIDTHxHEIGHT"},
      {"NoHeight", "89mm", 0, 0, "expected WIDTHxHEIGHT"},
      {"NoWidth", "x60mm", 0, 0, "expected WIDTHxHEIGHT"},
      {"UnitTwice", "89x60mmmm", 0, 0, "expected WIDTHxHEIGHT"},
      {"Empty", "", 0, 0, "expected WIDTHxHEIGHT"},
      {"JustTooNarrow", "19.9x60mm", 0, 0, "from 20 to 1000 mm"},
      {"TooTallInInches", "3.5x40in", 0, 0, "from 20 to 1000 mm"},
      {"Negative", "-89x60mm", 0, 0, "from 20 to 1000 mm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto size = ReadPlotSize(c.Text);
    if (c.Width == 0) {
      ASSERT_FALSE(size);
      EXPECT_NE(size.error().find(c.Says), std::string::npos) << size.error();
      continue;
    }
    ASSERT_TRUE(size) << size.error();
    EXPECT_NEAR(size->WidthMm, c.Width, 1e-9);
    EXPECT_NEAR(size->HeightMm, c.Height, 1e-9);
  }
}

TEST(ReadPlotAxis, AllAxesOrEachOnce) {
  struct Case {
    const char* Name;
    const char* Text;
    AxisScale X, Y, AttackY;
    bool Refused;
  };
  constexpr auto Auto = AxisScale::Auto, Log = AxisScale::Log, Linear = AxisScale::Linear;
  const std::vector<Case> cases{
      {"Auto", "auto", Auto, Auto, Auto, false},
      {"AllLog", "log", Log, Log, Log, false},
      {"AllLinear", "linear", Linear, Linear, Linear, false},
      {"OnlyY", "y=log", Auto, Log, Log, false},
      {"EachAxis", "x=log,y=linear", Log, Linear, Linear, false},
      {"EachAxisTheOtherWayRound", "y=linear,x=log", Log, Linear, Linear, false},
      {"OnlyTheAttackChart", "attack=linear", Auto, Auto, Linear, false},
      {"OnlyTheStepsChart", "steps=log", Auto, Log, Auto, false},
      {"EachChart", "steps=log,attack=linear", Auto, Log, Linear, false},
      {"AChartOverY", "attack=linear,y=log", Auto, Log, Linear, false},
      {"AxisTwice", "x=log,x=linear", {}, {}, {}, true},
      {"ChartTwice", "attack=log,attack=linear", {}, {}, {}, true},
      {"UnknownAxis", "z=log", {}, {}, {}, true},
      {"UnknownChart", "histogram=log", {}, {}, {}, true},
      {"UnknownScale", "x=ln", {}, {}, {}, true},
      {"NoScale", "attack", {}, {}, {}, true},
      {"TrailingComma", "x=log,", {}, {}, {}, true},
      {"Empty", "", {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto choice = ReadPlotAxis(c.Text);
    ASSERT_EQ(!choice, c.Refused);
    if (!c.Refused) {
      EXPECT_EQ(choice->X, c.X);
      EXPECT_EQ(choice->Y, c.Y);
      EXPECT_EQ(choice->AttackY, c.AttackY);
    }
  }
}

TEST(ReadFitRange, ARangeOfAtLeastTwoValuesOfL) {
  struct Case {
    const char* Name;
    const char* Text;
    std::int32_t Low, High; // 0: refused
  };
  const std::vector<Case> cases{
      {"Range", "2..8", 2, 8},           {"Adjacent", "1..2", 1, 2},  {"Hexadecimal", "0x2..0x10", 2, 16},
      {"OneValue", "3", 0, 0},           {"Backwards", "5..2", 0, 0}, {"Equal", "3..3", 0, 0},
      {"FromZero", "0..4", 0, 0},        {"OpenEnded", "2..", 0, 0},  {"BeyondEveryShape", "1..1073741824", 0, 0},
      {"NotANumber", "two..four", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto range = ReadFitRange(c.Text);
    ASSERT_EQ(bool(range), c.Low != 0);
    if (range) {
      EXPECT_EQ(range->Low, c.Low);
      EXPECT_EQ(range->High, c.High);
    }
  }
}

// --fit-l and --plateau take a value for every series and NAME=VALUE for
// the exponential fall of one attack's series, each once; an attack the
// request does not run is refused.
TEST(SetMergeFigures, FitOptionsForEverySeriesAndByAttack) {
  using Of = FitOptions::OfAttack;
  const AttackType* majority = FindAttack("majority");
  const AttackType* genetic = FindAttack("genetic");
  struct Case {
    const char* Name;
    std::optional<std::string> FitL, Plateau;
    FitOptions Fit;   // as read
    const char* Says; // empty: read
  };
  const std::vector<Case> cases{
      {"Plateau", {}, "0.4", {1, MostShapeValue, 0.4}, ""},
      {"PlateauAndOneAttacks", {}, "0.4,majority=0.8", {1, MostShapeValue, 0.4, {Of{majority, 0, 0, 0.8}}}, ""},
      {"OnlyOneAttacks", {}, "genetic=0.9", {1, MostShapeValue, 0.5, {Of{genetic, 0, 0, 0.9}}}, ""},
      {"RangeAndOneAttacks", "2..8,genetic=4..8", {}, {2, 8, 0.5, {Of{genetic, 4, 8, 0}}}, ""},
      {"BothForOneAttack", "genetic=4..8", "genetic=0.9", {1, MostShapeValue, 0.5, {Of{genetic, 4, 8, 0.9}}}, ""},
      {"AnAttackNotRun", {}, "simple=0.8", {}, "--plateau: 'simple' is not an attack of the request"},
      {"NoSuchAttack", "nothing=2..4", {}, {}, "--fit-l: 'nothing' is not an attack of the request"},
      {"AttackTwice", {}, "majority=0.8,majority=0.9", {}, "'majority' is given twice"},
      {"EverySeriesTwice", {}, "0.4,0.5", {}, "the value for every series is given twice"},
      {"BadShare", {}, "majority=1.5", {}, "--plateau: expected a share above 0 and at most 1"},
      {"BadRange", "genetic=8..4", {}, {}, "--fit-l: a range a..b needs 1 <= a < b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LabSettings settings;
    settings.Ls = {1, 2, 3, 4};
    settings.Attacks = {FindAttack("geometric"), majority, genetic};
    std::vector<GivenOption> given;
    if (c.FitL) {
      given.emplace_back(FindOption("--fit-l", MergeCommand), *c.FitL);
    }
    if (c.Plateau) {
      given.emplace_back(FindOption("--plateau", MergeCommand), *c.Plateau);
    }
    const auto set = SetMergeFigures(given, settings);
    if (*c.Says == '\0') {
      EXPECT_TRUE(set) << set.error();
      EXPECT_EQ(settings.Fit, c.Fit);
    } else {
      ASSERT_FALSE(set);
      EXPECT_NE(set.error().find(c.Says), std::string::npos) << set.error();
    }
  }
}

// A row of K = 3 at N and L: mean steps 40 L^2 with a spread, and `broken`
// of its 1000 runs broken.
ShapeRow RowOf(std::int32_t N, std::int32_t L, std::int64_t broken) {
  ShapeRow row;
  row.Shape = {3, N, L};
  row.Summary.Runs = 1000;
  row.Summary.Successes = 1000;
  row.Summary.StepsMean = 40.0 * L * L * (1 + 0.01 * (L % 2)) * (N == 100 ? 1 : 1.2);
  row.Summary.StepsSd = row.Summary.StepsMean / 3;
  row.Summary.AttackSuccesses = broken;
  return row;
}

// Plots into a folder of its own and reads them back.
class PlotOutput : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = FreshFolder("quorvan-plot");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The file of a plot over L of the rows, fitted with the settings' options.
  std::string Plot(const std::string& name, const LabSettings& settings, const std::vector<ShapeRow>& rows) {
    const auto path = (folder_ / name).string();
    EXPECT_EQ(PlotOverL(path, settings, rows, FitOverL(rows, settings.Fit)).Error, "");
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path folder_;
};

// The texts of an SVG image's text elements.
std::vector<std::string> SvgTexts(const std::string& svg) {
  std::vector<std::string> texts;
  for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
    const auto from = svg.find('>', at) + 1;
    texts.push_back(svg.substr(from, svg.find("</text>", from) - from));
  }
  return texts;
}

// The SVG's text as a reader reads it: its text elements in order, joined,
// with non-breaking spaces read as spaces.
std::string Words(const std::vector<std::string>& texts) {
  const std::string space = "\u00a0";
  std::string words;
  for (const auto& text : texts) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      const bool noBreak = text.compare(at, space.size(), space) == 0;
      words += noBreak ? ' ' : text[at];
      at += noBreak ? space.size() - 1 : 0;
    }
  }
  return words;
}

bool HasText(const std::vector<std::string>& texts, const std::string& part) {
  return Words(texts).find(part) != std::string::npos;
}

// How many times the part is in the SVG's words.
std::ptrdiff_t Count(const std::vector<std::string>& texts, const std::string& part) {
  const std::string words = Words(texts);
  std::ptrdiff_t count = 0;
  for (auto at = words.find(part); at != std::string::npos; at = words.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// How many parts of the SVG are stroked in the colour at the fit line's
// width (1 pt, 4 units), solid or dashed (or only dashed): the fitted curve
// and its sample in the legend.
std::size_t FitStrokes(const std::string& svg, const std::string& colour, bool dashed = false) {
  const std::string stroke = "stroke=\"" + colour + "\" stroke-opacity=\"1\" ";
  std::size_t count = 0;
  for (auto at = svg.find(stroke); at != std::string::npos; at = svg.find(stroke, at + 1)) {
    const auto end = svg.find('>', at);
    const std::string attributes = svg.substr(at + stroke.size(), end - at - stroke.size());
    const bool dash = attributes.rfind("stroke-dasharray=", 0) == 0;
    const auto width = attributes.find("stroke-width=\"4\"");
    // The width follows the colour, after the dashes of a dashed line.
    count += width != std::string::npos && (dash ? width == attributes.find("stroke-width=") : width == 0) &&
             (dash || !dashed);
  }
  return count;
}

// A fit with a line has it drawn in its series' colour and its parameters in
// the legend; a fit that cannot be made and one through two values of L
// (0 degrees of freedom) draw no line, give no parameters and say why.
TEST_F(PlotOutput, ALineOnlyForAFitWithDegreesOfFreedomAndTheLegendSaysWhy) {
  struct Case {
    const char* Name;
    std::vector<std::int32_t> Ls;
    FitOptions Fit;
    bool Line;
    const char* Legend;
  };
  const std::vector<Case> cases{
      {"FourValuesOfL", {1, 2, 3, 4}, {}, true, "a = "},
      {"TwoValuesOfL", {1, 2}, {}, false, "no line, 0 dof (2 values of L)"},
      {"NarrowedToTwo", {1, 2, 3, 4}, {3, 4}, false, "no line, 0 dof (2 values of L)"},
      {"NarrowedToOne", {1, 2, 3, 4}, {4, 9}, false, "no fit, under two values of L in L = 4..9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LabSettings settings;
    settings.Ls = c.Ls;
    settings.Fit = c.Fit;
    std::vector<ShapeRow> rows;
    for (const auto L : c.Ls) {
      rows.push_back(RowOf(100, L, 0));
    }
    const std::string svg = Plot("steps.svg", settings, rows);
    const auto texts = SvgTexts(svg);
    EXPECT_TRUE(HasText(texts, c.Legend)) << Words(texts);
    EXPECT_EQ(HasText(texts, "a = "), c.Line) << "parameters only with a line";
    EXPECT_EQ(FitStrokes(svg, "#0072b2") > 0, c.Line);
    EXPECT_EQ(HasText(texts, "hollow: left out of the fit, outside L = "), c.Fit.LowL > 1);
  }
}

// The series of a request each have their colour, line style and marker,
// and the legend names what differs; the title what they share.
TEST_F(PlotOutput, SeveralSeriesToldApartByWhatDiffers) {
  LabSettings settings;
  settings.Ns = {100, 1000};
  settings.Ls = {1, 2, 3, 4};
  std::vector<ShapeRow> rows;
  for (const auto N : settings.Ns) {
    for (const auto L : settings.Ls) {
      rows.push_back(RowOf(N, L, 0));
    }
  }
  const std::string svg = Plot("steps.svg", settings, rows);
  const auto texts = SvgTexts(svg);
  EXPECT_TRUE(HasText(texts, "N=100: a = "));
  EXPECT_TRUE(HasText(texts, "N=1000: a = "));
  EXPECT_TRUE(HasText(texts, "K=3, rule hebbian, seed 1, 1000 runs per L, 95% intervals")) << Words(texts);
  EXPECT_GT(FitStrokes(svg, "#0072b2"), 0U);
  EXPECT_GT(FitStrokes(svg, "#d55e00"), 0U);
  // The second series' line is dashed, the first's solid.
  EXPECT_GT(FitStrokes(svg, "#d55e00", true), 0U);
  EXPECT_EQ(FitStrokes(svg, "#0072b2", true), 0U);
  EXPECT_EQ(SeriesNames(FitOverL(rows)), (std::vector<std::string>{"N=100", "N=1000"}));
}

// Series that differ only in their attack have the same runs of A and B: the
// steps chart draws them once, named by what else differs, while the attack
// chart keeps each attack.
TEST_F(PlotOutput, TheStepsOfSeriesThatDifferOnlyInTheAttackDrawnOnce) {
  LabSettings settings;
  settings.Ns = {100, 1000};
  settings.Ls = {1, 2, 3, 4};
  std::vector<ShapeRow> rows;
  for (const auto N : settings.Ns) {
    for (const char* attack : {"geometric", "majority"}) {
      for (const auto L : settings.Ls) {
        ShapeRow row = RowOf(N, L, attack[0] == 'g' ? 500 / L : 900 / L);
        row.Batch.Attack = FindAttack(attack);
        rows.push_back(row);
      }
    }
  }
  const auto texts = SvgTexts(Plot("attacks.svg", settings, rows));
  EXPECT_EQ(Count(texts, "N=100: a = "), 1);
  EXPECT_EQ(Count(texts, "N=1000: a = "), 1);
  EXPECT_EQ(Count(texts, "N=100, geometric: a = "), 0);
  for (const char* entry :
       {"N=100, geometric: y = ", "N=100, majority: y = ", "N=1000, geometric: y = ", "N=1000, majority: y = "}) {
    EXPECT_EQ(Count(texts, entry), 1) << entry;
  }
}

// The legend names a series by what differs among the series of the plot:
// K, N, the rule, H, the step limit, the attack and its attackers.
TEST(SeriesNames, OnlyWhatDiffers) {
  const auto series = [](std::int32_t K, std::int32_t N, BatchSettings batch = {}) {
    SeriesFit fit;
    fit.K = K;
    fit.N = N;
    fit.Batch = batch;
    return fit;
  };
  const auto with = [](const char* attack, std::int32_t attackers, double H = -1) {
    BatchSettings batch;
    batch.Attack = attack == nullptr ? nullptr : FindAttack(attack);
    batch.Attackers = attackers;
    batch.Queries = H >= 0;
    batch.QueryField = H < 0 ? 0 : H;
    return batch;
  };
  BatchSettings antiHebbian;
  antiHebbian.Rule = tLearningRule::AntiHebbian;
  struct Case {
    const char* Name;
    std::vector<SeriesFit> Series;
    std::vector<std::string> Names;
  };
  const std::vector<Case> cases{
      {"One", {series(3, 100)}, {""}},
      {"OverK", {series(3, 100), series(4, 100)}, {"K=3", "K=4"}},
      {"OverKAndN", {series(3, 100), series(3, 1000), series(4, 100)}, {"K=3 N=100", "K=3 N=1000", "K=4 N=100"}},
      {"OverTheRule", {series(3, 100), series(3, 100, antiHebbian)}, {"rule hebbian", "rule anti-hebbian"}},
      {"OverAttacks",
       {series(3, 100, with("geometric", 1)), series(3, 100, with("majority", 1)), series(3, 100, with(nullptr, 1))},
       {"geometric", "majority", "no attack"}},
      {"OverAttackers",
       {series(3, 100, with("majority", 10)), series(3, 100, with("majority", 100))},
       {"M=10", "M=100"}},
      {"OverH",
       {series(3, 100, with("geometric", 1)), series(3, 100, with("geometric", 1, 1.25))},
       {"random inputs", "H=1.25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SeriesNames(c.Series), c.Names);
  }
}

// An attack's chart: the plateau cut at --plateau, stated in the legend, with
// the cells above it hollow.
TEST_F(PlotOutput, TheAttackChartNamesThePlateauCut) {
  LabSettings settings;
  settings.Ls = {1, 2, 3, 4};
  settings.Batch.Attack = FindAttack("geometric");
  settings.Fit.Plateau = 0.3;
  std::vector<ShapeRow> rows{RowOf(100, 1, 450), RowOf(100, 2, 301), RowOf(100, 3, 200), RowOf(100, 4, 120),
                             RowOf(100, 5, 70)};
  for (auto& row : rows) {
    row.Batch = settings.Batch;
  }
  const auto texts = SvgTexts(Plot("attack.svg", settings, rows));
  EXPECT_TRUE(HasText(texts, "y = "));
  EXPECT_TRUE(HasText(texts, "hollow: left out of the fit, over 30% broken"));
  EXPECT_TRUE(HasText(texts, "Runs broken by 1 geometric attacker, fitted e\u2212y(L\u2212L0)")) << Words(texts);
}

// A PDF's page is the plot's size to the nearest point, with its charts as
// lines and text (without a height, 50 mm for the chart and its legend
// under it); a PNG its size at the dots per inch asked for.
TEST_F(PlotOutput, PdfPageAndPngPixelsOfThePlotSize) {
  struct Case {
    const char* Name;
    const char* File;
    PlotOptions Options;
    std::pair<int, int> Size; // points of the PDF's page or pixels of the PNG
  };
  const auto options = [](double width, double height, std::int32_t dpi) {
    PlotOptions plot;
    plot.WidthMm = width;
    plot.HeightMm = height;
    plot.Dpi = dpi;
    return plot;
  };
  const std::vector<Case> cases{
      {"OneColumnPdf", "column.pdf", options(89, 60, 300), {252, 170}},   // 252.28 x 170.08 points
      {"DefaultHeightPdf", "default.pdf", options(88, 0, 300), {249, 0}}, // 50 mm a chart and its legend
      {"InchesPdf", "inches.pdf", options(3.5 * 25.4, 2.4 * 25.4, 300), {252, 173}},
      {"PngAtOneHundredDpi", "small.png", options(3.5 * 25.4, 2.4 * 25.4, 100), {350, 240}},
      {"PngAtSixHundredDpi", "fine.png", options(89, 60, 600), {2100, 1417}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LabSettings settings;
    settings.Ls = {1, 2, 3};
    settings.Plot = c.Options;
    const std::string bytes = Plot(c.File, settings, {RowOf(100, 1, 0), RowOf(100, 2, 0), RowOf(100, 3, 0)});
    if (PlotFormatOf(c.File) == PlotFormat::Pdf) {
      EXPECT_EQ(bytes.rfind("%PDF-", 0), 0U);
      const auto box = bytes.find("/MediaBox [0 0 ");
      ASSERT_NE(box, std::string::npos);
      std::istringstream sides(bytes.substr(box + 15, 40));
      double width = 0, height = 0;
      sides >> width >> height;
      EXPECT_DOUBLE_EQ(width, c.Size.first);
      if (c.Size.second > 0) {
        EXPECT_DOUBLE_EQ(height, c.Size.second);
      } else {
        // The chart's 50 mm with its title, 142 points, and under it one
        // line of legend and the caption's one or two lines.
        EXPECT_GT(height, 142 + 2 * 8);
        EXPECT_LT(height, 142 + 5 * 8);
      }
      EXPECT_NE(bytes.find("/FontName /"), std::string::npos) << "the font is embedded";
      continue;
    }
    ASSERT_GT(bytes.size(), 24U);
    const auto word = [&](std::size_t at) {
      return int(static_cast<unsigned char>(bytes[at])) << 24 | int(static_cast<unsigned char>(bytes[at + 1])) << 16 |
             int(static_cast<unsigned char>(bytes[at + 2])) << 8 | int(static_cast<unsigned char>(bytes[at + 3]));
    };
    EXPECT_EQ(std::make_pair(word(16), word(20)), c.Size);
  }
}

// Every L has its label while the labels stand apart at the column's
// width; of many L, or at the top of a log axis, some go unlabelled.
TEST_F(PlotOutput, EveryLLabelledWhileTheLabelsStandApart) {
  struct Case {
    const char* Name;
    std::int32_t HighL;
    AxisScale X;
    bool Every;
  };
  const std::vector<Case> cases{
      {"SixOnALinearAxis", 6, AxisScale::Auto, true},
      {"TwelveOnALinearAxis", 12, AxisScale::Linear, true},
      {"FortyOnALinearAxis", 40, AxisScale::Linear, false},
      {"SixteenOnALogAxis", 16, AxisScale::Auto, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LabSettings settings;
    settings.Plot.X = c.X;
    std::vector<ShapeRow> rows;
    for (std::int32_t L = 1; L <= c.HighL; ++L) {
      settings.Ls.push_back(L);
      rows.push_back(RowOf(100, L, 0));
    }
    const auto texts = SvgTexts(Plot("labels.svg", settings, rows));
    std::size_t labelled = 0;
    for (std::int32_t L = 1; L <= c.HighL; ++L) {
      labelled += std::count(texts.begin(), texts.end(), std::to_string(L)) > 0;
    }
    EXPECT_EQ(labelled == static_cast<std::size_t>(c.HighL), c.Every) << labelled;
    EXPECT_GT(labelled, 3U);
  }
}

// An SVG has its physical size in millimetres, to the nearest point, and its
// text in a named face at the font size asked for.
TEST_F(PlotOutput, SvgInMillimetresWithANamedFontAtItsSize) {
  LabSettings settings;
  settings.Ls = {1, 2, 3};
  settings.Plot.WidthMm = 89;
  settings.Plot.HeightMm = 60;
  settings.Plot.FontPt = 7;
  const std::string svg = Plot("size.svg", settings, {RowOf(100, 1, 0), RowOf(100, 2, 0), RowOf(100, 3, 0)});
  // 252 x 170 points; 4 units a point.
  EXPECT_NE(svg.find("<svg width=\"88.9mm\" height=\"59.9722mm\""), std::string::npos) << svg.substr(0, 200);
  EXPECT_NE(svg.find("viewBox=\"0 0 1008 680\""), std::string::npos);
  EXPECT_NE(svg.find("font-family=\"Liberation Sans\" font-size=\"28\""), std::string::npos);
}

// The rows of a study of three attacks, each with random inputs and with an
// automatic H, over L = 1..8: six series, as the queries study has.
std::vector<ShapeRow> StudyRows() {
  std::vector<ShapeRow> rows;
  for (const char* attack : {"geometric", "majority", "genetic"}) {
    for (const bool queries : {false, true}) {
      for (std::int32_t L = 1; L <= 8; ++L) {
        ShapeRow row = RowOf(1000, L, (attack[1] == 'e' ? 500 : 900) / (queries ? L * L : L));
        row.Batch.Attack = FindAttack(attack);
        row.Batch.Attackers = attack[1] == 'e' ? 1 : 100;
        row.Batch.Queries = queries;
        row.Batch.QueryFrom = QueryPick::Auto;
        row.Batch.QueryField = queries ? 0.4 * L : 0.0;
        rows.push_back(row);
      }
    }
  }
  return rows;
}

// The height in mm that a refusal names as the smallest at its width.
int NamedHeight(const std::string& refusal) {
  const auto at = refusal.rfind('x');
  return at == std::string::npos ? 0 : std::atoi(refusal.c_str() + at + 1);
}

// A size that cannot hold the figure's text is refused, naming the smallest
// height that can at that width: drawn at that height, refused a millimetre
// lower. A wide figure takes its legends beside the charts, and a width
// narrower than a legend's widest value is refused as too narrow.
TEST_F(PlotOutput, ASizeTooSmallForTheTextIsRefusedNamingTheSmallestThatHoldsIt) {
  struct Case {
    const char* Name;
    double Width, Height;
    const char* Says; // empty: drawn
  };
  const std::vector<Case> cases{
      {"OneColumnAtSixty", 88, 60, "is too small for the figure's text at 8 pt: the smallest that holds it"},
      {"OneColumnAtNinety", 88, 90, "is too small for the figure's text at 8 pt"},
      {"OneColumnAtAHundredAndTen", 88, 110, ""},
      {"OneColumnTall", 88, 300, ""},
      {"TwoColumnsLegendBeside", 180, 120, ""},
      {"Narrow", 30, 300, "is too narrow for the figure's text at 8 pt: it needs a width of"},
  };
  const auto rows = StudyRows();
  const auto fits = FitOverL(rows);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LabSettings settings;
    settings.Plot.WidthMm = c.Width;
    settings.Plot.HeightMm = c.Height;
    const auto path = (folder_ / "study.svg").string();
    const PlotWritten written = PlotOverL(path, settings, rows, fits);
    EXPECT_EQ(written.Refused, *c.Says != '\0');
    EXPECT_NE(written.Error.find(c.Says), std::string::npos) << written.Error;
    EXPECT_EQ(PlotOverLRefusal(settings, rows, fits), written.Error);
    if (!written.Refused || written.Error.find("too small") == std::string::npos) {
      continue;
    }
    const int smallest = NamedHeight(written.Error);
    EXPECT_GT(smallest, c.Height);
    settings.Plot.HeightMm = smallest;
    EXPECT_EQ(PlotOverL(path, settings, rows, fits).Error, "");
    settings.Plot.HeightMm = smallest - 1;
    EXPECT_TRUE(PlotOverL(path, settings, rows, fits).Refused);
  }
}

// Without a height, the six series of a study grow to one column at most
// (110 mm), or where their text needs more, to the least height that
// holds it with the caption: the plots shrink alike, the caption stays, and
// only the lowest chart titles the L axis that both stand over.
TEST_F(PlotOutput, ASixSeriesStudyWithoutAHeightFitsAColumn) {
  constexpr double ColumnMostMm = 110.0; // the tallest figure a journal's column takes
  LabSettings settings;
  settings.Ls = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto rows = StudyRows();
  const auto heightOf = [](const std::string& svg) {
    const auto at = svg.find("height=\"");
    return at == std::string::npos ? 0.0 : std::atof(svg.c_str() + at + 8);
  };
  const std::string svg = Plot("study.svg", settings, rows);
  const auto texts = SvgTexts(svg);
  EXPECT_TRUE(HasText(texts, "95% intervals")) << Words(texts);
  // Each chart's text in order: its title, its L axis' title where it has
  // one, its value axis' title.
  EXPECT_TRUE(HasText(texts, "fitted a\u00b7Lbmean steps")) << Words(texts);
  EXPECT_TRUE(HasText(texts, "L\u2212L0)Lshare broken")) << Words(texts);
  // The least height that holds the charts' text, without the caption.
  settings.Plot.HeightMm = 60;
  const int least = NamedHeight(PlotOverLRefusal(settings, rows, FitOverL(rows)));
  ASSERT_GT(least, 60);
  EXPECT_LE(heightOf(svg), std::max(ColumnMostMm, least + 8.0) + 0.5) << svg.substr(0, 120);
  EXPECT_GE(heightOf(svg), std::min(ColumnMostMm, double(least)) - 0.5);
  // A figure of one chart keeps its L axis' title.
  settings.Plot.HeightMm = 0;
  settings.Ls = {1, 2, 3};
  const auto steps = Plot("steps.svg", settings, {RowOf(100, 1, 0), RowOf(100, 2, 0), RowOf(100, 3, 0)});
  EXPECT_TRUE(HasText(SvgTexts(steps), "fitted a\u00b7LbLmean steps")) << Words(SvgTexts(steps));
}

// A request whose size cannot hold its plot's text is refused before its
// runs; one whose size can is not.
TEST(PlotRequestRefusal, BeforeTheRunsBySize) {
  struct Case {
    const char* Name;
    double Height;
    bool Refused;
  };
  for (const auto& c : std::vector<Case>{{"Low", 40, true}, {"Tall", 200, false}, {"Growing", 0, false}}) {
    SCOPED_TRACE(c.Name);
    LabSettings settings;
    settings.Ks = {3};
    settings.Ns = {100};
    settings.Ls = {1, 2, 3, 4};
    settings.Attacks = {FindAttack("geometric"), FindAttack("majority")};
    settings.PlotPath = "request.png";
    settings.Plot.HeightMm = c.Height;
    EXPECT_EQ(!PlotRequestRefusal(settings).empty(), c.Refused) << PlotRequestRefusal(settings);
  }
}

// No value of the legend is broken across lines: each text run holding a
// plus-minus sign holds the digits on both sides of it.
TEST_F(PlotOutput, NoValueBrokenAcrossLines) {
  for (const double width : {88.0, 60.0}) {
    SCOPED_TRACE(width);
    LabSettings settings;
    settings.Plot.WidthMm = width;
    const auto rows = StudyRows();
    const auto path = (folder_ / "values.svg").string();
    ASSERT_EQ(PlotOverL(path, settings, rows, FitOverL(rows)).Error, "");
    std::ifstream file(path);
    const auto texts = SvgTexts({std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    std::size_t values = 0;
    for (const auto& text : texts) {
      for (auto at = text.find("\u00b1"); at != std::string::npos; at = text.find("\u00b1", at + 1), ++values) {
        // A digit and a no-break space before the sign, and after it.
        ASSERT_GE(at, 3U) << text;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[at - 3]))) << text;
        EXPECT_EQ(text.compare(at - 2, 2, "\u00a0"), 0) << text;
        ASSERT_GT(text.size(), at + 4) << text;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[at + 4]))) << text;
      }
    }
    EXPECT_GT(values, 10U);
  }
}

// Up to the most series a plot tells apart, each has a colour and a marker
// of its own, and the markers' outlines all differ.
TEST(SeriesLooks, EachSeriesItsOwnColourAndMarker) {
  using plotting::LookOf, plotting::MarkerPath;
  for (std::size_t i = 0; i < MostPlotSeries; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      SCOPED_TRACE(std::to_string(j) + " and " + std::to_string(i));
      EXPECT_NE(LookOf(i).Colour, LookOf(j).Colour);
      EXPECT_NE(LookOf(i).Marker, LookOf(j).Marker);
      EXPECT_NE(MarkerPath(LookOf(i).Marker, {0, 0}, 10), MarkerPath(LookOf(j).Marker, {0, 0}, 10));
    }
  }
}

// The same request gives the same PDF: no creation date, or the date that
// SOURCE_DATE_EPOCH gives.
TEST_F(PlotOutput, PdfWithoutACreationDateOrAtSourceDateEpoch) {
  struct Case {
    const char* Name;
    const char* Epoch; // null: unset
    const char* Date;  // null: none written
  };
  const std::vector<Case> cases{
      {"Unset", nullptr, nullptr},
      {"Epoch", "0", "/CreationDate (D:19700101000000Z)"},
      {"ADay", "1700000000", "/CreationDate (D:20231114221320Z)"},
      {"NotANumber", "yesterday", nullptr},
  };
  LabSettings settings;
  settings.Ls = {1, 2, 3};
  const std::vector<ShapeRow> rows{RowOf(100, 1, 0), RowOf(100, 2, 0), RowOf(100, 3, 0)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Epoch == nullptr) {
      unsetenv("SOURCE_DATE_EPOCH");
    } else {
      setenv("SOURCE_DATE_EPOCH", c.Epoch, 1);
    }
    const std::string pdf = Plot("same.pdf", settings, rows);
    EXPECT_EQ(pdf.find("/CreationDate") != std::string::npos, c.Date != nullptr);
    if (c.Date != nullptr) {
      EXPECT_NE(pdf.find(c.Date), std::string::npos);
    }
    EXPECT_EQ(Plot("again.pdf", settings, rows), pdf);
  }
  unsetenv("SOURCE_DATE_EPOCH");
}

// Each chart's value axis is as --plot-axis chooses for it, else by its
// own values: a share broken from 0.2 to 0.9 is linear by default.
TEST_F(PlotOutput, EachChartsValueAxisAsChosen) {
  struct Case {
    const char* Name;
    AxisScale Steps, Attack;
    bool LinearShares, LogSteps;
  };
  const std::vector<Case> cases{
      {"ByTheData", AxisScale::Auto, AxisScale::Auto, true, true},
      {"AttackLog", AxisScale::Auto, AxisScale::Log, false, true},
      {"StepsLinear", AxisScale::Linear, AxisScale::Auto, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LabSettings settings;
    settings.Ls = {1, 2, 3, 4, 5, 6};
    settings.Plot.Y = c.Steps;
    settings.Plot.AttackY = c.Attack;
    std::vector<ShapeRow> rows;
    for (std::int32_t L = 1; L <= 6; ++L) {
      rows.push_back(RowOf(100, L, 900 - 130 * L));
      rows.back().Batch.Attack = FindAttack("geometric");
    }
    const auto texts = SvgTexts(Plot("axes.svg", settings, rows));
    const auto label = [&texts](const char* text) { return std::count(texts.begin(), texts.end(), text) > 0; };
    EXPECT_EQ(label("0.6"), c.LinearShares);
    EXPECT_EQ(label("50"), c.LogSteps); // 1, 2 and 5 times powers of ten on a log axis
  }
}

// The options given for an attack choose the cells of its series'
// exponential fall only; the steps, which do not depend on the attack, and
// the other attacks' series take the options' own.
TEST(FitOverL, OptionsByAttackForThatAttacksFallOnly) {
  const AttackType* majority = FindAttack("majority");
  FitOptions options;
  options.ByAttack = {{majority, 2, 4, 0.3}};
  EXPECT_EQ(FitOptionsOf(options, majority), (FitOptions{2, 4, 0.3}));
  EXPECT_EQ(FitOptionsOf(options, FindAttack("geometric")), FitOptions{});
  std::vector<ShapeRow> rows;
  for (const AttackType* attack : {FindAttack("geometric"), majority}) {
    for (std::int32_t L = 1; L <= 5; ++L) {
      rows.push_back(RowOf(100, L, 400 / L));
      rows.back().Batch.Attack = attack;
    }
  }
  const auto fits = FitOverL(rows, options);
  ASSERT_EQ(fits.size(), 2U);
  EXPECT_EQ(fits[0].Steps.Quality.Points, 5);
  EXPECT_EQ(fits[1].Steps.Quality.Points, 5);
  EXPECT_EQ(fits[0].Broken.Quality.Points, 5);
  EXPECT_EQ(fits[1].Broken.Quality.Points, 3); // L = 2..4 of 1..5, all below 30% broken
}

} // namespace
} // namespace quorvan::lab
