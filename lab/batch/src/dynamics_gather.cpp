#include "dynamics_gather.h"

#include <mpi.h>

#include <cstdint>
#include <vector>

namespace quorvan::lab {

namespace {

// The tag of the messages that carry a process's sums to rank 0.
constexpr int SumsTag = 0x44;

} // namespace

bool GatherCell(bool complete, const World& world, DynamicsTracker& tracker) {
  if (!world.Distributed || world.Size == 1) {
    return complete;
  }
  // One layout of the sums on every process: the grid of the longest run of any.
  std::int64_t stride = tracker.Curve().Stride();
  std::int64_t widest = stride;
  MPI_Allreduce(&stride, &widest, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
  std::vector<std::int64_t> sums = tracker.Sums(widest);
  sums.push_back(complete ? 1 : 0);
  const auto count = static_cast<int>(sums.size());
  int all = complete ? 1 : 0;
  if (world.Rank == 0) {
    std::vector<std::int64_t> theirs(sums.size());
    for (int rank = 1; rank < world.Size; ++rank) {
      MPI_Recv(theirs.data(), count, MPI_INT64_T, rank, SumsTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      tracker.AddSums(theirs.data());
      all = all != 0 && theirs.back() != 0 ? 1 : 0;
    }
  } else {
    MPI_Send(sums.data(), count, MPI_INT64_T, 0, SumsTag, MPI_COMM_WORLD);
  }
  MPI_Bcast(&all, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return all != 0;
}

} // namespace quorvan::lab
