#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quorvan::lab {

// The lines of a program's output or a saved file, without their newlines.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

} // namespace quorvan::lab
