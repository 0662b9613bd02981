#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::lab {

// How much of an argument a message quotes.
inline constexpr std::size_t QuotedLength = 40;

// An argument in single quotes for a message, cut after QuotedLength bytes
// (at a character boundary) with its size, so that a huge one does not flood it.
std::string Quoted(std::string_view text);

// The message as one line that is safe on a terminal: control characters
// (C0, DEL and C1) and bytes that are not UTF-8 are written as \xNN, and any
// word longer than two quoted arguments is cut.
std::string OneLine(std::string_view message);

// The name nearest to the word when it is a slip of the keys away: at most
// two edits, and at most one for every two letters of the name, so that a
// short name is not offered for an unrelated word. Leading dashes are not
// letters. Empty when none is that near.
std::string Nearest(std::string_view word, const std::vector<std::string>& names);

// " (did you mean X?)" for the nearest name, or nothing.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& names);

// "a, b or c", for messages.
template <class Names> std::string Choices(const Names& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

} // namespace quorvan::lab
