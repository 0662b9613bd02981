#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "heap_bytes.h"

namespace quorvan::lab {

// The processes of one job: rank 0 of 1 unless the program was started by
// mpirun or srun, which start MPI.
struct World {
  int Rank = 0;
  int Size = 1;
  bool Distributed = false; // MPI was started and must be ended
};

// Whether the environment shows a start by an MPI launcher (mpirun, srun).
bool LaunchedByMpi() noexcept;
// The rank and size the launcher gave this process, as its environment
// tells them before MPI has started (Distributed stays false); a world of
// one without a launcher.
World LaunchedWorld() noexcept;
// Starts MPI when launched by mpirun or srun; a world of one otherwise. MPI
// errors (a process of the job gone) are returned, not fatal: the job's
// stop reaches the others all the same.
World JoinWorld(int& argc, char**& argv);
// Ends MPI when JoinWorld started it; every process calls it at its end.
void LeaveWorld(const World& world) noexcept;

// Stops the batch the other processes of the job are in, from a process that
// is between two batches itself (stopped before its next one); `signal` is
// the stop signal that asked for it, 0 for none. On rank 0 it waits, as a
// stopped batch does, for the other processes to have stopped.
void StopTheJob(const World& world, int signal);

// On rank 0, once everything is written: tells every other process of the
// job to end with the status.
void TellTheJobToLeave(const World& world, int status) noexcept;
// On the other ranks, after a stop: waits for rank 0's word and returns the
// status it gives. The launcher ends the job when rank 0 ends without one.
int AwaitLeave(const World& world) noexcept;

// Rank 0 deals no run more than this many runs (times the processes) past
// the oldest run still out, so that the records that come in while it is
// out, and wait for it, stay few: these many on one process; on several, a
// block of runs more at most.
inline constexpr std::int64_t MostEarlyRecords = 65536;

// The heap rank 0's dealer takes at its most for the records of `units`
// runs of `recordSize` bytes that come in ahead of a run still out, on one
// process: a ring that doubles up to MostEarlyRecords slots, the old one
// held while the new one fills.
inline std::uint64_t EarlyRecordBytes(std::int64_t units, std::size_t recordSize) noexcept {
  const auto early = static_cast<std::uint64_t>(std::clamp<std::int64_t>(units, 0, MostEarlyRecords));
  return BytesPlus(GrownBytes(early, recordSize), GrownBytes(early / 2, recordSize));
}

// Sums of a batch across the job, called by every process of the world
// alike; in a world of one they answer at once.
// The largest of every process's value, on every process.
std::int64_t LargestOfAll(const World& world, std::int64_t value);
// On rank 0: every other process's words, as many as its own, handed to
// take rank by rank. On the others: sends their words to rank 0.
void GatherOnRankZero(const World& world, const std::vector<std::int64_t>& words,
                      const std::function<void(const std::int64_t* theirs)>& take);
// Rank 0's value, on every process.
int RankZeroValue(const World& world, int value);

namespace detail {

class Pending;

// The byte-level dealing behind RunDealer.
class ByteDealer {
public:
  // On rank 0, takes each record in run order, with the dealer's lock held.
  using Deliver = std::function<void(const std::byte* record)>;

  ByteDealer(const World& world, std::int64_t units, std::size_t recordSize, std::int32_t threads, Deliver deliver);
  ~ByteDealer();
  ByteDealer(const ByteDealer&) = delete;
  ByteDealer& operator=(const ByteDealer&) = delete;

  std::int64_t Take();
  void Finish(std::int64_t unit, const void* record);
  bool Pump();
  void Stop(int signal) noexcept;
  bool Stopped() const noexcept;
  int StopSignal() const noexcept;
  std::int64_t Arrived() const noexcept { return ArrivedUnits.load(std::memory_order_relaxed); }
  void Close();

private:
  struct Block {
    std::int64_t First = 0;
    std::int64_t Count = 0;
    std::int64_t Left = 0;          // units not finished yet
    std::vector<std::byte> Records; // this process's records of the block
    std::vector<bool> Done;         // which of its units are finished
  };

  std::int64_t NextBlockSize() const noexcept;
  bool PumpFirst();
  bool PumpOther();
  void DealTo(int rank);
  void TakeBlock(std::int64_t first, std::int64_t count);
  void Store(const std::byte* ranges, std::size_t size);
  void SendFinished();
  void SendLastWord();
  void ReceiveAll();
  void Receive(int source, int tag, int bytes);
  void ReceiveStop();
  void TakeLastWord(int from, const std::vector<std::byte>& message);
  void SendStops();
  void Request();
  bool Answered();
  void EnterBarrier();
  bool BarrierPassed();
  void DealDeferred();
  bool Arrive(std::int64_t unit, const std::byte* record);
  bool HasRoom() const noexcept { return NextUnit - Delivered < Reach; }

  World Processes;
  std::int64_t Units = 0;
  std::size_t RecordSize = 0;
  std::int32_t Threads = 1;

