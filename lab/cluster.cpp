#include "cluster.h"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>

namespace quorvan::lab {

namespace {

// Message tags of the dealing: a rank asks for runs, rank 0 deals a block
// (first run, count; a count of 0 says nothing is left), a rank sends back
// a finished block's records behind its first run and count.
constexpr int AskTag = 1;
constexpr int DealTag = 2;
constexpr int RecordsTag = 3;

// The largest block dealt at once, in runs.
constexpr std::int64_t LargestBlock = 4096;

bool HasVariable(const char* name) noexcept {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

MPI_Request& AsRequest(void*& slot) { return *static_cast<MPI_Request*>(slot); }

} // namespace

bool LaunchedByMpi() noexcept {
  // Open MPI's mpirun and PMIx-based launchers (srun --mpi=pmix) set these;
  // srun with PMI-2 sets PMI_RANK.
  return HasVariable("OMPI_COMM_WORLD_SIZE") || HasVariable("PMIX_RANK") || HasVariable("PMI_RANK");
}

World JoinWorld(int& argc, char**& argv) {
  World world;
  if (!LaunchedByMpi()) {
    return world;
  }
  // Only the thread that started MPI calls it; the workers never do.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &world.Rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world.Size);
  world.Distributed = true;
  return world;
}

void LeaveWorld(const World& world) noexcept {
  if (world.Distributed) {
    MPI_Finalize();
  }
}

namespace detail {

ByteDealer::ByteDealer(const World& world, std::int64_t units, std::size_t recordSize, std::int32_t threads,
                       Deliver deliver)
    : Processes(world), Units(std::max<std::int64_t>(units, 0)), RecordSize(recordSize), Threads(std::max(threads, 1)),
      Give(std::move(deliver)), Reach(MostEarlyRecords * Processes.Size) {
  ReplyRequest = new MPI_Request(MPI_REQUEST_NULL);
}

ByteDealer::~ByteDealer() {
  MPI_Request& reply = AsRequest(ReplyRequest);
  if (reply != MPI_REQUEST_NULL && Processes.Distributed) {
    MPI_Cancel(&reply);
    MPI_Request_free(&reply);
  }
  delete static_cast<MPI_Request*>(ReplyRequest);
}

std::int64_t ByteDealer::NextBlockSize() const noexcept {
  // A share of what is left for every thread of every process, halved and
  // halved again towards the end, so that the last blocks are small.
  const std::int64_t left = Units - NextUnit;
  const std::int64_t share = left / (4 * std::int64_t{Processes.Size} * Threads);
  return std::clamp<std::int64_t>(share, 1, LargestBlock);
}

std::int64_t ByteDealer::Take() {
  std::unique_lock lock(Mutex);
  if (Processes.Rank == 0) {
    // Rank 0's own threads take single runs from the common supply, while
    // the records that came early have room to wait.
    Work.wait(lock, [this] { return Stopped || NextUnit >= Units || HasRoom(); });
    if (Stopped || NextUnit >= Units) {
      return -1;
    }
    return NextUnit++;
  }
  Work.wait(lock, [this] { return !Queue.empty() || Exhausted || Stopped; });
  if (Queue.empty() || Stopped) {
    return -1;
  }
  const std::int64_t unit = Queue.front();
  Queue.pop_front();
  --Queued;
  return unit;
}

void ByteDealer::Finish(std::int64_t unit, const void* record) {
  const std::lock_guard lock(Mutex);
  if (Processes.Rank == 0) {
    Arrive(unit, static_cast<const std::byte*>(record));
    ArrivedUnits.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  for (Block& block : Blocks) {
    if (unit >= block.First && unit < block.First + block.Count) {
      std::memcpy(block.Records.data() + static_cast<std::size_t>(unit - block.First) * RecordSize, record, RecordSize);
      --block.Left;
      return;
    }
  }
}

void ByteDealer::Stop() noexcept {
  {
    const std::lock_guard lock(Mutex);
    Stopped = true;
  }
  Work.notify_all();
}

void ByteDealer::Close() {
  const std::lock_guard lock(Mutex);
  Closed = true;
  Early = {};
  Held = {};
  Waiting = 0;
}

void ByteDealer::Arrive(std::int64_t unit, const std::byte* record) {
  if (Closed) {
    return;
  }
  const auto ahead = static_cast<std::size_t>(unit - Delivered);
  if (ahead > 0) {
    // Wait for the units before it. Rank 0 deals the units in order, so the
    // ring holds no more than the units dealt while the oldest was out.
    if (ahead >= Held.size()) {
      const std::size_t slots = std::bit_ceil(ahead + 1);
      std::vector<std::byte> early(slots * RecordSize);
      std::vector<bool> held(slots, false);
      for (std::size_t slot = 0; slot < Held.size(); ++slot) {
        const std::size_t from = (Head + slot) % Held.size();
        held[slot] = Held[from];
        std::memcpy(early.data() + slot * RecordSize, Early.data() + from * RecordSize, RecordSize);
      }
      Early = std::move(early);
      Held = std::move(held);
      Head = 0;
    }
    const std::size_t slot = (Head + ahead) % Held.size();
    std::memcpy(Early.data() + slot * RecordSize, record, RecordSize);
    Held[slot] = true;
    ++Waiting;
    return;
  }
  // The next one in run order, then those that waited for it.
  const bool full = !HasRoom();
  for (;;) {
    Give(record);
    ++Delivered;
    if (Held.empty()) {
      break;
    }
    Held[Head] = false;
    Head = (Head + 1) % Held.size();
    if (Waiting == 0 || !Held[Head]) {
      break;
    }
    record = Early.data() + Head * RecordSize;
    --Waiting;
  }
  if (full) {
    Work.notify_all();
  }
}

void ByteDealer::DealTo(int rank) {
  std::int64_t block[2] = {0, 0};
  {
    const std::lock_guard lock(Mutex);
    if (!Stopped && NextUnit < Units) {
      if (!HasRoom()) {
        Deferred.push_back(rank);
        return;
      }
      block[0] = NextUnit;
      block[1] = NextBlockSize();
      NextUnit += block[1];
    }
  }
  if (block[1] == 0) {
    ++RanksDone;
  }
  MPI_Send(block, 2, MPI_INT64_T, rank, DealTag, MPI_COMM_WORLD);
}

void ByteDealer::ReceiveAll() {
  for (;;) {
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
    if (waiting == 0) {
      return;
    }
    if (status.MPI_TAG == AskTag) {
      std::int64_t none = 0;
      MPI_Recv(&none, 1, MPI_INT64_T, status.MPI_SOURCE, AskTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      DealTo(status.MPI_SOURCE);
      continue;
    }
    int bytes = 0;
    MPI_Get_count(&status, MPI_BYTE, &bytes);
    std::vector<std::byte> message(static_cast<std::size_t>(bytes));
    MPI_Recv(message.data(), bytes, MPI_BYTE, status.MPI_SOURCE, RecordsTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::int64_t head[2];
    std::memcpy(head, message.data(), sizeof head);
    const std::lock_guard lock(Mutex);
    for (std::int64_t i = 0; i < head[1]; ++i) {
      Arrive(head[0] + i, message.data() + sizeof head + static_cast<std::size_t>(i) * RecordSize);
    }
    ArrivedUnits.fetch_add(head[1], std::memory_order_relaxed);
  }
}

void ByteDealer::TakeBlock(std::int64_t first, std::int64_t count) {
  {
    const std::lock_guard lock(Mutex);
    Block block;
    block.First = first;
    block.Count = count;
    block.Left = count;
    block.Records.resize(static_cast<std::size_t>(count) * RecordSize);
    Blocks.push_back(std::move(block));
    for (std::int64_t unit = first; unit < first + count; ++unit) {
      Queue.push_back(unit);
    }
    Queued += count;
  }
  Work.notify_all();
}

void ByteDealer::SendFinished() {
  std::vector<Block> finished;
  {
    const std::lock_guard lock(Mutex);
    for (auto block = Blocks.begin(); block != Blocks.end();) {
      if (block->Left == 0) {
        finished.push_back(std::move(*block));
        block = Blocks.erase(block);
      } else {
        ++block;
      }
    }
  }
  for (const Block& block : finished) {
    std::vector<std::byte> message(2 * sizeof(std::int64_t) + block.Records.size());
    const std::int64_t head[2] = {block.First, block.Count};
    std::memcpy(message.data(), head, sizeof head);
    std::memcpy(message.data() + sizeof head, block.Records.data(), block.Records.size());
    MPI_Send(message.data(), static_cast<int>(message.size()), MPI_BYTE, 0, RecordsTag, MPI_COMM_WORLD);
  }
}

void ByteDealer::Request() {
  const std::int64_t none = 0;
  MPI_Send(&none, 1, MPI_INT64_T, 0, AskTag, MPI_COMM_WORLD);
  MPI_Irecv(Reply, 2, MPI_INT64_T, 0, DealTag, MPI_COMM_WORLD, &AsRequest(ReplyRequest));
  Asked = true;
}

bool ByteDealer::Pump() {
  if (Over) {
    return false;
  }
  if (Processes.Rank == 0) {
    if (Processes.Distributed) {
      ReceiveAll();
      std::vector<int> deferred;
      {
        const std::lock_guard lock(Mutex);
        deferred.swap(Deferred);
      }
      for (const int rank : deferred) {
        DealTo(rank);
      }
    }
    {
      const std::lock_guard lock(Mutex);
      if (Stopped) {
        return false;
      }
      if (ArrivedUnits.load(std::memory_order_relaxed) < Units || RanksDone < Processes.Size) {
        return true;
      }
    }
    Finished();
    return false;
  }

  SendFinished();
  if (Asked) {
    int answered = 0;
    MPI_Test(&AsRequest(ReplyRequest), &answered, MPI_STATUS_IGNORE);
    if (answered != 0) {
      Asked = false;
      if (Reply[1] == 0) {
        {
          const std::lock_guard lock(Mutex);
          Exhausted = true;
        }
        Work.notify_all();
      } else {
        TakeBlock(Reply[0], Reply[1]);
      }
    }
  }
  std::int64_t queued = 0;
  bool stopped = false;
  bool idle = false;
  {
    const std::lock_guard lock(Mutex);
    queued = Queued;
    stopped = Stopped;
    idle = Blocks.empty();
  }
  if (stopped) {
    return false;
  }
  // Ask for the next block while this process still has work for every
  // thread, so that its threads never wait for the answer.
  if (!Asked && !Exhausted && queued <= Threads) {
    Request();
  }
  if (Exhausted && idle) {
    Finished();
    return false;
  }
  return true;
}

void ByteDealer::Finished() {
  Over = true;
  // No process starts asking for the next batch's runs before every process
  // is done with this one, so that an ask is never answered from the wrong
  // batch.
  if (Processes.Distributed) {
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

} // namespace detail

} // namespace quorvan::lab
