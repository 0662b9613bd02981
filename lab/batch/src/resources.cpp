#include "resources.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "attack.h"
#include "batch.h"
#include "calibrate.h"
#include "heap_bytes.h"
#include "histogram.h"
#include "lab_run.h"
#include "machine_bytes.h"
#include "queries.h"
#include "report.h"
#include "statistics.h"

namespace quorvan::lab {

namespace {

inline constexpr std::uint64_t PageBytes = 4096;

// What a worker thread holds beyond the blocks it allocates: the pages of its
// stack it touches, with its descriptor and thread-local storage.
inline constexpr std::uint64_t ThreadResidentBytes = 10 * 1024;

// Drawing a plot starts Qt's offscreen platform with its fonts and paints
// the charts into an image: a fixed part, and over L the label and the error
// bar of every cell of each chart, more for an SVG file than for a PNG one
// (measured); the platform maps more address space than it fills.
inline constexpr std::uint64_t PlotBytes = 18'000'000;
inline constexpr std::uint64_t PlotMappedBytes = 40'000'000;
inline constexpr std::uint64_t PngCellBytes = 66'000;
inline constexpr std::uint64_t SvgCellBytes = 86'000;

constexpr std::uint64_t Count(std::int64_t value) noexcept {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

// The value of /proc/meminfo's line `key` in bytes; 0 when it cannot be read.
std::uint64_t MemInfo(const std::string& key) {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> name >> kilobytes >> unit) {
    if (name == key) {
      return BytesTimes(kilobytes, 1024);
    }
  }
  return 0;
}

// The address space the process maps now, from /proc/self/statm; 0 when it cannot be read.
std::uint64_t MappedNow() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const long pageSize = sysconf(_SC_PAGESIZE);
  return statm ? BytesTimes(pages, static_cast<std::uint64_t>(std::max(pageSize, 1L))) : 0;
}

// The address space of a new thread's stack with its guard.
std::uint64_t StackBytes() noexcept {
  std::size_t stack = 8 << 20;
  std::size_t guard = PageBytes;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
  }
  return BytesPlus(stack, guard);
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
  machine.MemoryBytes = MemInfo("MemAvailable:");
  if (machine.MemoryBytes == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    machine.MemoryBytes = pages > 0 && pageSize > 0
                              ? BytesTimes(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize))
                              : MostBytes;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t mapped = MappedNow();
    machine.AddressSpaceBytes = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
  }
  return machine;
}

std::int32_t MostThreads(std::int32_t cores) noexcept { return std::clamp(4 * std::max(cores, 1), 1, 1024); }

void ShareOneHeap() noexcept { mallopt(M_ARENA_MAX, 1); }

std::uint64_t WorkerBytes(const MachineShape& shape, const BatchSettings& batch) noexcept {
  const auto [K, N, L] = shape;
  return BytesPlus(BytesTimes(2, MachineBytes(K, N)), InputBytes(K, N), SyncRunBytes(K, N, L),
                   batch.Queries ? QuerySourceBytes(K, N, L, batch.UniformQueries) : 0,
                   batch.Attack != nullptr ? batch.Attack->Bytes(shape, batch.Attackers) : 0);
}

namespace {

// The largest workspace of a thread over the batches, which run one after the other.
std::uint64_t LargestWorker(const LabSettings& settings, const GridBounds& bounds) {
  std::uint64_t worker = 0;
  for (const auto& choice : BatchChoices(settings, bounds.L)) {
    worker = std::max(worker, WorkerBytes({bounds.K, bounds.N, bounds.L}, choice));
  }
  return worker;
}

// What is held of the runs of a shape: while its batch runs, what rank 0
// gathers, or the pilot that finds an automatic H, while no batch runs.
// The records of a shape kept for a histogram or the runs file (`kept`, 0
// for none) stay beside that, and the histogram takes their steps once more
// when the batches are over.
std::uint64_t RecordBytes(const LabSettings& settings, const GridBounds& bounds, std::uint64_t kept) {
  std::uint64_t records = GatheringBytes(settings.Batch.Runs, bounds.Steps);
  if (std::any_of(settings.Queries.begin(), settings.Queries.end(),
                  [](const QueryChoice& q) { return q.Pick == QueryPick::Auto; })) {
    records = std::max(records, PilotBytes(settings.PilotRuns));
  }
  return kept == 0 ? records : BytesPlus(kept, std::max(records, HistogramBytes(settings.Batch.Runs)));
}

// Drawing the plot: Qt's platform, and over L a chart of the steps and one
// of the attack, one cell per shape, with a PNG's image, 4 bytes a pixel.
std::uint64_t PlotHeapBytes(const LabSettings& settings, std::uint64_t shapes) {
  if (settings.PlotPath.empty()) {
    return 0;
  }
  const std::uint64_t cells = RangesOverL(settings) ? BytesTimes(HasAttack(settings) ? 2 : 1, shapes) : 0;
  const bool png = PlotFormatOf(settings.PlotPath) == PlotFormat::Png;
  const std::uint64_t image = png ? static_cast<std::uint64_t>(4 * PlotPixels(settings)) : 0;
  return BytesPlus(PlotBytes, BytesTimes(cells, png ? PngCellBytes : SvgCellBytes), image);
}

} // namespace

