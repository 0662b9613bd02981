#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LectureRun.h"

// The zoom of the lecture window, in percent: its one range, read by the
// command line, the zoom control and the help text.
inline constexpr int LeastZoom = 75;
inline constexpr int MostZoom = 300;
// The pace, in steps a second (0 for full speed), and the most steps --steps makes.
inline constexpr std::int32_t MostSpeed = 10000;
inline constexpr std::int64_t MostSteps = 1'000'000'000;

// The largest K, N and L the lecture window draws, far below the lab's
// MostShapeValue: each hidden unit is a row of the grids, each input a cell
// that must hold its number, each weight a number of -L..L in a cell. Why,
// in the words of the help and of the refusal of a value above it.
struct ShapeLimit {
  std::int32_t Most = 0;
  const char* Why = "";
};
inline constexpr ShapeLimit LectureMostK{30, "the lecture window draws at most 30 hidden units"};
inline constexpr ShapeLimit LectureMostN{100, "the lecture window draws at most 100 inputs a hidden unit"};
inline constexpr ShapeLimit LectureMostL{10, "the lecture window's cells hold weights of at most 10"};

// What the command line asks of the program.
struct CommandLine {
  enum class Action { Window, Lecture, Help, Version, PresetList, Error };
  Action What = Action::Window;
  LectureSettings Settings; // of the lecture window
  double Speed = 5;         // steps a second, 0 for full speed
  double Zoom = 1;
  bool Run = false;        // start the run at once
  bool Paused = false;     // start it held at its start, for Step
  bool FullScreen = false; // open the window full screen
  std::int64_t Steps = 0;  // with --paused: steps to make before showing (or exporting)
  std::string Export;      // a file to write the view to, then exit; empty for none
  std::string Error;       // the one line that says what is wrong, for Action::Error
};

// Reads the program's arguments. Options of one dash that are not the lecture
// window's (the toolkit's own, such as -platform) are left to the toolkit.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The argument as a message may show it on a terminal: control characters
// and DEL written as \xNN.
std::string Printable(const std::string& argument);

// The text of --help.
std::string HelpText();
// The text of --version.
std::string VersionText();
