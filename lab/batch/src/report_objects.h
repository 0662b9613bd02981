#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "columns.h"
#include "settings.h"

namespace quorvan::lab {

// The JSON the formats write, its keys in the order they are set.
using OrderedJson = nlohmann::ordered_json;

// Writes JSON text that stays valid whatever bytes a file name holds.
std::string Dump(const OrderedJson& json, int indent = -1);

// The value, or null when it is not present.
OrderedJson Nullable(bool present, OrderedJson value);

// The JSON value of a cell: null for no figure, a negative zero made positive.
OrderedJson JsonValue(const Cell& cell);

// Sets key to the 64-bit number and, beside it as key_text, its decimal
// text: a reader that takes every JSON number as a double (jq, JavaScript,
// pandas' default) still has the exact seed.
void SetExactly(OrderedJson& object, const std::string& key, std::uint64_t value);

// The JSON object of a shape or a fit record: the key and value of each of
// the columns that record fills, in output order.
OrderedJson ShapeObject(const LabSettings& settings, const ShapeRow& row);
OrderedJson FitObject(const LabSettings& settings, const FitRecord& fit);

} // namespace quorvan::lab
