#pragma once

// The uniform construction of a query: each group's agreeing count drawn so
// that the unit's input is uniform over all those of the nearest field sum.

#include <vector>

#include "queries.h"

namespace quorvan::lab::detail {

// Draws the agreeing count of each of a unit's groups for the field sum
// target by the uniform construction into scratch.Wanted.
void DrawUniformCounts(const std::vector<QueryGroup>& groups, double target, tRandomState& random,
                       QueryScratch& scratch);

} // namespace quorvan::lab::detail
