#include "stop_watcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

#include "output.h"

namespace quorvan::lab {

namespace {

// SIGINT and SIGTERM, blocked in every thread and taken by the watcher
// thread alone. One the parent left ignored (as a shell without job control
// does for a command started with &, or `trap "" INT` asks) stays ignored and
// out of the set: blocked, it would be kept pending and taken all the same.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGINT, SIGTERM}) {
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
      sigaddset(&set, number);
    }
  }
  return set;
}

// How long after a stop, or after entering its stage, the program may stay in
// a stage before the watcher ends the process: enough for a batch to stop and
// its rows to be written, too little to wait on a stuck fit or write.
std::chrono::milliseconds Grace(Stage stage) {
  switch (stage) {
  case Stage::Working:
    return std::chrono::seconds(5);
  case Stage::Reporting:
    return std::chrono::seconds(2);
  case Stage::Waiting:
  case Stage::Starting:
    return std::chrono::seconds(10);
  case Stage::Joining:
  case Stage::Finishing:
    break;
  }
  return std::chrono::milliseconds(0);
}

// Shared with the watcher thread; plain atomics, so that nothing is torn
// down under it when the process ends.
std::atomic<int> Taken{0}; // the first stop signal taken, 0 until one comes
std::atomic<Stage> CurrentStage{Stage::Starting};
std::atomic<std::int64_t> StageStart{0}; // when the stage began, in steady-clock ticks
sigset_t Watched;                        // what the watcher waits for
std::atomic<bool> Writing{false};        // the main thread is in a write of the report or the runs
pthread_t MainThread;                    // the thread that writes them

// The signal the watcher ends a blocked write of the main thread by, once a
// stop has come: a pipe that no one reads would hold it for ever.
constexpr int WriteInterrupt = SIGURG;

std::int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// On the process that is to be rank 0: the whole report of the request when
// a stop comes while MPI starts, for SIGINT and for SIGTERM; empty elsewhere.
// Never freed, so that it outlives every use by the watcher.
auto* const StoppedWhileJoining = new std::array<std::string, 2>;

std::string& StoppedWhileJoiningBy(int number) { return (*StoppedWhileJoining)[number == SIGINT ? 0 : 1]; }

// Writes the report of no shapes and ends the process, after a stop before
// the batches.
[[noreturn]] void EndStoppedWhileJoining(int number) {
  WriteAll(STDOUT_FILENO, StoppedWhileJoiningBy(number));
  std::_Exit(128 + number);
}

std::int64_t Ticks(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration).count();
}

// Whether the stop taken at `taken` came before the batches, and so is the
// watcher's to end with the report of no shapes: one while MPI starts, or
// one while the command line is read, whose report is ready once MPI starts.
bool StoppedBeforeTheBatches(std::int64_t taken) {
  for (;;) {
    Stage stage = Stage::Joining;
    if (CurrentStage.compare_exchange_strong(stage, Stage::Finishing)) {
      return true;
    }
    if (stage != Stage::Starting || Now() - taken >= Ticks(Grace(Stage::Starting))) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Takes the first stop signal and then ends the process with 128 + its
// number once the program has spent its stage's grace without leaving. A stop
// while MPI starts ends the process at once, with the report of no shapes.
void* WatchStops(void*) {
  int number = 0;
  while (sigwait(&Watched, &number) != 0) {
  }
  Taken.store(number);
  const std::int64_t taken = Now();
  if (StoppedBeforeTheBatches(taken)) {
    EndStoppedWhileJoining(number);
  }
  for (;;) {
    if (Writing.load()) {
      // Again each time round, in case the write had not begun the last time.
      pthread_kill(MainThread, WriteInterrupt);
    }
    const Stage stage = CurrentStage.load();
    const std::int64_t since = std::max(taken, StageStart.load());
    if (Now() - since >= Ticks(Grace(stage))) {
      std::_Exit(128 + number);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace

int StartStopWatcher() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, WatchStops, nullptr);
  pthread_attr_destroy(&attributes);
  return error;
}

void BlockStopSignals() {
  Watched = StopSignals();
  pthread_sigmask(SIG_BLOCK, &Watched, nullptr);
}

int InterruptWritesOnStop() {
  MainThread = pthread_self();
  return InterruptWritesBy(WriteInterrupt);
}

int TakenStop() noexcept { return Taken.load(); }

std::string_view StopName(int number) {
  switch (number) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  default:
    return {};
  }
}

void EnterStage(Stage stage) {
  StageStart.store(Now());
  CurrentStage.store(stage);
}

void ReportIfStoppedWhileJoining(int number, std::string report) { StoppedWhileJoiningBy(number) = std::move(report); }

bool StartWorking() {
  if (Stage joining = Stage::Joining; !CurrentStage.compare_exchange_strong(joining, Stage::Working)) {
    return false;
  }
  StageStart.store(Now());
  return true;
}

int WriteStoppably(int fd, std::string_view text) {
  Writing.store(true);
  const int error = WriteAll(fd, text, &Taken);
  Writing.store(false);
  return error;
}

} // namespace quorvan::lab
