#include "resources.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "attack.h"
#include "run_record.h"
#include "statistics.h"

namespace quorvan::lab {

namespace {

// What one JSON shape object takes while the document waits for the end.
inline constexpr std::uint64_t JsonRowBytes = 4096;

// Saturating arithmetic: an estimate beyond 2^64 bytes is as refused as one at it.
constexpr std::uint64_t Times(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}
constexpr std::uint64_t Plus(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
std::uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") {
      return Times(kilobytes, 1024);
    }
  }
  return 0;
}

// The CPUs in the process's affinity mask (what taskset, mpirun's binding or
// Slurm's cpusets leave it); 0 when the mask cannot be read.
std::int32_t AffinityCpus() {
  for (int cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    if (set == nullptr) {
      return 0;
    }
    if (sched_getaffinity(0, bytes, set.get()) == 0) {
      return CPU_COUNT_S(bytes, set.get());
    }
    if (errno != EINVAL) { // EINVAL: the mask has more CPUs than the set
      return 0;
    }
  }
  return 0;
}

} // namespace

MachineResources ThisMachine() {
  MachineResources machine;
  machine.Cores = static_cast<std::int32_t>(std::max(1U, std::thread::hardware_concurrency()));
  machine.Cpus = AffinityCpus();
  machine.MemoryBytes = AvailableMemory();
  if (machine.MemoryBytes == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    machine.MemoryBytes = pages > 0 && pageSize > 0
                              ? Times(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize))
                              : std::numeric_limits<std::uint64_t>::max();
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    machine.MemoryBytes = std::min<std::uint64_t>(machine.MemoryBytes, limit.rlim_cur);
  }
  return machine;
}

std::int32_t MostThreads(std::int32_t cores) noexcept { return std::clamp(4 * std::max(cores, 1), 1, 1024); }

MemoryEstimate EstimateMemory(const LabSettings& settings) noexcept {
  const auto& batch = settings.Batch;
  const GridBounds bounds = BoundsOf(settings);
  const MachineShape largest{bounds.K, bounds.N, bounds.L};
  const auto kn = Times(static_cast<std::uint64_t>(bounds.K), static_cast<std::uint64_t>(bounds.N));
  // A and B with their Sigma, and the input, as records and in the fast form (about a byte a weight).
  std::uint64_t perThread =
      Plus(Times(Plus(Times(3, kn), Times(2, static_cast<std::uint64_t>(bounds.K))), 4), Times(3, kn));
  if (batch.Attack != nullptr) {
    perThread = Plus(perThread, batch.Attack->Bytes(largest, batch.Attackers));
  }
  if (batch.Queries) {
    // A unit's positions with their parts or sorting keys, and its groups.
    const auto groups = static_cast<std::uint64_t>(std::min(bounds.L, bounds.N)) + 2;
    perThread = Plus(perThread, 16 * static_cast<std::uint64_t>(bounds.N) + 24 * groups);
  }
  const auto runs = static_cast<std::uint64_t>(std::max<std::int64_t>(batch.Runs, 0));
  const auto threads = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(batch.Threads, 1)), runs);

  MemoryEstimate estimate;
  estimate.Workspaces = Times(threads, perThread);
  // The records, a mark per run, and the sorted steps of the summary; with a
  // plot the records of the shape before stay too.
  const std::uint64_t perRun = sizeof(RunRecord) * (settings.PlotPath.empty() ? 1 : 2) + 1 + sizeof(std::int64_t);
  estimate.Records = Times(runs, perRun);
  const bool json = settings.Format == OutputFormat::Json;
  const std::uint64_t perShape = sizeof(ShapeRow) + sizeof(MachineShape) + (json ? JsonRowBytes : 0);
  estimate.Rows = Times(static_cast<std::uint64_t>(ShapeCount(settings)), perShape);
  estimate.Total = Plus(Plus(estimate.Workspaces, estimate.Records), estimate.Rows);
  return estimate;
}

std::string ByteText(std::uint64_t bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

} // namespace quorvan::lab
