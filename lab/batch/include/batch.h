#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "attack.h"
#include "cluster.h"
#include "expected.h"
#include "run.h"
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
// Hears each run's record as the batch gathers it: record i, that of run First + i.
using RecordHook = std::function<void(std::int64_t i, const RunRecord& record)>;
// After a poll returned false: the stop signal that asked for the stop, which
// the other processes are told; 0 (or no function) for none.
using StopCause = std::function<int()>;

// Runs the batch of the shape on settings.Threads threads (fewer when there
// are fewer runs) of every process of the world; every process calls it with
// the same shape and settings. Rank 0 deals the runs and returns their
// summary (and records), after a stop of every run any process finished
// before the first unfinished one; the other ranks return neither, Complete
// unless stopped. Throws std::system_error when no thread can be started,
// and std::bad_alloc when memory runs out, on any of its threads. When
// recorded is set, it hears each record as rank 0 gathers it, in run order,
// under the batch's lock on whichever of
// its threads gathers it: those of a stopped batch are the summary's runs.
BatchResult RunBatch(const MachineShape& shape, const BatchSettings& settings, const BatchPoll& poll = {},
                     const World& world = {}, const StopCause& cause = {}, Keep keep = Keep::Records,
                     const RecordHook& recorded = {});

// The heap rank 0 holds of a batch of `runs` runs of at most `mostSteps`
// steps while they come in: the tally of their steps and the records that
// come in ahead of a run still out.
std::uint64_t GatheringBytes(std::int64_t runs, std::int64_t mostSteps) noexcept;
// The heap of a batch's records given back with Keep::Records.
std::uint64_t KeptRecordBytes(std::int64_t runs) noexcept;

// What hears a run that RunAlone makes: a listener of the engine's run,
// told of each agreeing step after the run's eavesdroppers took it, and
// shown those eavesdroppers. Unless it says otherwise it reads no records.
class RunObserver : public tRunListener {
public:
  virtual ~RunObserver() = default;
  bool ReadsRecords() const noexcept override { return false; }

  // The run's eavesdroppers, null when the settings have none; set before
  // the run starts, and live until it ends.
  const Attack* Eavesdroppers() const noexcept { return eavesdroppers_; }
  void SetEavesdroppers(const Attack* attack) noexcept { eavesdroppers_ = attack; }

private:
  const Attack* eavesdroppers_ = nullptr;
};

// Run `run` of a batch with these settings, made alone on the calling thread
// as RunBatch makes it (the same record as --first run --runs 1 gives); A and
// B end holding the run's last machines. Refused when the observer left the
// run before its end. Exceptions thrown by the observer leave the run.
Expected<RunRecord> RunAlone(const MachineShape& shape, const BatchSettings& settings, std::int64_t run, tTPM& A,
                             tTPM& B, RunObserver* observer = nullptr);

} // namespace quorvan::lab
