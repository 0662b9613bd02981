#include "record_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvan::lab {

namespace {

using Json = nlohmann::json;

std::string Range(std::int64_t least, std::int64_t most) { return std::to_string(least) + ".." + std::to_string(most); }

std::string Shown(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  constexpr std::size_t Longest = 40;
  return text.size() > Longest ? text.substr(0, Longest) + "..." : text;
}

} // namespace

Expected<Json> ParseRecord(const std::string& line) {
  // The keys of each object open at the depth being parsed: a record has a
  // few dozen, which a plain search finds faster than a tree.
  std::vector<std::vector<std::string>> open;
  std::optional<std::string> repeated;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == Json::parse_event_t::object_end && !open.empty()) {
      open.pop_back();
    } else if (event == Json::parse_event_t::key && !open.empty()) {
      auto& keys = open.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        repeated = repeated.value_or(key);
      } else {
        keys.push_back(key);
      }
    }
    return true;
  };
  Json record = Json::parse(line, watch, false);
  if (record.is_discarded() || !record.is_object()) {
    return Refuse("not a JSON object");
  }
  if (repeated) {
    return Refuse("the key \"" + *repeated + "\" is given twice");
  }
  return record;
}

const Json* RecordFields::Field(std::string_view key) {
  if (problem_) {
    return nullptr;
  }
  const auto found = record_.find(std::string(key));
  if (found == record_.end()) {
    Fault(key, "is missing");
    return nullptr;
  }
  return &*found;
}

void RecordFields::Fault(std::string_view key, const std::string& what) {
  if (!problem_) {
    problem_ = std::string(key) + " " + what;
  }
}

const Json* RecordFields::FieldOrNull(std::string_view key) {
  if (problem_) {
    return nullptr;
  }
  const auto found = record_.find(std::string(key));
  return found == record_.end() ? nullptr : &*found;
}

std::optional<std::int64_t> RecordFields::CountOrNull(std::string_view key, std::int64_t least, std::int64_t most) {
  const Json* value = FieldOrNull(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  // An unsigned number above 2^63 - 1 is no count of the lab's.
  const bool whole =
      value->is_number_integer() &&
      (!value->is_number_unsigned() ||
       value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  const std::int64_t count = whole ? value->get<std::int64_t>() : 0;
  if (!whole || count < least || count > most) {
    Fault(key, Shown(*value) + " is not a whole number in " + Range(least, most));
    return std::nullopt;
  }
  return count;
}

std::int64_t RecordFields::Count(std::string_view key, std::int64_t least, std::int64_t most) {
  const Json* value = problem_ ? nullptr : Field(key);
  if (value != nullptr && value->is_null()) {
    Fault(key, "is null");
    return least;
  }
  return CountOrNull(key, least, most).value_or(least);
}

std::uint64_t RecordFields::Seed(std::string_view key) {
  const Json* value = Field(key);
  if (value == nullptr) {
    return 0;
  }
  if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    Fault(key, Shown(*value) + " is not a seed (a whole number in 0..2^64-1)");
    return 0;
  }
  return value->get<std::uint64_t>();
}

std::optional<double> RecordFields::RealOrNull(std::string_view key, double least, double most) {
  const Json* value = FieldOrNull(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  const double real = value->is_number() ? value->get<double>() : std::nan("");
  if (!(real >= least && real <= most)) {
    Fault(key, Shown(*value) + " is not a number from " + Shown(Json(least)) + " to " + Shown(Json(most)));
    return std::nullopt;
  }
  return real;
}

double RecordFields::Real(std::string_view key, double least, double most) {
  const Json* value = problem_ ? nullptr : Field(key);
  if (value != nullptr && value->is_null()) {
    Fault(key, "is null");
    return least;
  }
  return RealOrNull(key, least, most).value_or(least);
}

std::optional<bool> RecordFields::FlagOrNull(std::string_view key) {
  const Json* value = FieldOrNull(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    Fault(key, Shown(*value) + " is not true or false");
    return std::nullopt;
  }
  return value->get<bool>();
}

bool RecordFields::Flag(std::string_view key) {
  const Json* value = problem_ ? nullptr : Field(key);
  if (value != nullptr && value->is_null()) {
    Fault(key, "is null");
    return false;
  }
  return FlagOrNull(key).value_or(false);
}

void RecordFields::Null(std::string_view key, std::string_view because) {
  if (const Json* value = FieldOrNull(key); value != nullptr && !value->is_null()) {
    Fault(key, Shown(*value) + " is given " + std::string(because));
  }
}

} // namespace quorvan::lab
