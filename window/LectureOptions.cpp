#include "LectureOptions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include "LectureExport.h"
#include "LecturePresets.h"
#include "attack.h"
#include "message_text.h"
#include "settings.h"
#include "value_readers.h"

namespace {

using quorvan::lab::Expected;
using quorvan::lab::Quoted;
using quorvan::lab::Refuse;

// The lecture window's options that take a value, and its flags.
constexpr std::array<std::string_view, 13> ValuedOptions{"-K",          "-N",      "-L",        "--seed",  "--attack",
                                                         "--attackers", "--rule",  "--queries", "--speed", "--zoom",
                                                         "--preset",    "--steps", "--export"};
constexpr std::array<std::string_view, 4> Flags{"--lecture", "--run", "--paused", "--full-screen"};

template <class Names> bool Among(std::string_view option, const Names& names) {
  return std::find(names.begin(), names.end(), option) != names.end();
}

// The index of word among names, or the lab's refusal of a word it does not know.
template <class Names> Expected<std::size_t> ReadName(std::string_view word, const Names& names) {
  const std::vector<std::string> words(names.begin(), names.end());
  const auto found = std::find(words.begin(), words.end(), word);
  if (found == words.end()) {
    return Refuse("expected " + quorvan::lab::Choices(words) + ", got " + Quoted(word) +
                  quorvan::lab::DidYouMean(word, words));
  }
  return static_cast<std::size_t>(found - words.begin());
}

// One of K, N and L, read as the lab reads a shape's values, but one value
// within the window's limit, since the window draws one shape.
Expected<void> ReadShapeValue(std::string_view text, const ShapeLimit& limit, std::int32_t& value) {
  auto values = quorvan::lab::ReadValueList(text, limit.Most, limit.Why);
  if (!values) {
    return values.refusal();
  }
  if (values->size() != 1) {
    return Refuse("the lecture window shows one shape, got " + Quoted(text));
  }
  value = values->front();
  return {};
}

// Reads a whole number in [least, most] into value, as the lab reads one.
template <class Number> Expected<void> ReadInto(std::string_view text, Number least, Number most, Number& value) {
  auto number = quorvan::lab::ReadNumber<Number>(text, least, most);
  if (!number) {
    return number.refusal();
  }
  value = *number;
  return {};
}

// The names --attack takes: the lab's attacks, then none.
std::vector<std::string> AttackNames() {
  std::vector<std::string> names;
  for (const quorvan::lab::AttackType* type : quorvan::lab::AttackTypes()) {
    names.emplace_back(type->Name);
  }
  names.emplace_back("none");
  return names;
}

// The names --preset takes: the presets', then list.
std::vector<std::string> PresetNames() {
  std::vector<std::string> names;
  for (const LecturePreset& preset : LecturePresets()) {
    names.emplace_back(preset.Name);
  }
  names.emplace_back("list");
  return names;
}

// Reads the value of one of the lecture window's valued options into line.
Expected<void> ReadValue(const std::string& option, const std::string& value, CommandLine& line) {
  LectureSettings& settings = line.Settings;
  if (option == "-K" || option == "-N" || option == "-L") {
    const auto& [limit, field] = option == "-K"   ? std::pair{LectureMostK, &settings.K}
                                 : option == "-N" ? std::pair{LectureMostN, &settings.N}
                                                  : std::pair{LectureMostL, &settings.L};
    return ReadShapeValue(value, limit, *field);
  }
  if (option == "--seed") {
    return ReadInto<std::uint64_t>(value, 0, UINT64_MAX, settings.Seed);
  }
  if (option == "--attackers") {
    return ReadInto<std::int32_t>(value, 1, quorvan::lab::MostAttackers, settings.Attackers);
  }
  if (option == "--steps") {
    return ReadInto<std::int64_t>(value, 0, MostSteps, line.Steps);
  }
  if (option == "--speed") {
    std::int32_t speed = 0;
    auto read = ReadInto<std::int32_t>(value, 0, MostSpeed, speed);
    line.Speed = speed;
    return read;
  }
  if (option == "--zoom") {
    std::int32_t percent = 100;
    auto read = ReadInto<std::int32_t>(value, LeastZoom, MostZoom, percent);
    line.Zoom = percent / 100.0;
    return read;
  }
  if (option == "--export") {
    line.Export = value;
    if (ExportFormatOf(value) == ExportFormat::None) {
      return Refuse("expected a file name ending in .png, .svg or .pdf, got " + Quoted(value));
    }
    return {};
  }
  if (option == "--preset") {
    // Applied before the other options, which it may not contradict.
    auto read = ReadName(value, PresetNames());
    return read ? Expected<void>() : read.refusal();
  }
  if (option == "--queries") {
    settings.Queries = value != "none";
    settings.QueryField = 0;
    if (!settings.Queries) {
      return {};
    }
    auto field = quorvan::lab::ReadQueryField(value);
    if (!field) {
      // The lab's "expected a number ...", with the window's other choice.
      constexpr std::string_view Expected = "expected ";
      const std::string& why = field.error();
      return Refuse(why.starts_with(Expected) ? "expected none or " + why.substr(Expected.size()) : why);
    }
    settings.QueryField = *field;
    return {};
  }
  if (option == "--rule") {
    auto read = ReadName(value, quorvan::lab::NamesOf(quorvan::lab::RuleNames));
    if (!read) {
      return read.refusal();
    }
    settings.Rule = quorvan::lab::RuleNames[*read].Value;
    return {};
  }
  auto read = ReadName(value, AttackNames());
  if (!read) {
    return read.refusal();
  }
  settings.Attack = value == "none" ? nullptr : quorvan::lab::FindAttack(value);
  return {};
}

// The preset named by --preset, if any, as the base the other options change.
void ApplyPreset(const std::vector<std::string>& arguments, CommandLine& line) {
  for (std::size_t a = 1; a + 1 < arguments.size(); ++a) {
    if (arguments[a] == "--preset") {
      if (arguments[a + 1] == "list") {
        line.What = CommandLine::Action::PresetList;
      } else if (const LecturePreset* preset = FindPreset(arguments[a + 1])) {
        line.Settings = preset->Settings;
      }
      return;
    }
  }
}

// The refusals of options that contradict each other or need another; the
// attackers need an attack, given or from the preset.
std::string Contradiction(const std::set<std::string>& given, const LectureSettings& settings) {
  const auto has = [&given](const char* option) { return given.count(option) != 0; };
  if (has("--run") && has("--paused")) {
    return "quorvan: --run and --paused contradict each other: give one";
  }
  if (has("--attackers") && settings.Attack == nullptr) {
    return "quorvan: --attackers needs --attack";
  }
  for (const char* option : {"--steps", "--export"}) {
    if (has(option) && !has("--paused")) {
      return std::string("quorvan: ") + option + " needs --paused";
    }
  }
  if (const std::string problem = quorvan::lab::ShapeProblem({settings.K, settings.N, settings.L}); !problem.empty()) {
    return "quorvan: " + problem;
  }
  return {};
}

// Every option of the program, for a suggestion when one is misspelt.
std::vector<std::string> OptionNames() {
  std::vector<std::string> names{"--help", "--version"};
  names.insert(names.end(), Flags.begin(), Flags.end());
  names.insert(names.end(), ValuedOptions.begin(), ValuedOptions.end());
  return names;
}

} // namespace

