#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "attack.h"
#include "random_source.h"
#include "run_events.h"
#include "sync_loop.h"

namespace quorvan::lab {

namespace {

// Passes a run's events on to the attack and then the observer, leaves the
// run when the batch is told to stop, and notes whether the attack holds A's
// key by the criterion when A and B become equal.
class RunWatcher final : public tRunListener {
public:
  RunWatcher(std::unique_ptr<Attack> attack, const SuccessCriterion& success, const std::atomic<bool>& stop) noexcept
      : attack_(std::move(attack)), success_(success), stop_(stop) {}

  void Reset(std::uint64_t attackSeed, RunObserver* observer) noexcept {
    SeedState(random_, attackSeed);
    observer_ = observer;
    stopped_ = false;
    broken_ = false;
    bestOverlap_ = NoOverlap;
    if (observer_ != nullptr) {
      observer_->SetEavesdroppers(attack_.get());
    }
  }

  void Started(const tRunMachines& run) override {
    if (attack_ != nullptr) {
      attack_->RunStarted(ShapeOf(run), random_);
    }
    if (observer_ != nullptr) {
      observer_->Started(run);
    }
  }

  bool Agreed(const AgreeingStep& step) override {
    if (stop_.load(std::memory_order_relaxed)) {
      stopped_ = true;
      return false;
    }
    if (attack_ != nullptr) {
      attack_->StepAgreed(step, random_);
      broken_ = step.Distance == 0 && attack_->HoldsKeyBy(step.Run, success_);
      bestOverlap_ = step.Distance == 0 ? attack_->BestOverlap(step.Run) : bestOverlap_;
    }
    return observer_ == nullptr || observer_->Agreed(step);
  }

  bool ReadsRecords() const noexcept override { return observer_ != nullptr && observer_->ReadsRecords(); }

  // Whether the batch's stop left the run: the attack's figures of its last
  // step are then missing, even if A and B became equal on it.
  bool Stopped() const noexcept { return stopped_; }
  bool Broken() const noexcept { return broken_; }
  double BestOverlap() const noexcept { return bestOverlap_; }

private:
  std::unique_ptr<Attack> attack_; // null: no eavesdroppers
  SuccessCriterion success_;
  const std::atomic<bool>& stop_;
  RunObserver* observer_ = nullptr; // told of each agreeing step after the attack; null: none
  tRandomState random_;
  bool stopped_ = false;
  bool broken_ = false;
  double bestOverlap_ = NoOverlap; // the attack's best overlap with A when A and B became equal
};

// What one thread keeps from run to run.
class Worker {
public:
  Worker(const BatchSettings& settings, const std::atomic<bool>& stop)
      : settings_(settings), rules_{settings.Rule, settings.MaxSteps, settings.Queries, settings.QueryField,
                                    settings.UniformQueries},
        watcher_(settings.Attack == nullptr
                     ? nullptr
                     : settings.Attack->MakeWith(settings.Attackers, settings.Rule, settings.Majority),
                 settings.Success, stop) {}

  // The run's record, or a refusal when it was left before its end.
  Expected<RunRecord> Run(const MachineShape& shape, std::int64_t run, RunObserver* observer = nullptr) {
    SeedState(random_, RunSeed(settings_.Seed, run));
    watcher_.Reset(RunSeed(settings_.Seed, run, AttackStream), observer);
    const tRunOutcome result = loop_.Run(shape, rules_, A_, B_, random_, watcher_);
    if (watcher_.Stopped() || result.Stopped) {
      return Refuse("run " + std::to_string(run) + " was left at step " + std::to_string(result.IterationCount), 1);
    }
    RunRecord record;
    record.Succeeded = result.Succeeded;
    record.AttackSucceeded = result.Succeeded && watcher_.Broken();
    record.IterationCount = result.IterationCount;
    record.AgreeingSteps = result.AgreeingSteps;
    record.BestOverlap = result.Succeeded ? watcher_.BestOverlap() : NoOverlap;
    return record;
  }

