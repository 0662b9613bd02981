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

// The classes of X visuals, numbered as the X protocol numbers them.
enum class VisualClass { StaticGray, GrayScale, StaticColor, PseudoColor, TrueColor, DirectColor };

// The pixels of an X screen: those of its default visual, the one the
// toolkit takes its windows' pixel format from.
struct ScreenColours {
  int Depth = 0; // bits per pixel that carry colour
  VisualClass Class = VisualClass::TrueColor;
};

// Whether the toolkit can paint a window on a screen with these pixels. It
// paints into an image of the screen's own pixel format and copies that to
// the X server, and it has such a format only for pixels that hold their
// red, green and blue parts in bit fields of 15 bits or more (5-5-5, 5-6-5,
// 8-8-8, 10-10-10). On any other screen the image stays empty, no painter
// can start on it, and the toolkit's style dies drawing a group box's frame.
bool PaintableColours(const ScreenColours& colours);

// The one line that says why the window cannot be shown on such a screen.
std::string UnpaintableMessage(const std::string& display, const ScreenColours& colours);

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

// Whether there is a display the window can be shown on. Where there is
// none, or its X screen has pixels the toolkit cannot paint, it prints one
// line saying so, since the toolkit would abort or crash. The hold it
// returns is to be kept until the toolkit's application object exists.
std::optional<DisplayHold> RequireDisplay();

} // namespace quorvan
