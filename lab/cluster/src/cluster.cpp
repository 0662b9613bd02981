#include "cluster.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <thread>

#include "transport.h"

namespace quorvan::lab {

namespace {

// Message tags of the dealing: a rank asks for runs, rank 0 deals a block
// (first run, count; a count of 0 says nothing is left), a rank sends back
// the records of finished blocks. After a stop, rank 0 tells the others to
// stop (the stop signal), each sends its last word (its stop signal and the
// records of every run it finished), and rank 0 gives the word to leave
// (the exit status) once the report is written.
constexpr int AskTag = 1;
constexpr int DealTag = 2;
constexpr int RecordsTag = 3;
constexpr int StopTag = 4;
constexpr int LastWordTag = 5;
constexpr int LeaveTag = 6;
// The sums of a batch, gathered on rank 0.
constexpr int SumsTag = 0x44;

// The largest block dealt at once, in runs.
constexpr std::int64_t LargestBlock = 4096;

// How long rank 0 waits after a stop for the other processes' last words.
// They answer within milliseconds; one that has not by then is gone or
// stuck. Open MPI's mpirun ends the processes of a job it stops a second
// after telling them, and by then the report must be written.
constexpr auto LastWordWait = std::chrono::milliseconds(500);

// How often the waits for a message look for one.
constexpr auto MessagePoll = std::chrono::milliseconds(1);

bool HasVariable(const char* name) noexcept {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void AppendWords(std::vector<std::byte>& message, std::initializer_list<std::int64_t> words) {
  for (const std::int64_t word : words) {
    const auto* bytes = reinterpret_cast<const std::byte*>(&word);
    message.insert(message.end(), bytes, bytes + sizeof word);
  }
}

std::int64_t WordAt(const std::byte* bytes) {
  std::int64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

} // namespace

using namespace detail;

bool LaunchedByMpi() noexcept {
  // Open MPI's mpirun and PMIx-based launchers (srun --mpi=pmix) set these;
  // srun with PMI-2 sets PMI_RANK.
  return HasVariable("OMPI_COMM_WORLD_SIZE") || HasVariable("PMIX_RANK") || HasVariable("PMI_RANK");
}

World LaunchedWorld() noexcept {
  // The first of the variables that is set and holds a number.
  const auto number = [](std::initializer_list<const char*> names, int otherwise) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      char* end = nullptr;
      const long parsed = value == nullptr ? 0 : std::strtol(value, &end, 10);
      if (value != nullptr && *value != '\0' && *end == '\0' && parsed >= 0 && parsed <= INT32_MAX) {
        return static_cast<int>(parsed);
      }
    }
    return otherwise;
  };
  World world;
  world.Rank = number({"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"}, 0);
  world.Size = std::max(number({"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "SLURM_NTASKS"}, 1), world.Rank + 1);
  return world;
}

World JoinWorld(int& argc, char**& argv) {
  World world;
  if (!LaunchedByMpi() || !StartTransport(argc, argv, world)) {
    return World{};
  }
  world.Distributed = true;
  return world;
}

void LeaveWorld(const World& world) noexcept {
  if (world.Distributed) {
    EndTransport();
  }
}

void StopTheJob(const World& world, int signal) {
  if (!world.Distributed) {
    return;
  }
  // A dealer of no runs, stopped at once: on rank 0 it tells the others and
  // waits for their last words, elsewhere it sends this process's.
  detail::ByteDealer dealer(world, 0, 1, 1, [](const std::byte*) {});
  dealer.Stop(signal);
  while (dealer.Pump()) {
    std::this_thread::sleep_for(MessagePoll);
  }
}

void TellTheJobToLeave(const World& world, int status) noexcept {
  for (int rank = 1; world.Distributed && rank < world.Size; ++rank) {
    SendBytes(rank, LeaveTag, &status, sizeof status);
  }
}

int AwaitLeave(const World& world) noexcept {
  while (world.Distributed) {
    if (Waiting(0, LeaveTag)) {
      int leave = 1;
      ReceiveNow(0, LeaveTag, &leave, sizeof leave);
      return leave;
    }
    std::this_thread::sleep_for(MessagePoll);
  }
  return 0;
}

std::int64_t LargestOfAll(const World& world, std::int64_t value) {
  return world.Distributed ? LargestOfEvery(value) : value;
}

void GatherOnRankZero(const World& world, const std::vector<std::int64_t>& words,
                      const std::function<void(const std::int64_t* theirs)>& take) {
  if (!world.Distributed) {
    return;
  }
  const std::size_t bytes = words.size() * sizeof(std::int64_t);
  if (world.Rank != 0) {
    SendBytes(0, SumsTag, words.data(), bytes);
    return;
  }
  std::vector<std::int64_t> theirs(words.size());
  for (int rank = 1; rank < world.Size; ++rank) {
    ReceiveNow(rank, SumsTag, theirs.data(), bytes);
    take(theirs.data());
  }
}

int RankZeroValue(const World& world, int value) { return world.Distributed ? RankZeroSays(value) : value; }

namespace detail {

ByteDealer::ByteDealer(const World& world, std::int64_t units, std::size_t recordSize, std::int32_t threads,
                       Deliver deliver)
    : Processes(world), Units(std::max<std::int64_t>(units, 0)), RecordSize(recordSize), Threads(std::max(threads, 1)),
      Give(std::move(deliver)), Reach(MostEarlyRecords * Processes.Size), ReplyRequest(std::make_unique<Pending>()),
      BarrierRequest(std::make_unique<Pending>()) {
  if (Processes.Rank == 0) {
    LastWordFrom.assign(static_cast<std::size_t>(Processes.Size), false);
  }
}

ByteDealer::~ByteDealer() {
  if (Processes.Distributed) {
    ReplyRequest->Cancel();
  }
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
    Work.wait(lock, [this] { return Halted || NextUnit >= Units || HasRoom(); });
    if (Halted || NextUnit >= Units) {
      return -1;
    }
    return NextUnit++;
  }
  Work.wait(lock, [this] { return !Queue.empty() || Exhausted || Halted; });
  if (Queue.empty() || Halted) {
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
    if (Arrive(unit, static_cast<const std::byte*>(record))) {
      ArrivedUnits.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  for (Block& block : Blocks) {
    if (unit >= block.First && unit < block.First + block.Count) {
      const auto at = static_cast<std::size_t>(unit - block.First);
      std::memcpy(block.Records.data() + at * RecordSize, record, RecordSize);
      block.Done[at] = true;
      --block.Left;
      return;
    }
  }
}

void ByteDealer::Stop(int signal) noexcept {
  {
    const std::lock_guard lock(Mutex);
    Halted = true;
    Signal = Signal == 0 ? signal : Signal;
  }
  Work.notify_all();
}

bool ByteDealer::Stopped() const noexcept {
  const std::lock_guard lock(Mutex);
  return Halted;
}

int ByteDealer::StopSignal() const noexcept {
  const std::lock_guard lock(Mutex);
  return Signal;
}

void ByteDealer::Close() {
  const std::lock_guard lock(Mutex);
  Closed = true;
  Early = {};
  Held = {};
  WaitingRecords = 0;
}

bool ByteDealer::Arrive(std::int64_t unit, const std::byte* record) {
  // A run's record can come twice (in a block sent back and again in a last
  // word): only the first counts.
  if (Closed || unit < Delivered) {
    return false;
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
    if (Held[slot]) {
      return false;
    }
    std::memcpy(Early.data() + slot * RecordSize, record, RecordSize);
    Held[slot] = true;
    ++WaitingRecords;
    return true;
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
    if (WaitingRecords == 0 || !Held[Head]) {
      break;
    }
    record = Early.data() + Head * RecordSize;
    --WaitingRecords;
  }
  if (full) {
    Work.notify_all();
  }
  return true;
}

void ByteDealer::DealTo(int rank) {
  std::int64_t block[2] = {0, 0};
  {
    const std::lock_guard lock(Mutex);
    if (!Halted && NextUnit < Units) {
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
  SendBytes(rank, DealTag, block, sizeof block);
}

void ByteDealer::Store(const std::byte* ranges, std::size_t size) {
  // Ranges of runs, each its first run and count and then their records;
  // one that is not of this batch's runs is left out.
  const std::lock_guard lock(Mutex);
  constexpr std::size_t head = 2 * sizeof(std::int64_t);
  while (size >= head) {
    const std::int64_t first = WordAt(ranges);
    const std::int64_t count = WordAt(ranges + sizeof(std::int64_t));
    ranges += head;
    size -= head;
    if (first < 0 || count < 0 || count > Units - first || static_cast<std::size_t>(count) * RecordSize > size) {
      return;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * RecordSize;
    for (std::int64_t unit = first; unit < first + count; ++unit) {
      if (Arrive(unit, ranges + static_cast<std::size_t>(unit - first) * RecordSize)) {
        ArrivedUnits.fetch_add(1, std::memory_order_relaxed);
      }
    }
    ranges += bytes;
    size -= bytes;
  }
}

void ByteDealer::Receive(int source, int tag, int bytes) {
  const std::vector<std::byte> message = ReceiveBytes(source, tag, bytes);
  if (tag == AskTag) {
    DealTo(source);
  } else if (tag == RecordsTag) {
    Store(message.data(), message.size());
  } else if (tag == LastWordTag) {
    TakeLastWord(source, message);
  }
}

void ByteDealer::ReceiveAll() {
  if (!Stopped()) {
    for (auto message = Waiting(AnySource, AnyTag); message; message = Waiting(AnySource, AnyTag)) {
      Receive(message->Source, message->Tag, message->Bytes);
    }
    return;
  }
  // After a stop, what a process sends behind its last word is for the next
  // dealer (the cluster's tests run one after another): each process is
  // heard until it has spoken its last.
  for (bool heard = true; heard;) {
    heard = false;
    for (int rank = 1; rank < Processes.Size; ++rank) {
      if (!LastWordFrom[static_cast<std::size_t>(rank)]) {
        if (const auto message = Waiting(rank, AnyTag)) {
          Receive(rank, message->Tag, message->Bytes);
          heard = true;
        }
      }
    }
  }
}

void ByteDealer::TakeLastWord(int from, const std::vector<std::byte>& message) {
  if (message.size() < sizeof(std::int64_t)) {
    return;
  }
  Store(message.data() + sizeof(std::int64_t), message.size() - sizeof(std::int64_t));
  // A last word is a stop too: the process that sends one has stopped.
  Stop(static_cast<int>(WordAt(message.data())));
  const auto rank = static_cast<std::size_t>(from);
  if (rank < LastWordFrom.size() && !LastWordFrom[rank]) {
    LastWordFrom[rank] = true;
    ++LastWords;
  }
}

void ByteDealer::SendStops() {
  const std::int64_t signal = StopSignal();
  for (int rank = 1; rank < Processes.Size; ++rank) {
    if (!LastWordFrom[static_cast<std::size_t>(rank)]) {
      SendBytes(rank, StopTag, &signal, sizeof signal);
    }
  }
  StopsSent = true;
  LastWordDeadline = std::chrono::steady_clock::now() + LastWordWait;
}

void ByteDealer::ReceiveStop() {
  if (Waiting(0, StopTag)) {
    std::int64_t signal = 0;
    ReceiveNow(0, StopTag, &signal, sizeof signal);
    Stop(static_cast<int>(signal));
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
    block.Done.assign(static_cast<std::size_t>(count), false);
    Blocks.push_back(std::move(block));
    for (std::int64_t unit = first; unit < first + count; ++unit) {
      Queue.push_back(unit);
    }
    Queued += count;
  }
  Work.notify_all();
}

void ByteDealer::SendFinished() {
  std::vector<std::byte> message;
  {
    const std::lock_guard lock(Mutex);
    for (auto block = Blocks.begin(); block != Blocks.end();) {
      if (block->Left == 0) {
        AppendWords(message, {block->First, block->Count});
        message.insert(message.end(), block->Records.begin(), block->Records.end());
        block = Blocks.erase(block);
      } else {
        ++block;
      }
    }
  }
  if (!message.empty()) {
    SendBytes(0, RecordsTag, message.data(), message.size());
  }
}

void ByteDealer::SendLastWord() {
  // The stop signal, then every run finished of the blocks this process
  // holds, as ranges of consecutive runs: with them rank 0 reports all that
  // was done, not only the blocks that happened to be complete.
  std::vector<std::byte> message;
  {
    const std::lock_guard lock(Mutex);
    AppendWords(message, {Signal});
    for (const Block& block : Blocks) {
      for (std::int64_t from = 0; from < block.Count;) {
        if (!block.Done[static_cast<std::size_t>(from)]) {
          ++from;
          continue;
        }
        std::int64_t to = from;
        while (to < block.Count && block.Done[static_cast<std::size_t>(to)]) {
          ++to;
        }
        AppendWords(message, {block.First + from, to - from});
        const auto records =
            block.Records.begin() + static_cast<std::ptrdiff_t>(from) * static_cast<std::ptrdiff_t>(RecordSize);
        message.insert(message.end(), records,
                       records + static_cast<std::ptrdiff_t>((to - from) * static_cast<std::int64_t>(RecordSize)));
        from = to;
      }
    }
    Blocks.clear();
  }
  SendBytes(0, LastWordTag, message.data(), message.size());
}

void ByteDealer::Request() {
  const std::int64_t none = 0;
  SendBytes(0, AskTag, &none, sizeof none);
  ReplyRequest->Receive(0, DealTag, Reply, sizeof Reply);
  Asked = true;
}

void ByteDealer::EnterBarrier() {
  // No process starts asking for the next batch's runs before every process
  // is done with this one, so that an ask is never answered from the wrong
  // batch. The barrier does not block: a stop may still come while waiting.
  BarrierRequest->Barrier();
  InBarrier = true;
}

bool ByteDealer::BarrierPassed() {
  const bool passed = BarrierRequest->Done();
  InBarrier = !passed;
  return passed;
}

void ByteDealer::DealDeferred() {
  // The asks that waited for room, answered once there is room or a stop.
  std::vector<int> deferred;
  {
    const std::lock_guard lock(Mutex);
    deferred.swap(Deferred);
  }
  for (const int rank : deferred) {
    DealTo(rank);
  }
}

bool ByteDealer::Pump() {
  if (Over) {
    return false;
  }
  Over = !(Processes.Rank == 0 ? PumpFirst() : PumpOther());
  return !Over;
}

bool ByteDealer::PumpFirst() {
  if (!Processes.Distributed) {
    const std::lock_guard lock(Mutex);
    return !Halted && ArrivedUnits.load(std::memory_order_relaxed) < Units;
  }
  if (!Stopped()) {
    if (InBarrier) {
      // Asks for the next batch wait for the next dealer; a stop is taken now.
      for (auto word = Waiting(AnySource, LastWordTag); !Stopped() && word; word = Waiting(AnySource, LastWordTag)) {
        TakeLastWord(word->Source, ReceiveBytes(word->Source, LastWordTag, word->Bytes));
      }
      if (!Stopped()) {
        return !BarrierPassed();
      }
    } else {
      ReceiveAll();
      DealDeferred();
      if (!Stopped()) {
        if (ArrivedUnits.load(std::memory_order_relaxed) == Units && RanksDone == Processes.Size) {
          EnterBarrier();
        }
        return true;
      }
    }
  }
  // Stopped: tell the others once, then take their last words until each
  // has spoken or the deadline has passed.
  if (!StopsSent) {
    SendStops();
  }
  ReceiveAll();
  DealDeferred();
  return LastWords < Processes.Size - 1 && std::chrono::steady_clock::now() < LastWordDeadline;
}

bool ByteDealer::Answered() {
  const bool answered = ReplyRequest->Done();
  Asked = Asked && !answered;
  return answered;
}

bool ByteDealer::PumpOther() {
  ReceiveStop();
  if (Stopped()) {
    if (!LastWordSent) {
      SendLastWord();
      LastWordSent = true;
      LastWordDeadline = std::chrono::steady_clock::now() + LastWordWait;
    }
    // Rank 0 answers an open ask before it reads the last word behind it;
    // taking the answer leaves nothing of this batch for the next one.
    return Asked && !Answered() && std::chrono::steady_clock::now() < LastWordDeadline;
  }
  if (InBarrier) {
    return !BarrierPassed();
  }
  SendFinished();
  if (Asked) {
    if (Answered()) {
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
  bool idle = false;
  {
    const std::lock_guard lock(Mutex);
    queued = Queued;
    idle = Blocks.empty();
  }
  // Ask for the next block while this process still has work for every
  // thread, so that its threads never wait for the answer.
  if (!Asked && !Exhausted && queued <= Threads) {
    Request();
  }
  if (Exhausted && idle) {
    EnterBarrier();
  }
  return true;
}

} // namespace detail

} // namespace quorvan::lab
