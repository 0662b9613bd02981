#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>
#include <vector>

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

namespace detail {

// The byte-level dealing behind RunDealer.
class ByteDealer {
public:
  ByteDealer(const World& world, std::int64_t units, std::size_t recordSize, std::int32_t threads);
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
  std::vector<std::byte> FinishedPrefix() const;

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

  World Processes;
  std::int64_t Units = 0;
  std::size_t RecordSize = 0;
  std::int32_t Threads = 1;

  // Dealing, on rank 0 only.
  std::int64_t NextUnit = 0;
  int RanksDone = 1;          // ranks told that nothing is left, rank 0 counted
  std::vector<std::byte> All; // every unit's record
  std::vector<bool> Have;     // which units' records are in All
  std::atomic<std::int64_t> ArrivedUnits{0};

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
  void* ReplyRequest = nullptr;

  // Between two batches: every process waits for the others to be done.
  void* BarrierRequest = nullptr;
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
template <class Record> class RunDealer {
  static_assert(std::is_trivially_copyable_v<Record>);

public:
  RunDealer(const World& world, std::int64_t units, std::int32_t threads)
      : Bytes(world, units, sizeof(Record), threads) {}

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
  // On rank 0, after Pump returned false: the records of runs 0, 1, ... up
  // to the first run whose record is not in (all of them unless stopped).
  std::vector<Record> Records() const {
    const std::vector<std::byte> bytes = Bytes.FinishedPrefix();
    std::vector<Record> records(bytes.size() / sizeof(Record));
    if (!records.empty()) {
      std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
    }
    return records;
  }

private:
  detail::ByteDealer Bytes;
};

} // namespace quorvan::lab
