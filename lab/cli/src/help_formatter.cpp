/*
 * Lays out help text for a terminal: one function breaks text into lines of a given width, the
 * other finds the width to use.
 */
#include "help_formatter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "value_readers.h"

namespace quorvan::lab {

// The width counts the indent. The first line gets neither indent nor margin, so the caller places
// it; later lines get both.
std::string Wrap(std::string_view text, std::size_t width, std::size_t indent) {
  std::string out;
  bool firstLine = true;
  const auto startLine = [&](std::size_t margin) {
    out += firstLine ? "" : "\n" + std::string(indent + margin, ' ');
    firstLine = false;
  };
  // The test includes the end of the text, so an empty text or a final newline still yields an
  // empty last line.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view paragraph = text.substr(start, end - start);
    start = end + 1;
    const std::size_t margin = std::min(paragraph.find_first_not_of(' '), paragraph.size());
    paragraph.remove_prefix(margin);
    startLine(margin);
    // Example commands stay on one line, however long, so that they can be copied.
    if (paragraph.rfind("$ ", 0) == 0) {
      out += paragraph;
      continue;
    }
    // Width 80, indent 30 and margin 2 leave 48. With no room left, 1 puts each word on its own
    // line; a word is not split.
    const std::size_t room = width > indent + margin ? width - indent - margin : 1;
    std::size_t used = 0;
    for (std::size_t at = 0; at < paragraph.size();) {
      const std::size_t stop = std::min(paragraph.find(' ', at), paragraph.size());
      const std::string_view word = paragraph.substr(at, stop - at);
      at = stop + 1;
      if (word.empty()) {
        continue;
      }
      if (used > 0 && used + 1 + word.size() > room) {
        startLine(margin);
        used = 0;
      }
      out += used > 0 ? " " : "";
      out += word;
      used += (used > 0 ? 1 : 0) + word.size();
    }
  }
  return out;
}

std::size_t TerminalWidth() {
  std::optional<std::uint64_t> columns;
  if (const char* text = std::getenv("COLUMNS"); text != nullptr) {
    columns = ParseNumber(text);
  }
  winsize size{};
  // The terminal is asked only when COLUMNS gives no number.
  if (!columns && isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    columns = size.ws_col;
  }
  constexpr std::uint64_t Most = 1000;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(columns.value_or(80), MinimumHelpWidth, Most));
}

} // namespace quorvan::lab
