#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "expected.h"

namespace quorvan::lab {

// Parses one line of a JSON Lines file: an object whose keys are each given
// once, or the refusal saying what it is not.
Expected<nlohmann::json> ParseRecord(const std::string& line);

// Reads the fields of one record, each checked against what it can hold: a
// count within its bounds, a finite real within its bounds, a truth value, a
// word. The first field that cannot be is kept, named, and every read after
// it gives a default, so that a record is read straight through and its
// fault asked for once at the end.
class RecordFields {
public:
  explicit RecordFields(const nlohmann::json& record) : record_(record) {}

  // A field that must be there; those that may be null may also be absent,
  // as in a file written before they were added to its layout.
  std::int64_t Count(std::string_view key, std::int64_t least, std::int64_t most);
  std::optional<std::int64_t> CountOrNull(std::string_view key, std::int64_t least, std::int64_t most);
  std::uint64_t Seed(std::string_view key);
  double Real(std::string_view key, double least, double most);
  std::optional<double> RealOrNull(std::string_view key, double least, double most);
  bool Flag(std::string_view key);
  std::optional<bool> FlagOrNull(std::string_view key);
  // Asks that the field be null: it has no meaning in this record.
  void Null(std::string_view key, std::string_view because);
  // Records a fault of the field found by the caller, unless one came first.
  void Fault(std::string_view key, const std::string& what);

  // The first fault, naming its field; nothing when every field read held.
  const std::optional<std::string>& Problem() const noexcept { return problem_; }

private:
  const nlohmann::json* Field(std::string_view key);       // faults when absent
  const nlohmann::json* FieldOrNull(std::string_view key); // null when absent

  const nlohmann::json& record_;
  std::optional<std::string> problem_;
};

} // namespace quorvan::lab