std::string Printable(const std::string& argument) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += Hex[byte >> 4];
      text += Hex[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool lecture = false;
  std::string lectureOption; // the first option that needs --lecture
  std::set<std::string> given;
  const auto fail = [&line](const std::string& error) {
    line.What = CommandLine::Action::Error;
    line.Error = error;
    return line;
  };
  ApplyPreset(arguments, line);
  const bool listPresets = line.What == CommandLine::Action::PresetList;
  for (std::size_t a = 1; a < arguments.size(); ++a) {
    const std::string& option = arguments[a];
    if (option == "--help" || option == "-h") {
      line.What = CommandLine::Action::Help;
      return line;
    }
    if (option == "--version") {
      line.What = CommandLine::Action::Version;
      return line;
    }
    const bool flag = Among(option, Flags);
    if (!flag && !Among(option, ValuedOptions)) {
      if (option.rfind("--", 0) == 0 || option.rfind('-', 0) != 0) {
        return fail("quorvan: unknown argument " + Printable(option) +
                    quorvan::lab::OneLine(quorvan::lab::DidYouMean(option, OptionNames())) + " (see quorvan --help)");
      }
      // One of the toolkit's own, with the value that may follow it.
      if (a + 1 < arguments.size() && arguments[a + 1].rfind('-', 0) != 0) {
        ++a;
      }
      continue;
    }
    if (!given.insert(option).second) {
      return fail("quorvan: " + option + " is given twice");
    }
    if (option == "--lecture") {
      lecture = true;
      continue;
    }
    lectureOption = lectureOption.empty() ? option : lectureOption;
    if (flag) {
      (option == "--run" ? line.Run : option == "--paused" ? line.Paused : line.FullScreen) = true;
      continue;
    }
    if (a + 1 >= arguments.size()) {
      return fail("quorvan: " + option + " needs a value");
    }
    const std::string& value = arguments[++a];
    if (auto read = ReadValue(option, value, line); !read) {
      return fail(quorvan::lab::OneLine("quorvan: " + option + ": " + read.error()));
    }
  }
  if (listPresets) {
    line.What = CommandLine::Action::PresetList;
    return line;
  }
  if (!lecture && !lectureOption.empty()) {
    return fail("quorvan: " + lectureOption + " needs --lecture");
  }
  if (const std::string refusal = Contradiction(given, line.Settings); !refusal.empty()) {
    return fail(refusal);
  }
  line.What = lecture ? CommandLine::Action::Lecture : CommandLine::Action::Window;
  return line;
}

