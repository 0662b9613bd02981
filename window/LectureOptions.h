#pragma once

#include <string>
#include <vector>

#include "LectureRun.h"

// The zoom of the lecture window, in percent: its one range, read by the
// command line, the zoom control and the help text.
inline constexpr int LeastZoom = 75;
inline constexpr int MostZoom = 300;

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
