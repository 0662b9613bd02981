#include "message_text.h"

#include <algorithm>
#include <limits>

namespace quorvan::lab {

namespace {

// The length of the well-formed UTF-8 character that text starts with; 0
// when its first bytes are none.
std::size_t CharacterLength(std::string_view text) noexcept {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || text.size() < length) {
    return 0;
  }
  // The second byte's range rules out overlong forms, surrogates and code points above U+10FFFF.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}
// How many edits (a character added, removed or replaced) make one word the
// other, letters of either case alike.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

} // namespace

std::string Nearest(std::string_view word, const std::vector<std::string>& names) {
  const auto letters = [](std::string_view name) {
    return name.substr(std::min(name.find_first_not_of('-'), name.size()));
  };
  std::string nearest;
  std::size_t least = std::numeric_limits<std::size_t>::max();
  for (const auto& name : names) {
    const std::size_t distance = EditDistance(letters(word), letters(name));
    if (distance < least && distance <= 2 && 2 * distance <= letters(name).size()) {
      least = distance;
      nearest = name;
    }
  }
  return nearest;
}

std::string DidYouMean(std::string_view word, const std::vector<std::string>& names) {
  const std::string nearest = Nearest(word, names);
  return nearest.empty() ? std::string() : " (did you mean " + nearest + "?)";
}

std::string Quoted(std::string_view text) {
  std::size_t cut = std::min(text.size(), QuotedLength);
  while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string quoted(1, '\'');
  quoted.append(text.substr(0, cut));
  if (cut == text.size()) {
    return quoted.append(1, '\'');
  }
  return quoted.append("...' (").append(std::to_string(text.size())).append(" bytes)");
}

std::string OneLine(std::string_view message) {
  std::string line;
  std::size_t word = 0;
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t length = CharacterLength(message.substr(at));
    const auto lead = static_cast<unsigned char>(message[at]);
    const bool control = length == 1
                             ? lead < 0x20 || lead == 0x7F
                             : length == 2 && lead == 0xC2 && static_cast<unsigned char>(message[at + 1]) < 0xA0;
    const std::size_t taken = std::max<std::size_t>(length, 1);
    const bool wasCut = word > 2 * QuotedLength;
    word = lead == ' ' ? 0 : word + taken;
    if (word > 2 * QuotedLength) {
      line += wasCut ? "" : "...";
    } else if (length == 0 || control) {
      static constexpr char Hex[] = "0123456789abcdef";
      for (std::size_t i = 0; i < taken; ++i) {
        const auto byte = static_cast<unsigned char>(message[at + i]);
        line += "\\x";
        line += Hex[byte >> 4];
        line += Hex[byte & 0xF];
      }
    } else {
      line += message.substr(at, taken);
    }
    at += taken;
  }
  return line;
}
} // namespace quorvan::lab