MemoryEstimate EstimateMemory(const LabSettings& settings, const HeardRecords& heard) noexcept {
  const GridBounds bounds = BoundsOf(settings);
  const auto runs = Count(settings.Batch.Runs);
  const auto threads = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(settings.Batch.Threads, 1)), runs);
  const auto shapes = Count(ShapeCount(settings));
  const bool overL = RangesOverL(settings);
  const bool attack = HasAttack(settings);
  const std::uint64_t series = overL ? shapes / std::max<std::uint64_t>(settings.Ls.size(), 1) : 0;

  MemoryEstimate estimate;
  estimate.Workspaces = BytesTimes(threads, BytesPlus(LargestWorker(settings, bounds), ThreadResidentBytes));
  const bool keep = (!settings.PlotPath.empty() && !overL) || !settings.RunsPath.empty();
  const std::uint64_t kept = keep ? KeptRecordBytes(settings.Batch.Runs) : 0;
  const std::uint64_t columns = BytesTimes(BytesTimes(runs, shapes), heard.BytesPerRun);
  const std::uint64_t held = RecordBytes(settings, bounds, kept);
  estimate.Records = BytesPlus(held, columns);

  const WriterBytes writer = ReportWriterBytes(settings.Format, BytesTimes(series, attack ? 2 : 1));
  estimate.Rows = BytesPlus(LabRunBytes(ShapeCount(settings), static_cast<std::int64_t>(series)),
                            overL ? FitBytes(static_cast<std::int64_t>(settings.Ls.size()), attack) : 0, writer.Held);
  estimate.Plot = PlotHeapBytes(settings, shapes);
  // The plot is drawn once the batches and their threads are done; a
  // caller's columns stay to the end.
  estimate.Total =
      BytesPlus(std::max(BytesPlus(estimate.Workspaces, held), BytesPlus(kept, estimate.Plot)), estimate.Rows, columns);
  estimate.Stacks = BytesTimes(threads, StackBytes());
  estimate.AddressSpace =
      BytesPlus(estimate.Total, estimate.Stacks, writer.Untouched, settings.PlotPath.empty() ? 0 : PlotMappedBytes);
  return estimate;
}

Expected<void> RoomFor(const LabSettings& settings, const MemoryEstimate& need, const MachineResources& machine) {
  const bool memory = need.Total <= machine.MemoryBytes;
  if (memory && need.AddressSpace <= machine.AddressSpaceBytes) {
    return {};
  }
  const std::string threads = std::to_string(settings.Batch.Threads) + " threads";
  const std::pair<std::uint64_t, std::string> parts[] = {
      {need.Workspaces, "the machines and attacker networks of " + threads},
      {need.Records, "the records of " + std::to_string(settings.Batch.Runs) + " runs a shape"},
      {need.Rows, "the rows of " + std::to_string(ShapeCount(settings)) + " shapes"},
      {need.Plot, "the plot"},
      {need.Stacks, "the stacks of " + threads}};
  // The stacks take address space alone.
  const auto& largest = *std::max_element(std::begin(parts), std::end(parts) - (memory ? 0 : 1));
  const std::string part = " (" + ByteText(largest.first) + " for " + largest.second + ")";
  if (!memory) {
    return Refuse("the request needs about " + ByteText(need.Total) + " of memory" + part + ", more than the " +
                  ByteText(machine.MemoryBytes) + " available");
  }
  return Refuse("the request needs about " + ByteText(need.AddressSpace) + " of address space" + part +
                ", more than the " + ByteText(machine.AddressSpaceBytes) +
                " the address-space limit (ulimit -v) leaves");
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
