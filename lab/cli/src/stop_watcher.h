#pragma once

#include <string>
#include <string_view>

namespace quorvan::lab {

// The stop signals SIGINT and SIGTERM, taken by a watcher thread of their
// own: the program's threads go on as a stop asks of each stage, and the
// watcher ends the process with 128 + the signal's number once the stage's
// grace has passed without the program leaving.

// Where the program is, for what a stop signal does there.
enum class Stage {
  Starting,  // reading the command line: a stop waits for the report of no shapes
  Joining,   // starting MPI, which waits for every process and for ever for one that died
  Working,   // in the batches, which take a stop at their next poll
  Reporting, // writing the end of the report, which a stop lets finish
  Waiting,   // a process other than rank 0 waits for rank 0 to have written everything
  Finishing, // the report is written (the plot, the end of MPI): a stop ends the process
};

// Blocks the stop signals in the calling thread and every thread it starts
// after, so that only the watcher takes them: call it first in main. One the
// parent left ignored stays ignored.
void BlockStopSignals();

// Has the watcher end a write of the calling thread that blocks once a stop
// has come (WriteStoppably); 0 or the error.
int InterruptWritesOnStop();

// Starts the watcher on a small stack, so that it starts where memory is
// short; 0 or the error of pthread_create.
int StartStopWatcher();

// The first stop signal taken, 0 until one comes.
int TakenStop() noexcept;

// The name of a stop signal, such as SIGINT; empty for another number.
std::string_view StopName(int number);

// Enters a stage of the program: the grace of a stop begins again.
void EnterStage(Stage stage);

// The whole report of the request, for the stop signal `number`, that the
// watcher writes when that stop comes while MPI starts.
void ReportIfStoppedWhileJoining(int number, std::string report);

// Leaves Stage::Joining for Stage::Working; false when a stop came first,
// whose report the watcher writes before it ends the process.
bool StartWorking();

// Writes to the report or the runs file; a stop ends a write that blocks,
// with EINTR, and what went before it is whole lines.
int WriteStoppably(int fd, std::string_view text);

} // namespace quorvan::lab
