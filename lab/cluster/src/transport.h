#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cluster.h"

namespace quorvan::lab::detail {

// The message passing between the processes of a job, as the world and the
// dealer use it. Two builds of it: over MPI (transport_mpi.cpp, the library
// quorvan_lab_cluster) for the program, and none at all
// (transport_local.cpp, quorvan_lab_cluster_local) for callers that are one
// process, such as the Python module: there the world is always one process,
// which never sends, so none of the calls below is reached.

// Any sender or any tag, for Waiting.
inline constexpr int AnySource = -1;
inline constexpr int AnyTag = -1;

// A message that waits to be received: who sent it, its tag and its size.
struct Envelope {
  int Source = 0;
  int Tag = 0;
  int Bytes = 0;
};

// Starts the message passing of a process a launcher started, and fills the
// world's rank and size; false when there is none to start.
bool StartTransport(int& argc, char**& argv, World& world);
// Ends what StartTransport started.
void EndTransport() noexcept;

// The envelope of a message from source with tag that waits, if one does.
std::optional<Envelope> Waiting(int source, int tag);
// Receives the message Waiting showed; empty when it does not arrive whole
// in time (its sender died as it sent it).
std::vector<std::byte> ReceiveBytes(int source, int tag, int bytes);
// Receives `bytes` bytes from source with tag into data, waiting for them.
void ReceiveNow(int source, int tag, void* data, std::size_t bytes);
// Sends `bytes` bytes of data to rank with tag.
void SendBytes(int rank, int tag, const void* data, std::size_t bytes);

// The largest of every process's value, on every process.
std::int64_t LargestOfEvery(std::int64_t value);
// Rank 0's value, on every process.
int RankZeroSays(int value);

// An operation left running while the dealer pumps: a receive of an answer,
// or a barrier between two batches.
class Pending {
public:
  Pending();
  ~Pending();
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Starts receiving `bytes` bytes from source with tag into data, which
  // must live until Done or Cancel.
  void Receive(int source, int tag, void* data, std::size_t bytes);
  // Enters a barrier of every process that does not block.
  void Barrier();
  // Whether the operation is over; a finished one is no longer open.
  bool Done();
  // Whether an operation was started and is not over.
  bool Open() const noexcept;
  // Gives up an open receive. A barrier cannot be given up: one a stop left
  // unpassed stays with the message passing until the process ends.
  void Cancel() noexcept;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace quorvan::lab::detail
