#pragma once

#include <cstdint>
#include <string>

#include "settings.h"

namespace quorvan::lab {

// What the machine offers a request.
struct MachineResources {
  std::int32_t Cores = 1;
  std::uint64_t MemoryBytes = 0; // memory a request may take
  std::int32_t Cpus = 0;         // CPUs of the process's affinity mask; 0: as many as Cores
};

// The CPUs the machine's threads run on: its affinity mask's, else its cores.
constexpr std::int32_t CpusOf(const MachineResources& machine) noexcept {
  return machine.Cpus > 0 ? machine.Cpus : machine.Cores;
}

// The cores, the CPUs this process may run on (sched_getaffinity) and the memory available now (the smaller of the free
// memory and the address-space limit).
MachineResources ThisMachine();

// The most worker threads a request may ask for: 4 per core, at most 1024.
std::int32_t MostThreads(std::int32_t cores) noexcept;

// The memory a request takes at its peak, in bytes, by what takes it.
struct MemoryEstimate {
  std::uint64_t Workspaces = 0; // every thread's machines and attacker networks, at the largest shape
  std::uint64_t Records = 0;    // the per-run records of a batch and what summarising them takes
  std::uint64_t Rows = 0;       // the shape rows kept for the output
  std::uint64_t Total = 0;
};

// Estimates the memory of a request that passed every other check.
MemoryEstimate EstimateMemory(const LabSettings& settings) noexcept;

// A byte count for messages, such as "1.5 GB" or "640 kB".
std::string ByteText(std::uint64_t bytes);

} // namespace quorvan::lab