std::string HelpText() {
  std::string attacks;
  for (const quorvan::lab::AttackType* type : quorvan::lab::AttackTypes()) {
    attacks += attacks.empty() ? "" : ", ";
    attacks += type->Name;
  }
  return "Usage: quorvan [--lecture [OPTIONS]]\n"
         "Shows neural key exchange: two tree parity machines learn from common inputs\n"
         "until their weights are equal.\n"
         "\n"
         "Without arguments, the window with K, N, L, SYNC, both weight grids, the\n"
         "difference chart and the key.\n"
         "\n"
         "  --lecture          the lecture window: a run at a pace a class can follow,\n"
         "                     from one step a second to full speed, with pause and\n"
         "                     single steps back and forth; the common input, each\n"
         "                     machine's weights before and after the step with each\n"
         "                     hidden unit's local field and output, both machines'\n"
         "                     outputs, an eavesdropper if asked, a chart of every\n"
         "                     step, and a zoom for a projector\n"
         "  -h, --help         print this help and exit\n"
         "  --version          print the version and exit\n"
         "\n"
         "Options of the lecture window (each needs --lecture, each at most once):\n"
         "  --preset NAME      a prepared lesson, which the options below may change;\n"
         "                     --preset list prints their names\n"
         "  -K NUMBER          hidden units, 1 to " +
         std::to_string(LectureMostK.Most) +
         " (default 3); the lab takes more, but\n"
         "                     the window draws each unit as a row of its grids\n"
         "  -N NUMBER          inputs per hidden unit, 1 to " +
         std::to_string(LectureMostN.Most) +
         " (default 4); the window\n"
         "                     draws each input as a cell that holds its number\n"
         "  -L NUMBER          weight bound, 1 to " +
         std::to_string(LectureMostL.Most) +
         " (default 3); a cell holds a weight\n"
         "                     of at most " +
         std::to_string(LectureMostL.Most) +
         "\n"
         "  --seed NUMBER      0 to 2^64-1, in decimal or after 0x in hexadecimal\n"
         "                     (default 1); the run with seed S is run 0 of\n"
         "                     quorvan-lab sync --seed S, the one that\n"
         "                     quorvan-lab sync --seed S --first 0 --runs 1 reports\n"
         "  --rule NAME        learning rule of A, B and the eavesdropper (default\n"
         "                     hebbian): " +
         quorvan::lab::Choices(quorvan::lab::NamesOf(quorvan::lab::RuleNames)) +
         "\n"
         "  --queries H        inputs as queries, as quorvan-lab sync --queries H makes\n"
         "                     them: A's on odd steps, B's on even ones, each unit's\n"
         "                     field near +-H*sqrt(N); H from 0 to " +
         std::to_string(static_cast<std::int64_t>(quorvan::lab::MostQueryField)) +
         ", or none\n"
         "                     for random inputs (default none)\n"
         "  --attack KIND      an eavesdropper, as quorvan-lab sync --attack describes\n"
         "                     it: none (default), " +
         attacks +
         "\n"
         "  --attackers NUMBER the eavesdropper's networks, 1 to " +
         std::to_string(quorvan::lab::MostAttackers) +
         " as in the lab\n"
         "                     (default 1; the window shows the one nearest A);\n"
         "                     needs --attack\n"
         "  --speed NUMBER     steps a second, 1 to " +
         std::to_string(MostSpeed) +
         ", or 0 for full speed (default 5)\n"
         "  --zoom PERCENT     size of the lesson, " +
         std::to_string(LeastZoom) + " to " + std::to_string(MostZoom) +
         " (default 100)\n"
         "  --full-screen      open full screen (F11 toggles it)\n"
         "  --run              start the run at once\n"
         "  --paused           start the run at once, held at its start\n"
         "  --steps NUMBER     with --paused: make this many steps first, 0 to " +
         std::to_string(MostSteps) +
         "\n"
         "  --export FILE      with --paused: write the view to FILE (.png, .svg or\n"
         "                     .pdf) once the steps are made, and exit\n"
         "\n"
         "Keys of the lecture window: F5 SYNC, Space pause or run on, Right one step\n"
         "forward, Left one step back, Home and End the first and last step kept,\n"
         "Esc stop, [ and ] slower and faster, Ctrl++ and Ctrl+- zoom, Ctrl+0 normal\n"
         "size, F11 full screen, Ctrl+S export the view.\n";
}

std::string VersionText() { return "quorvan " + std::string(quorvan::lab::ProgramVersion()) + "\n"; }
