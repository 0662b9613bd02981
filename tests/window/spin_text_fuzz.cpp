// Reads the fuzzer's bytes as spin edit texts, once decoded as UTF-8 and once
// taken as raw UTF-16 code units, and aborts where the reading disagrees with
// a slower reference of the same rule built on std::from_chars.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "SpinText.h"

namespace {

void Require(bool condition, const char* broken) {
  if (!condition) {
    std::fprintf(stderr, "spin_text_fuzz: %s\n", broken);
    std::abort();
  }
}

// The rule once more, by other means: a character outside ASCII rules a
// number out; leading blanks are dropped, then a "+" directly before a digit;
// std::from_chars must then take all of the rest as a 32-bit number.
std::optional<std::int32_t> ReferenceReading(QStringView text) {
  std::string ascii;
  ascii.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) {
    if (c.unicode() > 127) {
      return std::nullopt;
    }
    ascii += static_cast<char>(c.unicode());
  }
  std::string_view rest(ascii);
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  rest.remove_prefix(start);
  if (rest.size() >= 2 && rest[0] == '+' && rest[1] >= '0' && rest[1] <= '9') {
    rest.remove_prefix(1);
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc{} || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return value;
}

void Check(QStringView text) {
  const std::optional<std::int32_t> parsed = quorvan::ParseSpinText(text);
  Require(parsed == ReferenceReading(text), "reading differs from the reference");
  const std::int32_t minimum = 4;
  Require(quorvan::ReadSpinText(text, minimum) == parsed.value_or(minimum), "no number does not read as the minimum");
  if (parsed) {
    Require(quorvan::ParseSpinText(QString::number(*parsed)) == parsed, "a number's own text reads otherwise");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  Check(QString::fromUtf8(bytes));
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) {
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  }
  Check(QStringView(units.data(), static_cast<qsizetype>(units.size())));
  return 0;
}
