#include "LectureOptions.h"

#include <charconv>
#include <cstdint>
#include <set>
#include <string_view>

#include "LectureExport.h"
#include "LecturePresets.h"
#include "attack.h"
#include "settings.h"

namespace {

// Reads a whole decimal number in [low, high] into value.
template <class Number> bool ReadNumber(std::string_view text, Number low, Number high, Number& value) {
  Number read{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
  if (error != std::errc() || end != text.data() + text.size() || read < low || read > high) {
    return false;
  }
  value = read;
  return true;
}

bool Valued(const std::string& option) {
  for (const char* name : {"-K", "-N", "-L", "--seed", "--attack", "--attackers", "--speed", "--zoom", "--preset",
                           "--steps", "--export"}) {
    if (option == name) {
      return true;
    }
  }
  return false;
}

// Reads the value of one of the lecture window's valued options into line.
bool ReadValue(const std::string& option, const std::string& value, CommandLine& line) {
  LectureSettings& settings = line.Settings;
  if (option == "-K") {
    return ReadNumber<std::int32_t>(value, 1, 30, settings.K);
  }
  if (option == "-N") {
    return ReadNumber<std::int32_t>(value, 1, 100, settings.N);
  }
  if (option == "-L") {
    return ReadNumber<std::int32_t>(value, 1, 10, settings.L);
  }
  if (option == "--seed") {
    return ReadNumber<std::uint64_t>(value, 0, UINT64_MAX, settings.Seed);
  }
  if (option == "--attackers") {
    return ReadNumber<std::int32_t>(value, 1, 256, settings.Attackers);
  }
  if (option == "--steps") {
    return ReadNumber<std::int64_t>(value, 0, 1'000'000'000, line.Steps);
  }
  if (option == "--speed") {
    std::int32_t speed = 0;
    const bool read = ReadNumber<std::int32_t>(value, 0, 10000, speed);
    line.Speed = speed;
    return read;
  }
  if (option == "--zoom") {
    std::int32_t percent = 100;
    const bool read = ReadNumber<std::int32_t>(value, LeastZoom, MostZoom, percent);
    line.Zoom = percent / 100.0;
    return read;
  }
  if (option == "--export") {
    line.Export = value;
    return ExportFormatOf(value) != ExportFormat::None;
  }
  if (option == "--preset") {
    // Applied before the other options, which it may not contradict.
    return value == "list" || FindPreset(value) != nullptr;
  }
  if (value == "none") {
    settings.Attack = nullptr;
    return true;
  }
  settings.Attack = quorvan::lab::FindAttack(value);
  return settings.Attack != nullptr;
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
  return {};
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
    const bool flag = option == "--lecture" || option == "--run" || option == "--paused" || option == "--full-screen";
    if (!flag && !Valued(option)) {
      if (option.rfind("--", 0) == 0 || option.rfind('-', 0) != 0) {
        return fail("quorvan: unknown argument " + Printable(option) + " (see quorvan --help)");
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
    if (!ReadValue(option, value, line)) {
      return fail("quorvan: " + option + " does not take " + Printable(value) + " (see quorvan --help)");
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
         "  -K NUMBER          hidden units, 1 to 30 (default 3)\n"
         "  -N NUMBER          inputs per hidden unit, 1 to 100 (default 4)\n"
         "  -L NUMBER          weight bound, 1 to 10 (default 3)\n"
         "  --seed NUMBER      0 to 2^64-1 (default 1); the run with seed S is run 0 of\n"
         "                     quorvan-lab sync --seed S, the one that\n"
         "                     quorvan-lab sync --seed S --first 0 --runs 1 reports\n"
         "  --attack KIND      an eavesdropper, as quorvan-lab sync --attack describes\n"
         "                     it: none (default), " +
         attacks +
         "\n"
         "  --attackers NUMBER the eavesdropper's networks, 1 to 256 (default 1);\n"
         "                     needs --attack\n"
         "  --speed NUMBER     steps a second, 1 to 10000, or 0 for full speed (default 5)\n"
         "  --zoom PERCENT     size of the lesson, " +
         std::to_string(LeastZoom) + " to " + std::to_string(MostZoom) +
         " (default 100)\n"
         "  --full-screen      open full screen (F11 toggles it)\n"
         "  --run              start the run at once\n"
         "  --paused           start the run at once, held at its start\n"
         "  --steps NUMBER     with --paused: make this many steps first\n"
         "  --export FILE      with --paused: write the view to FILE (.png, .svg or\n"
         "                     .pdf) once the steps are made, and exit\n"
         "\n"
         "Keys of the lecture window: F5 SYNC, Space pause or run on, Right one step\n"
         "forward, Left one step back, Home and End the first and last step kept,\n"
         "Esc stop, [ and ] slower and faster, Ctrl++ and Ctrl+- zoom, Ctrl+0 normal\n"
         "size, F11 full screen, Ctrl+S export the view.\n";
}

std::string VersionText() { return "quorvan " + std::string(quorvan::lab::ProgramVersion()) + "\n"; }
