#pragma once

#include <cstdint>
#include <string>

namespace quorvan::lab {

// How the dynamics of the runs are followed.
struct DynamicsChoices {
  std::int32_t Points = 500; // the most steps of the per-step grid
  std::int64_t Until = 0;    // the last step followed; 0: the end of the longest run
  double BinWidth = 0.05;    // of the overlap bins
};

// What the dynamics command asks beyond the request it shares with sync.
struct DynamicsRequest {
  DynamicsChoices Choices;
  std::string PlotPath; // empty: no plot
};

} // namespace quorvan::lab