  // Dealing, on rank 0 only.
  std::int64_t NextUnit = 0;
  int RanksDone = 1; // ranks told that nothing is left, rank 0 counted
  std::atomic<std::int64_t> ArrivedUnits{0};
  // Gathering, on rank 0 only: the records of units 0 .. Delivered-1 went to
  // Give; those that came in while a unit before them was still out wait in
  // Early, a ring whose slot Head is unit Delivered's.
  Deliver Give;
  std::int64_t Delivered = 0;
  bool Closed = false;          // Give takes nothing more
  std::vector<std::byte> Early; // Held.size() slots of RecordSize bytes
  std::vector<bool> Held;       // which slots of Early hold a record
  std::size_t Head = 0;
  std::size_t WaitingRecords = 0; // records in Early
  std::int64_t Reach = 0;         // how far past unit Delivered runs are dealt
  std::vector<int> Deferred;      // ranks whose ask waits until there is room

  // Stopping, on rank 0: the other processes are told once, and each sends
  // back its last word (the runs it finished of its blocks) or is given up
  // on at the deadline, gone or too slow. The others wait as long for the
  // answer to an ask still open.
  bool StopsSent = false;
  std::vector<bool> LastWordFrom;
  int LastWords = 0;
  std::chrono::steady_clock::time_point LastWordDeadline{};

  // Asking, on the other ranks.
  bool Asked = false;
  bool LastWordSent = false;
  bool Exhausted = false;
  std::int64_t Reply[2] = {0, 0};
  std::unique_ptr<Pending> ReplyRequest;

  // Between two batches: every process waits for the others to be done.
  std::unique_ptr<Pending> BarrierRequest;
  bool InBarrier = false;

  // Shared with the worker threads.
  mutable std::mutex Mutex;
  std::condition_variable Work;
  std::deque<std::int64_t> Queue;
  std::deque<Block> Blocks; // in the order taken
  std::int64_t Queued = 0;  // units in Queue
  bool Halted = false;      // stopped, here or by another process
  int Signal = 0;           // the stop signal of the job as this process knows it
  bool Over = false;        // Pump has returned false
};

} // namespace detail

// Deals the runs 0 .. units-1 of a batch to every process of the world as
// their threads ask for more, in blocks that shrink towards the end so that
// every process stays busy to the last run, and gathers every run's record
// on rank 0. Which process runs which run changes from job to job; what a
// run computes does not, so the records on rank 0 are the same for any
// number of processes and threads. Without MPI it is a shared counter.
//
// A stop on any process stops the whole job: rank 0 tells the others, and
// each sends back every run it finished, so that rank 0 holds all that was
// done when the stop came.
//
// Worker threads call Take and Finish; the thread that made the dealer calls
// Pump until it returns false, then reads Records on rank 0.
//
// On rank 0 a record is held only until every record before it is in: the
// dealer keeps every record for Records, or hands each to a sink in run
// order and keeps none. After a stop, the runs finished before the first
// unfinished one are the ones that reach it.
template <class Record> class RunDealer {
  static_assert(std::is_trivially_copyable_v<Record>);

public:
  // Called on rank 0 with each record in run order, as soon as the records of
  // every run before it are in, on a worker thread or in Pump, with the
  // dealer's lock held: it must be quick and must not call the dealer.
  using Sink = std::function<void(const Record& record)>;

  // Keeps the records for Records.
  RunDealer(const World& world, std::int64_t units, std::int32_t threads)
      : Bytes(world, units, sizeof(Record), threads,
              [this](const std::byte* record) { Kept.push_back(Read(record)); }) {
    if (world.Rank == 0) {
      Kept.reserve(static_cast<std::size_t>(std::max<std::int64_t>(units, 0)));
    }
  }
  // Hands the records to sink and keeps none.
  RunDealer(const World& world, std::int64_t units, std::int32_t threads, Sink sink)
      : Bytes(world, units, sizeof(Record), threads,
              [sink = std::move(sink)](const std::byte* record) { sink(Read(record)); }) {}

  // The next run for the calling worker thread; -1 when there are no more.
  // Waits while this process is waiting for a block from rank 0.
  std::int64_t Take() { return Bytes.Take(); }
  // Hands in the record of a run that Take gave.
  void Finish(std::int64_t unit, const Record& record) { Bytes.Finish(unit, &record); }
  // Moves blocks and records between the processes; false once this
  // process has nothing left to do. Call it every millisecond or so, after a
  // stop too: it passes the stop on.
  bool Pump() { return Bytes.Pump(); }
  // Stops the batch on every process, for the stop signal `signal` (0 for
  // none): no run is dealt or taken any more, Take returns -1.
  void Stop(int signal = 0) noexcept { Bytes.Stop(signal); }
  // Whether the batch was stopped, here or by another process.
  bool Stopped() const noexcept { return Bytes.Stopped(); }
  // The stop signal the job was stopped by, as far as this process knows.
  int StopSignal() const noexcept { return Bytes.StopSignal(); }
  // On rank 0, how many runs' records are in.
  std::int64_t Arrived() const noexcept { return Bytes.Arrived(); }
  // Takes no more records: once it returns, the sink is not called again,
  // even by a thread still in a run.
  void Close() { Bytes.Close(); }
  // On rank 0 of a dealer that keeps them, after Pump returned false: the
  // records of runs 0, 1, ... up to the first run whose record is not in (all
  // of them unless stopped). Closes the dealer and gives its records away.
  std::vector<Record> Records() {
    Bytes.Close();
    return std::move(Kept);
  }

private:
  static Record Read(const std::byte* bytes) noexcept {
    Record record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
  }

  std::vector<Record> Kept; // before Bytes, which fills it
  detail::ByteDealer Bytes;
};

} // namespace quorvan::lab
