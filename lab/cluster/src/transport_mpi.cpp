#include "transport.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvan::lab::detail {

namespace {

// How long a message whose envelope has come may take to arrive whole. Its
// bytes are in a shared segment or are read from the sender's memory at
// once; one that takes longer comes from a process that died as it sent it,
// and waiting for it would hold rank 0 from writing the report for ever.
constexpr auto WholeMessageWait = std::chrono::seconds(2);

int SourceOf(int source) { return source == AnySource ? MPI_ANY_SOURCE : source; }
int TagOf(int tag) { return tag == AnyTag ? MPI_ANY_TAG : tag; }

} // namespace

struct Pending::State {
  MPI_Request Request = MPI_REQUEST_NULL;
};

bool StartTransport(int& argc, char**& argv, World& world) {
  // Only the thread that started MPI calls it; the workers never do.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &world.Rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world.Size);
  return true;
}

void EndTransport() noexcept { MPI_Finalize(); }

std::optional<Envelope> Waiting(int source, int tag) {
  int waiting = 0;
  MPI_Status status;
  if (MPI_Iprobe(SourceOf(source), TagOf(tag), MPI_COMM_WORLD, &waiting, &status) != MPI_SUCCESS || waiting == 0) {
    return std::nullopt;
  }
  int bytes = 0;
  MPI_Get_count(&status, MPI_BYTE, &bytes);
  return Envelope{status.MPI_SOURCE, status.MPI_TAG, std::max(bytes, 0)};
}

// MPI may still write into the buffer of a message that did not arrive in
// time, so that buffer is left to MPI, never freed: it is only ever lost by
// a job that is ending.
std::vector<std::byte> ReceiveBytes(int source, int tag, int bytes) {
  auto message = std::make_unique<std::vector<std::byte>>(static_cast<std::size_t>(bytes));
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Irecv(message->data(), bytes, MPI_BYTE, source, tag, MPI_COMM_WORLD, &request);
  const auto deadline = std::chrono::steady_clock::now() + WholeMessageWait;
  for (int done = 0; MPI_Test(&request, &done, MPI_STATUS_IGNORE) == MPI_SUCCESS;) {
    if (done != 0) {
      return std::move(*message);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::yield();
  }
  MPI_Cancel(&request);
  MPI_Request_free(&request);
  static_cast<void>(message.release());
  return {};
}

void ReceiveNow(int source, int tag, void* data, std::size_t bytes) {
  MPI_Recv(data, static_cast<int>(bytes), MPI_BYTE, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

void SendBytes(int rank, int tag, const void* data, std::size_t bytes) {
  MPI_Send(data, static_cast<int>(bytes), MPI_BYTE, rank, tag, MPI_COMM_WORLD);
}

std::int64_t LargestOfEvery(std::int64_t value) {
  std::int64_t largest = value;
  MPI_Allreduce(&value, &largest, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
  return largest;
}

int RankZeroSays(int value) {
  MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return value;
}

Pending::Pending() : state_(std::make_unique<State>()) {}
Pending::~Pending() = default;

void Pending::Receive(int source, int tag, void* data, std::size_t bytes) {
  MPI_Irecv(data, static_cast<int>(bytes), MPI_BYTE, source, tag, MPI_COMM_WORLD, &state_->Request);
}

void Pending::Barrier() { MPI_Ibarrier(MPI_COMM_WORLD, &state_->Request); }

bool Pending::Done() {
  int done = 0;
  MPI_Test(&state_->Request, &done, MPI_STATUS_IGNORE);
  return done != 0;
}

bool Pending::Open() const noexcept { return state_->Request != MPI_REQUEST_NULL; }

void Pending::Cancel() noexcept {
  if (state_->Request != MPI_REQUEST_NULL) {
    MPI_Cancel(&state_->Request);
    MPI_Request_free(&state_->Request);
  }
}

} // namespace quorvan::lab::detail
