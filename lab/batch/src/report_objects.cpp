/*
 * Turns shape and fit records into JSON objects by walking the table of columns, so that a
 * column's key, order and presence are settled there and not here. ShapeObject and FitObject
 * differ in the function that gives a column's cell; ObjectOf does the rest for both. CellKeys and
 * CellKeysOf draw on the same table for the keys by which a run record names its shape.
 */
#include "report_objects.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "report.h"
#include "report_text.h"

namespace quorvan::lab {

namespace {

using Json = OrderedJson;

// The cell of a column in a shape or a fit record; nothing when the column
// is not one of that record's.
std::optional<Cell> ShapeCell(const Column& column, const LabSettings& settings, const ShapeRow& row) {
  // No value leaves the key out of the object, while a cell holding monostate keeps the key with
  // null. The test for a null OfShape comes first, as the last branch calls it.
  return column.OfShape == nullptr || !Written(column, settings) ? std::nullopt
                                                                 : std::optional(column.OfShape(settings, row));
}
std::optional<Cell> FitCell(const Column& column, const LabSettings& settings, const FitRecord& fit) {
  return column.OfFit == nullptr || !Written(column, settings) ? std::nullopt
                                                               : std::optional(column.OfFit(settings, fit));
}

// The JSON object of a record: the key and value of each of its columns.
template <class CellOf> Json ObjectOf(const CellOf& cellOf) {
  Json object = Json::object();
  for (const auto& column : Columns()) {
    if (const auto cell = cellOf(column)) {
      // A cell of this type is taken for a seed and gives two keys; a column with another unsigned
      // 64-bit figure would get a text beside it too.
      if (const auto* seed = std::get_if<std::uint64_t>(&*cell)) {
        SetExactly(object, std::string(column.Key), *seed);
      } else {
        object[std::string(column.Key)] = JsonValue(*cell);
      }
    }
  }
  return object;
}

} // namespace

Json JsonValue(const Cell& cell) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return UnsignedZero(v);
        } else {
          return v;
        }
      },
      cell);
}

std::string Dump(const Json& json, int indent) {
  // Bytes that are not valid UTF-8 become the replacement character, where the library's default
  // would throw. A negative indent gives a single line, as JSON Lines needs.
  return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The value is worked out before the call even when it is not present, so its expression must hold
// in either case.
Json Nullable(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

void SetExactly(Json& object, const std::string& key, std::uint64_t value) {
  object[key] = value;
  // As a double, 9007199254740993 reads back as 9007199254740992; the text keeps the last digit.
  object[key + "_text"] = std::to_string(value);
}

std::span<const std::string> CellKeys() {
  // Built on the first call and kept until the program ends, so the span returned stays valid.
  static const std::vector<std::string> keys = [] {
    std::vector<const Column*> cells;
    for (const auto& column : Columns()) {
      if (column.Tells == Role::GridKey) {
        cells.push_back(&column);
      }
    }
    std::sort(cells.begin(), cells.end(), [](const Column* a, const Column* b) { return a->CellPlace < b->CellPlace; });
    // A seed is written with its text beside it, as the shape record has it.
    const Json shape = ShapeObject(LabSettings{}, ShapeRow{});
    std::vector<std::string> named;
    for (const Column* column : cells) {
      named.emplace_back(column->Key);
      // The default shape is asked just for the keys it has, not its values, so a column's OfShape
      // must cope with an empty row.
      if (const std::string text = named.back() + "_text"; shape.contains(text)) {
        named.push_back(text);
      }
    }
    return named;
  }();
  return keys;
}

std::vector<CellKey> CellKeysOf(const LabSettings& settings) {
  std::vector<CellKey> keys;
  for (const auto& key : CellKeys()) {
    keys.push_back({key, key});
  }
  const std::pair<CellKey, std::size_t> swept[] = {
      {{"success", "success_kind"}, settings.Successes.size()},
      {{"success_overlap", "success_overlap"}, settings.Successes.size()},
      {{"majority_start", "majority_start"}, settings.MajorityStarts.size()},
      {{"majority_period", "majority_period"}, settings.MajorityPeriods.size()},
      {{"query_construction", "query_construction"}, settings.Constructions.size()}};
  for (const auto& [key, values] : swept) {
    // A choice with a single value does not tell one shape from another, so it adds no key; two
    // values of Successes add both success keys.
    if (values > 1) {
      keys.push_back(key);
    }
  }
  return keys;
}

Json ShapeObject(const LabSettings& settings, const ShapeRow& row) {
  return ObjectOf([&](const Column& c) { return ShapeCell(c, settings, row); });
}

Json FitObject(const LabSettings& settings, const FitRecord& fit) {
  return ObjectOf([&](const Column& c) { return FitCell(c, settings, fit); });
}

} // namespace quorvan::lab
