#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "attack.h"
#include "cluster.h"
#include "run_record.h"
#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// What a batch gives back of its runs: their summary alone, or their
// records too (24 bytes a run more).
enum class Keep { Summary, Records };

// The runs of a batch that finished.
struct BatchResult {
  BatchSummary Summary;           // of the runs before the first unfinished one, all of them unless stopped
  std::vector<RunRecord> Records; // with Keep::Records, their records: record i is run First + i
  bool Complete = true;           // false: stopped before every run had finished
  bool Stopped = false;           // the job was stopped, here or on another process, even if every record is in
  bool Abandoned = false;         // stopped while a thread was still in a run that would not leave it
  int StopSignal = 0;             // the stop signal the job was stopped by, on whichever process it came
};

// Called on the calling thread about every 100 ms with the number of runs
// finished so far; returning false stops the batch, on every process of the
// world. Each run in progress leaves at its next agreeing step; a thread
// whose run has not left after 300 ms is left to finish it alone, and the
// process should end soon.
using BatchPoll = std::function<bool(std::int64_t finished)>;
// After a poll returned false: the stop signal that asked for the stop, which
// the other processes are told; 0 (or no function) for none.
using StopCause = std::function<int()>;

// Runs the batch of the shape on settings.Threads threads (fewer when there
// are fewer runs) of every process of the world; every process calls it with
// the same shape and settings. Rank 0 deals the runs and returns their
// summary (and records), after a stop of every run any process finished
// before the first unfinished one; the other ranks return neither, Complete
// unless stopped. Throws std::system_error when no thread can be started,
// and std::bad_alloc when memory runs out, on any of its threads.
BatchResult RunBatch(const MachineShape& shape, const BatchSettings& settings, const BatchPoll& poll = {},
                     const World& world = {}, const StopCause& cause = {}, Keep keep = Keep::Records);

// The heap rank 0 holds of a batch of `runs` runs of at most `mostSteps`
// steps while they come in: the tally of their steps and the records that
// come in ahead of a run still out.
std::uint64_t GatheringBytes(std::int64_t runs, std::int64_t mostSteps) noexcept;
// The heap of a batch's records given back with Keep::Records.
std::uint64_t KeptRecordBytes(std::int64_t runs) noexcept;

// What a caller of RunAlone hears of the run: each agreeing step, after the
// run's eavesdroppers have taken it.
class RunObserver {
public:
  virtual ~RunObserver() = default;
  // The run's machines as drawn, before any step, after its eavesdroppers drew theirs.
  virtual void RunStarted(const tRunMachines&, const Attack*) {}
  // attack: the run's eavesdroppers, null when the settings have none.
  virtual void StepAgreed(const AgreeingStep& step, const Attack* attack) = 0;
  // Whether StepAgreed reads the run's records (run_events.h), which the run then keeps up to date.
  virtual bool ReadsRecords() const noexcept { return false; }
};

// Run `run` of a batch with these settings, made alone on the calling thread
// as RunBatch makes it (the same record as --first run --runs 1 gives); A and
// B end holding the run's last machines. Exceptions thrown by the observer
// leave the run.
RunRecord RunAlone(const MachineShape& shape, const BatchSettings& settings, std::int64_t run, tTPM& A, tTPM& B,
                   RunObserver* observer = nullptr);

} // namespace quorvan::lab
