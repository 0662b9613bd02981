#include "DisplayCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <xcb/xcb.h>

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The pixels of the default visual of the X screen that a connection opened on.
std::optional<quorvan::ScreenColours> DefaultColours(xcb_connection_t* connection, int screenNumber) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int skipped = 0; skipped < screenNumber && screens.rem > 0; ++skipped) {
    xcb_screen_next(&screens);
  }
  if (screens.rem == 0) {
    return std::nullopt;
  }
  const xcb_screen_t& screen = *screens.data;
  for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen.root_visual) {
        return quorvan::ScreenColours{depths.data->depth, static_cast<quorvan::VisualClass>(visuals.data->_class)};
      }
    }
  }
  return std::nullopt;
}

} // namespace

namespace quorvan {

DisplayKind ChooseDisplay(const DisplaySettings& settings) {
  const bool x11 = !settings.X11Display.empty();
  const bool wayland = !settings.WaylandDisplay.empty();
  if (settings.Platform.empty()) {
    // The toolkit's default is X; a Wayland session without X is a display too.
    return x11 ? DisplayKind::X11 : wayland ? DisplayKind::Other : DisplayKind::None;
  }
  // The toolkit tries the named platforms in order and takes the first that starts.
  std::string_view rest = settings.Platform;
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
      if (x11) {
        return DisplayKind::X11;
      }
    } else if (name.starts_with("wayland")) {
      if (wayland) {
        return DisplayKind::Other;
      }
    } else if (!name.empty()) {
      return DisplayKind::Other;
    }
  }
  return DisplayKind::None;
}

bool PaintableColours(const ScreenColours& colours) {
  return (colours.Class == VisualClass::TrueColor || colours.Class == VisualClass::DirectColor) && colours.Depth >= 15;
}

std::string UnpaintableMessage(const std::string& display, const ScreenColours& colours) {
  static constexpr std::array<std::string_view, 6> classNames = {"StaticGray",  "GrayScale", "StaticColor",
                                                                 "PseudoColor", "TrueColor", "DirectColor"};
  const auto index = static_cast<std::size_t>(colours.Class);
  const std::string_view name = index < classNames.size() ? classNames[index] : "unknown";
  return "display " + display + " has " + std::to_string(colours.Depth) + "-bit " + std::string(name) +
         " pixels: the window needs TrueColor or DirectColor of 15 bits or more";
}

DisplayHold& DisplayHold::operator=(DisplayHold&& other) noexcept {
  if (this != &other) {
    if (Connection != nullptr) {
      xcb_disconnect(Connection);
    }
    Connection = other.Connection;
    other.Connection = nullptr;
  }
  return *this;
}

DisplayHold::~DisplayHold() {
  if (Connection != nullptr) {
    xcb_disconnect(Connection);
  }
}

std::optional<DisplayHold> RequireDisplay() {
  const DisplaySettings settings{Environment("QT_QPA_PLATFORM"), Environment("DISPLAY"),
                                 Environment("WAYLAND_DISPLAY")};
  const DisplayKind kind = ChooseDisplay(settings);
  if (kind == DisplayKind::Other) {
    return DisplayHold();
  }
  if (kind == DisplayKind::X11) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(settings.X11Display.c_str(), &screenNumber);
    DisplayHold hold(connection);
    if (xcb_connection_has_error(connection) == 0) {
      const std::optional<ScreenColours> colours = DefaultColours(connection, screenNumber);
      if (!colours || PaintableColours(*colours)) {
        return hold;
      }
      std::fprintf(stderr, "%s\n", UnpaintableMessage(settings.X11Display, *colours).c_str());
      return std::nullopt;
    }
  }
  std::fputs("no display: set DISPLAY or run under xvfb-run\n", stderr);
  return std::nullopt;
}

} // namespace quorvan
