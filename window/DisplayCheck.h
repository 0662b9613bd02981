#pragma once

#include <optional>
#include <string>

struct xcb_connection_t;

namespace quorvan {

// What the windowing toolkit will open the window on.
enum class DisplayKind {
  None,  // nothing that the chosen platform can use
  X11,   // the X server that the X display names, if it accepts a connection
  Other, // a Wayland compositor, or a platform that needs no display (offscreen and the like)
};

// The environment that decides it, as the toolkit reads it; empty where unset.
struct DisplaySettings {
  std::string Platform;       // QT_QPA_PLATFORM: platform names separated by ';', each with optional ':' arguments
  std::string X11Display;     // DISPLAY
  std::string WaylandDisplay; // WAYLAND_DISPLAY
};

// Picks the display from the settings alone, without connecting to anything.
DisplayKind ChooseDisplay(const DisplaySettings& settings);

// Keeps the connection that checked an X display open until the toolkit has
// made its own. An X server that loses its last client resets itself, and a
// connection made while it resets fails, which the toolkit would answer by
// aborting.
class DisplayHold {
public:
  DisplayHold() = default;
  explicit DisplayHold(xcb_connection_t* connection) noexcept : Connection(connection) {}
  DisplayHold(DisplayHold&& other) noexcept : Connection(other.Connection) { other.Connection = nullptr; }
  DisplayHold& operator=(DisplayHold&& other) noexcept;
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;
  ~DisplayHold();

private:
  xcb_connection_t* Connection = nullptr;
};

// Whether there is a display to open the window on. Where there is none it
// prints one line saying how to get one, since the toolkit would abort. The
// hold it returns is to be kept until the toolkit's application object
// exists.
std::optional<DisplayHold> RequireDisplay();

} // namespace quorvan
