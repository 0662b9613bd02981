#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::lab {

// The text wrapped at spaces into lines of at most `width` characters (a
// longer word stays whole on a line of its own), each line but the first
// begun with `indent` spaces. Each line of the text is a paragraph of its
// own; one that starts with spaces keeps them on each of its lines, and
// one that starts with "$ " after them is a command, kept whole.
std::string Wrap(std::string_view text, std::size_t width, std::size_t indent);

// CLI11's help with every description and footer wrapped to a width.
class WrappingFormatter final : public CLI::Formatter {
public:
  explicit WrappingFormatter(std::size_t width) : width_(width) { column_width(std::min<std::size_t>(30, width_ / 3)); }

  std::string make_option(const CLI::Option* option, bool positional) const override {
    std::string line = "  " + make_option_name(option, positional) + make_option_opts(option);
    const std::string description = make_option_desc(option);
    if (description.empty()) {
      return line + "\n";
    }
    const std::size_t column = get_column_width();
    line += line.size() >= column ? "\n" + std::string(column, ' ') : std::string(column - line.size(), ' ');
    return line + Wrap(description, width_, column) + "\n";
  }

  std::string make_description(const CLI::App* app) const override {
    const std::string description = app->get_description();
    return description.empty() ? std::string() : Wrap(description, width_, 0) + "\n";
  }

  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string() : Wrap(footer, width_, 0) + "\n";
  }

  // A command in the help of the whole program: its name, then its help
  // indented by two spaces, wrapped two columns narrower to make room.
  std::string make_expanded(const CLI::App* command) const override {
    const WrappingFormatter inner(width_ - 2);
    const std::string body = inner.make_description(command) + inner.make_groups(command, CLI::AppFormatMode::Sub);
    std::string out = command->get_display_name(true) + "\n";
    for (std::size_t start = 0; start < body.size();) {
      const std::size_t end = std::min(body.find('\n', start), body.size());
      if (end > start) {
        out += "  " + body.substr(start, end - start) + "\n";
      }
      start = end + 1;
    }
    return out;
  }

private:
  std::size_t width_;
};

// The width of the terminal the help goes to: COLUMNS when it holds a
// number, else the width of standard output when it is a terminal, else 80;
// never below MinimumHelpWidth.
inline constexpr std::size_t MinimumHelpWidth = 40;
std::size_t TerminalWidth();

} // namespace quorvan::lab
