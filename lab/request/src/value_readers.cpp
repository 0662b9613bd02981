/*
 * Turns the text of a request's values into numbers, lists, plot sizes and axis scales, or into a
 * refusal that quotes what was given. ParseNumber and ParseDecimal only tell whether the whole
 * text is a number; the readers of ranges, lists and sizes build on them and add the limits and
 * the messages. Lists are walked alike: take the text up to the next comma, read it, cut it off
 * with its comma, and stop when no comma is left.
 */
#include "value_readers.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <utility>

#include "message_text.h"

namespace quorvan::lab {

namespace {

// The C locale, in which strtod reads a decimal point whatever the program's locale.
locale_t CLocale() {
  // Made once, on the first call, and kept for the life of the program.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

} // namespace

Expected<double> ReadQueryField(std::string_view view) {
  // A copy, because strtod_l needs a terminating zero, which a string_view does not promise.
  const std::string text(view);
  double value = 0;
  const auto* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // stop == end means that the whole text was a well-formed number, just not one a double can
  // hold. So 1e-400 becomes 0 and is accepted, while 1e400 becomes HUGE_VAL and fails the range
  // check below. A negative one is set to -1 to fail there too.
  if (ec == std::errc::result_out_of_range && stop == end) {
    // Beyond the doubles one way or the other, where from_chars leaves value
    // as it was: strtod gives 0 below the least and HUGE_VAL above the largest.
    value = text[0] == '-' ? -1.0 : strtod_l(text.c_str(), nullptr, CLocale());
    ec = std::errc{};
  }
  // Written as a negated range so that NaN, which from_chars can read, is refused: each comparison
  // with it is false.
  if (text.empty() || ec != std::errc{} || stop != end || !(value >= 0 && value <= MostQueryField)) {
    return Refuse("expected a number from 0 to 1000000 such as 0.5 or 2e-3, got " + Quoted(text));
  }
  return value == 0 ? 0.0 : value; // -0 is 0
}

// What the name of an output file holds before anything runs: a file in a

Expected<std::vector<std::string>> ReadItems(std::string_view text) {
  std::vector<std::string> items;
  for (std::string_view rest = text;;) {
    const auto comma = rest.find(',');
    // comma == 0 finds a leading or doubled comma; an empty rest is an empty text or what a
    // trailing comma leaves.
    if (comma == 0 || rest.empty()) {
      return Refuse("an empty item in " + Quoted(text));
    }
    items.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) {
      return items;
    }
    rest.remove_prefix(comma + 1);
  }
}

// Both bounds are allowed values, and `why` only adds its reason to the message.
Expected<std::uint64_t> ReadNumberIn(std::string_view text, std::uint64_t least, std::uint64_t most,
                                     std::string_view why) {
  const auto number = ParseNumber(text);
  if (!number || *number < least || *number > most) {
    return Refuse("expected a number from " + std::to_string(least) + " to " + std::to_string(most) +
                  (why.empty() ? "" : " (" + std::string(why) + ")") + ", got " + Quoted(text));
  }
  return *number;
}

// Reads decimal digits, or hexadecimal ones after 0x, with no sign or space. A leading zero does
// not mean octal: 010 is 10 and 0x10 is 16.
std::optional<std::uint64_t> ParseNumber(std::string_view text) noexcept {
  int base = 10;
  // A bare 0x stays in base 10 and is refused at its x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tests for overflow before it can happen. In base 10, 1844674407370955161 may still take the
    // digit 5, which gives 2^64 - 1, but not 6.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + digit;
  }
  return value;
}

// Numbers and ranges may be mixed and keep their order: 1..3,5 gives 1, 2, 3, 5.
Expected<std::vector<std::int32_t>> ReadValueList(std::string_view text, std::int32_t most,
                                                  std::string_view aboveMost) {
  std::vector<std::int32_t> values;
  const auto refuse = [](std::string error) { return Refuse(std::move(error)); };
  const std::string whole = Quoted(text);
  std::unordered_set<std::int32_t> seen;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    const auto dots = item.find("..");
    // Without dots the whole item is the number, and it serves as both ends of the range.
    const auto from = ParseNumber(item.substr(0, dots));
    const auto to = dots == std::string_view::npos ? from : ParseNumber(item.substr(dots + 2));
    if (!from || !to) {
      return refuse("expected a number, a range a..b or a list a,b,c, got " + whole);
    }
    // This check and the two after it must come before the arithmetic below: they keep *to - *from
    // from wrapping and both ends within 32 bits.
    if (*from > *to) {
      return refuse("a range a..b needs a <= b, got " + whole);
    }
    if (*from < 1) {
      return refuse("every value must be at least 1, got " + whole);
    }
    if (*to > static_cast<std::uint64_t>(most)) {
      return refuse(
          (aboveMost.empty() ? "no shape fits a value above " + std::to_string(most) : std::string(aboveMost)) +
          ", got " + whole);
    }
    // The difference is one less than the number of values, hence >=. With 10 places left, 1..10
    // passes and 1..11 does not. Checking before the loop avoids expanding a huge range only to
    // refuse it.
    if (*to - *from >= static_cast<std::uint64_t>(MostValues) - values.size()) {
      return refuse("a list may hold at most " + std::to_string(MostValues) + " values, got " + whole);
    }
    for (auto v = static_cast<std::int32_t>(*from); v <= static_cast<std::int32_t>(*to); ++v) {
      // Ranges that overlap count as repeats too, so 1..3,2 is refused.
      if (!seen.insert(v).second) {
        return refuse(std::to_string(v) + " is given twice in " + whole);
      }
      values.push_back(v);
    }
    if (comma == std::string_view::npos) {
      return values;
    }
    rest.remove_prefix(comma + 1);
  }
}

