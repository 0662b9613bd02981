#include "dynamics_gather.h"

#include <cstdint>
#include <vector>

namespace quorvan::lab {

bool GatherCell(bool complete, const World& world, DynamicsTracker& tracker) {
  if (!world.Distributed || world.Size == 1) {
    return complete;
  }
  // One layout of the sums on every process: the grid of the longest run of any.
  const std::int64_t widest = LargestOfAll(world, tracker.Curve().Stride());
  std::vector<std::int64_t> sums = tracker.Sums(widest);
  sums.push_back(complete ? 1 : 0);
  int all = complete ? 1 : 0;
  GatherOnRankZero(world, sums, [&](const std::int64_t* theirs) {
    tracker.AddSums(theirs);
    all = all != 0 && theirs[sums.size() - 1] != 0 ? 1 : 0;
  });
  return RankZeroValue(world, all) != 0;
}

} // namespace quorvan::lab
