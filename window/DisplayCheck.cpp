#include "DisplayCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <xcb/xcb.h>

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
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
    xcb_connection_t* connection = xcb_connect(settings.X11Display.c_str(), nullptr);
    DisplayHold hold(connection);
    if (xcb_connection_has_error(connection) == 0) {
      return hold;
    }
  }
  std::fputs("no display: set DISPLAY or run under xvfb-run\n", stderr);
  return std::nullopt;
}

} // namespace quorvan
