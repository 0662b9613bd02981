/*
 * Gathers how and where the program was started: its command line, start time in UTC, working
 * directory and host. ShellWord quotes each argument so that a shell such as bash reads the joined
 * line back as the same words. A part the system cannot give is left empty rather than reported as
 * a failure.
 */
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>

#include "report.h"

namespace quorvan::lab {

std::string ShellWord(std::string_view argument) {
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-+=.,/:@%").find(static_cast<char>(c)) != std::string_view::npos;
  };
  const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  // all_of holds for an empty argument too, which unquoted would vanish from the line, so it is
  // sent on to become ''.
  if (!argument.empty() && std::all_of(argument.begin(), argument.end(), plain)) {
    return std::string(argument);
  }
  const bool escaped = std::any_of(argument.begin(), argument.end(), control);
  std::string word = escaped ? "$'" : "'";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      // Plain single quotes have no escapes, so the quote is closed, given as \' and reopened:
      // it's becomes 'it'\''s'.
      word += escaped ? "\\'" : "'\\''";
    } else if (escaped && c == '\\') {
      word += "\\\\";
    } else if (escaped && control(byte)) {
      static constexpr char Hex[] = "0123456789abcdef";
      // A newline becomes \x0a; both digits are written, so that a digit following in the argument
      // is not read as part of the escape.
      word += "\\x";
      word += Hex[byte >> 4];
      word += Hex[byte & 0xF];
    } else {
      word += c;
    }
  }
  return word + "'";
}

Provenance ProvenanceOf(const std::vector<std::string>& arguments, std::int64_t unixSeconds) {
  Provenance origin;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      origin.CommandLine += ' ';
    }
    origin.CommandLine += ShellWord(arguments[i]);
  }
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&time, &utc) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  origin.StartedAt = text;
  std::error_code error;
  origin.WorkingDirectory = std::filesystem::current_path(error).string();
  char host[HOST_NAME_MAX + 1] = "";
  if (gethostname(host, sizeof host) == 0) {
    // A name cut short to fit may come without its terminator.
    host[HOST_NAME_MAX] = '\0';
    origin.Host = host;
  }
  return origin;
}

} // namespace quorvan::lab