  // The machines of the last run, as it ended.
  const tTPM& A() const noexcept { return A_; }
  const tTPM& B() const noexcept { return B_; }

private:
  const BatchSettings& settings_;
  RunRules rules_;
  RunWatcher watcher_;
  SyncLoop loop_;
  tRandomState random_; // the run's generator
  tTPM A_, B_;
};

// What the threads of a batch share. The threads own it with the caller, so
// that a thread left in a run after a stop still writes into live memory.
struct SharedBatch {
  // On rank 0 the records come to Gathered (and Records) in run order, each
  // as soon as the runs before it are in; room for them is taken beforehand.
  SharedBatch(const World& world, const MachineShape& shape, const BatchSettings& settings, std::int32_t threads,
              Keep keep, const RecordHook& recorded)
      : Recorded(recorded), Dealer(world, settings.Runs, threads, [this, keep](const RunRecord& record) {
          Tally(Gathered, record);
          if (keep == Keep::Records) {
            Records.push_back(record);
          }
          if (Recorded) {
            Recorded(Heard++, record);
          }
        }) {
    if (world.Rank == 0) {
      Gathered = MakeTally(shape, settings.Runs, StepLimit(shape, settings.MaxSteps));
      if (keep == Keep::Records) {
        Records.reserve(static_cast<std::size_t>(settings.Runs));
      }
    }
  }