// Unlike ReadQueryField, this refuses a number too large or too small for a double. isfinite drops
// the inf and nan that from_chars accepts.
std::optional<double> ParseDecimal(std::string_view text) noexcept {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || ec != std::errc{} || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

Expected<PlotSize> ReadPlotSize(std::string_view text) {
  PlotSize size;
  const std::string wanted = "expected WIDTHxHEIGHT in mm or in, such as 89x60mm or 3.5x2.4in, got " + Quoted(text);
  const auto unit = text.size() >= 2 ? text.substr(text.size() - 2) : std::string_view();
  // 0 marks an unknown unit and is tested below.
  const double perUnit = unit == "mm" ? 1.0 : unit == "in" ? 25.4 : 0.0;
  const auto by = text.find('x');
  if (perUnit == 0 || by == std::string_view::npos) {
    return Refuse(wanted);
  }
  const auto width = ParseDecimal(text.substr(0, by));
  // Leaves out the x and the two letters of the unit: 89x60mm has 7 characters and its x at 2, so
  // 7 - 2 - 2 - 1 = 2 characters remain, the 60. A known unit holds no x, so the count cannot
  // wrap.
  const auto height = ParseDecimal(text.substr(by + 1, text.size() - 2 - by - 1));
  if (!width || !height) {
    return Refuse(wanted);
  }
  size.WidthMm = *width * perUnit;
  size.HeightMm = *height * perUnit;
  // The limits apply after the conversion to mm: 3.5x2.4in is checked as 88.9 x 60.96.
  if (!(size.WidthMm >= MinPlotSideMm && size.WidthMm <= MaxPlotSideMm && size.HeightMm >= MinPlotSideMm &&
        size.HeightMm <= MaxPlotSideMm)) {
    return Refuse("each side must be from 20 to 1000 mm, got " + Quoted(text));
  }
  return size;
}

Expected<AxisChoice> ReadPlotAxis(std::string_view text) {
  AxisChoice choice;
  constexpr std::array<Named<AxisScale>, 3> Scales{
      {{"auto", AxisScale::Auto}, {"linear", AxisScale::Linear}, {"log", AxisScale::Log}}};
  // Each axis a list item names: y both charts' values, steps and attack one
  // chart's, which they choose whatever y says.
  constexpr std::array<std::string_view, 4> Axes{"x", "y", "steps", "attack"};
  const std::string wanted =
      "expected auto, linear, log or a list of x=, y=, steps= and attack= SCALE, got " + Quoted(text);
  if (const auto both = ValueOf(Scales, text)) {
    choice.X = choice.Y = choice.AttackY = *both;
    return choice;
  }
  // Indexed in the order of Axes; an empty slot is an axis not given, which differs from one set
  // to auto.
  std::array<std::optional<AxisScale>, Axes.size()> given;
  for (std::string_view rest = text;;) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    const auto equals = item.find('=');
    const auto axis = std::find(Axes.begin(), Axes.end(), item.substr(0, equals));
    // An item without = has no scale and is refused, so a bare scale cannot stand inside a list.
    const auto scale = equals == std::string_view::npos ? std::nullopt : ValueOf(Scales, item.substr(equals + 1));
    if (!scale || axis == Axes.end()) {
      return Refuse(wanted);
    }
    auto& slot = given[static_cast<std::size_t>(axis - Axes.begin())];
    if (slot) {
      return Refuse(std::string(*axis) + " is given twice in " + Quoted(text));
    }
    slot = *scale;
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  // Chosen only after the whole list is read, so the order of the items does not matter:
  // steps=log,y=linear gives Y log and AttackY linear.
  choice.X = given[0].value_or(AxisScale::Auto);
  choice.Y = given[2].value_or(given[1].value_or(AxisScale::Auto));
  choice.AttackY = given[3].value_or(given[1].value_or(AxisScale::Auto));
  return choice;
}

Expected<FitRange> ReadFitRange(std::string_view text) {
  const auto dots = text.find("..");
  const auto low = dots == std::string_view::npos ? std::nullopt : ParseNumber(text.substr(0, dots));
  const auto high = dots == std::string_view::npos ? std::nullopt : ParseNumber(text.substr(dots + 2));
  if (!low || !high) {
    return Refuse("expected a range a..b such as 2..8, got " + Quoted(text));
  }
  // Checked on the 64-bit numbers, before the casts below could cut them short. Equal ends are
  // refused, so a range spans at least two values.
  if (*low < 1 || *low >= *high || *high > static_cast<std::uint64_t>(MostShapeValue)) {
    return Refuse("a range a..b needs 1 <= a < b <= " + std::to_string(MostShapeValue) + ", got " + Quoted(text));
  }
  return FitRange{static_cast<std::int32_t>(*low), static_cast<std::int32_t>(*high)};
}

} // namespace quorvan::lab
