#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "expected.h"
#include "settings.h"

namespace quorvan::lab {

// What the machine offers a request.
struct MachineResources {
  std::int32_t Cores = 1;
  std::uint64_t MemoryBytes = 0; // memory a request may take: what the system has free
  std::int32_t Cpus = 0;         // CPUs of the process's affinity mask; 0: as many as Cores
  // Address space a request may still map: the limit (ulimit -v) less what
  // the program maps already; no limit unless one is set.
  std::uint64_t AddressSpaceBytes = std::numeric_limits<std::uint64_t>::max();
};

// The CPUs the machine's threads run on: its affinity mask's, else its cores.
constexpr std::int32_t CpusOf(const MachineResources& machine) noexcept {
  return machine.Cpus > 0 ? machine.Cpus : machine.Cores;
}

// The cores, the CPUs this process may run on (sched_getaffinity), the free
// memory and the address space left now.
MachineResources ThisMachine();

// The most worker threads a request may ask for: 4 per core, at most 1024.
std::int32_t MostThreads(std::int32_t cores) noexcept;

// Has every thread allocate from the one heap of the process. The allocator
// would otherwise give each thread that allocates a heap of its own, 64 MB
// of address space (128 MB while it is made) for the few blocks a worker
// takes when its batch starts. Call it before any thread starts.
void ShareOneHeap() noexcept;

// The heap one worker thread holds for runs of the shape: A and B with the
// input they see, the query work space, the attacker networks.
std::uint64_t WorkerBytes(const MachineShape& shape, const BatchSettings& batch) noexcept;

// The memory a request takes at its peak beyond what the program holds when
// it starts, in bytes, by what takes it. Sizes that depend on the figures
// (the runs that succeed, the length of a number's text) are counted at
// their most; each process of a job counts its own.
struct MemoryEstimate {
  std::uint64_t Workspaces = 0;   // every thread's machines, inputs, query work space, attacker networks and stack
  std::uint64_t Records = 0;      // what is kept of each run: its steps, its record for a histogram, a caller's columns
  std::uint64_t Rows = 0;         // the rows and fits kept to the end, with the JSON document and its text
  std::uint64_t Plot = 0;         // drawing the plot
  std::uint64_t Total = 0;        // memory in use at the peak: the batches', or the plot's after them
  std::uint64_t Stacks = 0;       // address space of the threads' whole stacks, of which they use a few pages
  std::uint64_t AddressSpace = 0; // address space mapped: Total and Stacks, with the libraries a plot loads
};

// What a caller of the request keeps of its runs beyond what the request
// writes: the Python module hears each run's record as it comes
// (LabHooks::RunRecorded) and keeps some bytes of every run to the end.
struct HeardRecords {
  std::uint64_t BytesPerRun = 0; // what the caller keeps of each run of the request
};

// Estimates the memory of a request that passed every other check: the sum
// of what each part reports it takes (heap_bytes.h).
MemoryEstimate EstimateMemory(const LabSettings& settings, const HeardRecords& heard = {}) noexcept;

// Refuses, in one line that names the largest part, a request whose
// estimate needs more memory or address space than the machine offers.
Expected<void> RoomFor(const LabSettings& settings, const MemoryEstimate& need, const MachineResources& machine);

// A byte count for messages, such as "1.5 GB" or "640 kB".
std::string ByteText(std::uint64_t bytes);

} // namespace quorvan::lab