  RunTally Gathered;              // under the dealer's lock until it is closed
  std::vector<RunRecord> Records; // the same
  RecordHook Recorded;            // told of each record gathered, under the dealer's lock
  std::int64_t Heard = 0;         // the records it was told of, the same
  RunDealer<RunRecord> Dealer;    // deals the runs and gathers their records
  // Read on every agreeing step of every thread: on a cache line of its own,
  // away from the dealer's state that changes after every run.
  alignas(64) std::atomic<bool> Stop{false};
  alignas(64) std::mutex Mutex;
  std::condition_variable AllDone;
  std::size_t Running = 0;    // threads still working, under Mutex
  std::exception_ptr Failure; // what ended a thread before its runs did, under Mutex
};

void Work(const std::shared_ptr<SharedBatch>& batch, MachineShape shape, BatchSettings settings) {
  std::exception_ptr failure;
  try {
    Worker worker(settings, batch->Stop);
    for (std::int64_t i = batch->Dealer.Take(); i >= 0 && !batch->Stop.load(std::memory_order_relaxed);
         i = batch->Dealer.Take()) {
      const auto record = worker.Run(shape, settings.First + i);
      if (!record) {
        break; // stopped
      }
      batch->Dealer.Finish(i, *record);
    }
  } catch (...) {
    // Out of memory, most likely: the whole batch stops, and the caller hears of it.
    failure = std::current_exception();
    batch->Stop.store(true, std::memory_order_relaxed);
    batch->Dealer.Stop();
  }
  const std::lock_guard lock(batch->Mutex);
  if (failure && !batch->Failure) {
    batch->Failure = failure;
  }
  if (--batch->Running == 0) {
    batch->AllDone.notify_all();
  }
}

// How long the threads have after a stop to leave their runs. A run leaves at
// its next agreeing step; one whose machines never agree is left behind.
inline constexpr auto StopGrace = std::chrono::milliseconds(300);
inline constexpr auto PollPeriod = std::chrono::milliseconds(100);
// How often the dealing is tended when processes wait on each other.
inline constexpr auto PumpPeriod = std::chrono::milliseconds(1);

} // namespace

Expected<RunRecord> RunAlone(const MachineShape& shape, const BatchSettings& settings, std::int64_t run, tTPM& A,
                             tTPM& B, RunObserver* observer) {
  const std::atomic<bool> never{false};
  Worker worker(settings, never);
  auto record = worker.Run(shape, run, observer);
  A = worker.A();
  B = worker.B();
  return record;
}

BatchResult RunBatch(const MachineShape& shape, const BatchSettings& settings, const BatchPoll& poll,
                     const World& world, const StopCause& cause, Keep keep, const RecordHook& recorded) {
  const auto threadCount =
      static_cast<std::size_t>(std::clamp<std::int64_t>(settings.Threads, 1, std::max<std::int64_t>(settings.Runs, 1)));
  const auto batch =
      std::make_shared<SharedBatch>(world, shape, settings, static_cast<std::int32_t>(threadCount), keep, recorded);

  std::vector<std::thread> pool;
  pool.reserve(threadCount);
  {
    const std::lock_guard lock(batch->Mutex);
    for (std::size_t t = 0; t < threadCount; ++t) {
      try {
        pool.emplace_back(Work, batch, shape, settings);
      } catch (const std::system_error&) {
        // Fewer threads give the same records, only later; none is an error.
        if (pool.empty()) {
          throw;
        }
        break;
      }
      ++batch->Running;
    }
  }

  // The calling thread tends the dealing (every millisecond when other
  // processes take part, since they wait on it), after a stop too until the
  // stop has reached them, and asks poll every 100 ms. A failure here or on
  // a worker thread stops the batch as a stop does.
  bool abandoned = false;
  std::exception_ptr failure;
  {
    const auto wait = world.Distributed ? PumpPeriod : PollPeriod;
    auto nextPoll = std::chrono::steady_clock::now() + PollPeriod;
    auto giveUp = std::chrono::steady_clock::time_point::max();
    bool dealing = true;
    const auto stop = [&](std::chrono::steady_clock::time_point now, int signal) {
      batch->Stop.store(true, std::memory_order_relaxed);
      batch->Dealer.Stop(signal);
      giveUp = std::min(giveUp, now + StopGrace);
    };
    std::unique_lock lock(batch->Mutex);
    for (;;) {
      try {
        if (dealing) {
          lock.unlock();
          dealing = batch->Dealer.Pump();
          lock.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        if (batch->Failure && giveUp == std::chrono::steady_clock::time_point::max()) {
          stop(now, 0);
        }
        if (!batch->Stop.load(std::memory_order_relaxed) && batch->Dealer.Stopped()) {
          // Another process stopped the job.
          batch->Stop.store(true, std::memory_order_relaxed);
          giveUp = std::min(giveUp, now + StopGrace);
        }
        if (!dealing && (batch->Running == 0 || now >= giveUp)) {
          abandoned = batch->Running > 0;
          break;
        }
        if (batch->Running == 0) {
          // Only records of other processes are still to come.
          lock.unlock();
          std::this_thread::sleep_for(PumpPeriod);
          lock.lock();
        } else {
          batch->AllDone.wait_for(lock, wait, [&] { return batch->Running == 0; });
        }
        if (!batch->Stop.load(std::memory_order_relaxed) && poll && now >= nextPoll) {
          nextPoll = now + PollPeriod;
          lock.unlock();
          const bool goOn = poll(batch->Dealer.Arrived());
          lock.lock();
          if (!goOn) {
            stop(now, cause ? cause() : 0);
          }
        }
      } catch (...) {
        if (!lock.owns_lock()) {
          lock.lock();
        }
        // Dealing goes on to pass the stop on, unless it fails again.
        dealing = dealing && !failure;
        failure = failure ? failure : std::current_exception();
        stop(std::chrono::steady_clock::now(), 0);
      }
    }
    if (!failure) {
      failure = batch->Failure;
    }
  }
  for (auto& thread : pool) {
    if (abandoned) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  if (failure) {
    // A thread left in a run gathers nothing more once the caller has heard.
    batch->Dealer.Close();
    std::rethrow_exception(failure);
  }

  BatchResult result;
  result.Abandoned = abandoned;
  result.Stopped = batch->Stop.load(std::memory_order_relaxed);
  result.StopSignal = batch->Dealer.StopSignal();
  if (world.Rank != 0) {
    result.Complete = !result.Stopped;
    return result;
  }
  // A thread left in a run may still finish it; what it gives is not taken.
  batch->Dealer.Close();
  result.Summary = SummaryOf(batch->Gathered);
  result.Records = std::move(batch->Records);
  result.Complete = result.Summary.Runs == settings.Runs;
  if (poll && result.Complete) {
    poll(settings.Runs);
  }
  return result;
}

} // namespace quorvan::lab
