#pragma once

#include <nlohmann/json.hpp>

#include "expected.h"
#include "settings.h"

namespace quorvan::lab {

// The request of a saved settings record (its "settings" object, as the JSON
// formats echo a request), each value checked against what the command line
// takes: lists of shapes that fit, names of rules, attacks and choices, counts
// within their limits. The refusal names the first key that cannot be.
Expected<LabSettings> SavedRequest(const nlohmann::json& settings);

} // namespace quorvan::lab
