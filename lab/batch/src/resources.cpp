#include "resources.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "attack.h"
#include "cluster.h"
#include "columns.h"
#include "heap_bytes.h"
#include "queries.h"
#include "run_record.h"
#include "statistics.h"

namespace quorvan::lab {

namespace {

using namespace saturating;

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

// A fit's record of a JSON document while the document waits for the end
// (the shapes are written as they come): its tree of some 30 members with the heap it leaves between
// them (measured), and its indented text (at most 850 bytes seen, with
// attacks, queries and 12-digit seeds).
inline constexpr std::uint64_t JsonRecordBytes = 3200;
inline constexpr std::uint64_t JsonTextBytes = 900;

// The value of /proc/meminfo's line `key` in bytes; 0 when it cannot be read.
std::uint64_t MemInfo(const std::string& key) {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> name >> kilobytes >> unit) {
    if (name == key) {
      return Times(kilobytes, 1024);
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
  return statm ? Times(pages, static_cast<std::uint64_t>(std::max(pageSize, 1L))) : 0;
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
  return Plus(stack, guard);
}

// The capacity a string filled a little at a time reaches for `length`
// bytes: it doubles from 15. When it last doubled, the old text and its copy
// were in memory at once, as much as the new capacity; half of that is left
// mapped but untouched when the text is shorter.
std::uint64_t StringCapacity(std::uint64_t length) noexcept {
  std::uint64_t capacity = 15;
  while (capacity < length && capacity <= Most / 2) {
    capacity *= 2;
  }
  return capacity;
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
                              ? Times(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize))
                              : Most;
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
  const auto K = static_cast<std::uint64_t>(shape.K);
  const auto N = static_cast<std::uint64_t>(shape.N);
  const auto L = static_cast<std::uint64_t>(shape.L);
  std::uint64_t bytes = Plus(Times(2, MachineBytes(shape)), HeapBytes(Times(Times(K, N), sizeof(std::int32_t))));
  if (RunsPacked(shape.K, shape.N, shape.L)) {
    // A and B in the fast form, about a byte a weight, and the input's rows
    // of bytes and its sign bits.
    const auto rows = Times(Count(PackedWeightRows(shape.K, shape.N)), Count(PackedStride(shape.N)));
    bytes = Plus(bytes, Times(2, PackedForm::Bytes(shape)), BlockHeapBytes(rows),
                 HeapBytes(Times(Times(K, N) / 64 + 2, sizeof(std::uint64_t))));
  }
  if (batch.Queries) {
    // A unit's input bits, 64 a word.
    const std::uint64_t words = (N + 63) / 64;
    bytes = Plus(bytes, HeapBytes(Times(words, sizeof(std::uint64_t))));
    if (batch.UniformQueries) {
      // The uniform construction's counts of inputs by field sum, a long
      // double for each sum of each layer: about N*L^2/6 for groups of
      // about 2N/(2L + 1) weights of each size, with a vector of n + 1
      // binomials and one of counts.
      const auto sums = Plus(Times(N, Times(L, L)) / 6, Plus(L, 1));
      bytes = Plus(bytes, GrownBytes(sums, sizeof(long double)),
                   GrownBytes(Plus(Times(2, N) / Plus(Times(2, L), 1), 2), sizeof(long double)),
                   GrownBytes(std::min(L, N), sizeof(std::int64_t)) + GrownBytes(std::min(L, N), sizeof(std::int32_t)));
    }
    if (RunsPacked(shape.K, shape.N, shape.L) && !batch.UniformQueries) {
      // Each machine's masks of its weights above 0, of 0 and of each size,
      // with the counts of each size: kept for A and B up to MostKeptSize,
      // else made for one unit at a time. Of a unit, the inputs that agree
      // with their weights and a part of them, the set bits before each word
      // (a multiple of 8), and a shuffle's slots, first entries and moves.
      const auto masks = HeapBytes(Times(Times(Plus(L, 2), words), sizeof(std::uint64_t)));
      const auto counts = HeapBytes(Times(L, sizeof(std::int32_t)));
      const bool kept = shape.L <= MostKeptSize;
      bytes = Plus(bytes,
                   kept ? Times(2, Plus(HeapBytes(Times(Times(K, Plus(L, 2)), Times(words, sizeof(std::uint64_t)))),
                                        HeapBytes(Times(Times(K, L), sizeof(std::int32_t)))))
                        : Plus(masks, counts),
                   HeapBytes(Times(2 * words, sizeof(std::uint64_t))),
                   HeapBytes(Times((words + 7) / 8 * 8, sizeof(std::int32_t))),
                   Times(3, HeapBytes(Times(N, sizeof(std::int32_t)))));
    } else {
      // The unit's weights and inputs, its positions and the part of each,
      // and its groups of weights of one size (at most min(L, N)); the parts
      // are counted into 2L + 3 buckets when L <= N, else the positions of
      // weights that are not 0 are sorted.
      bytes = Plus(
          bytes, Times(4, HeapBytes(Times(N, sizeof(std::int32_t)))), GrownBytes(std::min(L, N), sizeof(QueryGroup)),
          L <= N ? HeapBytes(Times(Plus(Times(2, L), 3), sizeof(std::int32_t))) : GrownBytes(N, sizeof(std::int64_t)));
    }
  }
  if (batch.Attack != nullptr) {
    bytes = Plus(bytes, batch.Attack->Bytes(shape, batch.Attackers));
  }
  return bytes;
}

MemoryEstimate EstimateMemory(const LabSettings& settings) noexcept {
  const auto& batch = settings.Batch;
  const GridBounds bounds = BoundsOf(settings);
  const auto runs = Count(batch.Runs);
  const auto threads = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(batch.Threads, 1)), runs);
  const auto shapes = Count(ShapeCount(settings));

  MemoryEstimate estimate;
  // The batches run one after the other: the largest of their workspaces.
  std::uint64_t worker = 0;
  for (const auto& choice : BatchChoices(settings, bounds.L)) {
    worker = std::max(worker, WorkerBytes({bounds.K, bounds.N, bounds.L}, choice));
  }
  estimate.Workspaces = Times(threads, Plus(worker, ThreadResidentBytes));
  const bool attack = HasAttack(settings);

  // The steps of a batch's successful runs (see MakeTally), and the records
  // that come in ahead of a run still out (a ring that doubles, the old one
  // held while the new one fills). A histogram keeps the records of its
  // shape, and takes their steps once more when the batches are over.
  const std::uint64_t early = std::min(runs, static_cast<std::uint64_t>(MostEarlyRecords));
  estimate.Records = Plus(HeapBytes(Times(std::min(runs, Count(bounds.Steps)), sizeof(std::int64_t))),
                          GrownBytes(early, sizeof(RunRecord)), GrownBytes(early / 2, sizeof(RunRecord)));
  if (std::any_of(settings.Queries.begin(), settings.Queries.end(),
                  [](const QueryChoice& q) { return q.Pick == QueryPick::Auto; })) {
    // A pilot that finds an automatic H keeps its records, while no batch runs.
    const auto pilot = Count(settings.PilotRuns);
    estimate.Records = std::max(estimate.Records, Plus(HeapBytes(Times(pilot, sizeof(RunRecord))),
                                                       HeapBytes(Times(pilot, sizeof(std::int64_t)))));
  }
  std::uint64_t kept = 0;
  if ((!settings.PlotPath.empty() && !RangesOverL(settings)) || !settings.RunsPath.empty()) {
    kept = HeapBytes(Times(runs, sizeof(RunRecord)));
    estimate.Records = Plus(kept, std::max(estimate.Records, HeapBytes(Times(runs, sizeof(std::int64_t)))));
  }

  // The grid and its rows; over L, the fits of each K and N with, for one
  // at a time, its cells (a few vectors of 24-byte points).
  estimate.Rows = Plus(HeapBytes(Times(shapes, sizeof(MachineShape))), HeapBytes(Times(shapes, sizeof(ShapeRow))));
  std::uint64_t fits = 0;
  if (RangesOverL(settings)) {
    const std::uint64_t series = shapes / std::max<std::uint64_t>(settings.Ls.size(), 1);
    fits = Times(series, attack ? 2 : 1);
    // The rows of one series, copied to be fitted once its shapes are done,
    // and its cells while it is fitted: three vectors of them for the power
    // law; for the exponential fall (with an attack), five.
    estimate.Rows = Plus(estimate.Rows, GrownBytes(series, sizeof(SeriesFit)), GrownBytes(fits, sizeof(FitRecord)),
                         HeapBytes(Times(settings.Ls.size(), sizeof(ShapeRow))),
                         Times(attack ? 5 : 3, GrownBytes(settings.Ls.size(), sizeof(MeanPoint))));
  }
  std::uint64_t untouched = 0;
  if (settings.Format == OutputFormat::Json) {
    // Every fit's tree until the end, when the text of the fits is made; the
    // shapes are written as they come.
    const std::uint64_t text = StringCapacity(Plus(Times(fits, JsonTextBytes), 4096));
    estimate.Rows = Plus(estimate.Rows, Times(fits, JsonRecordBytes), HeapBytes(text));
    untouched = text / 2;
  }

  if (!settings.PlotPath.empty()) {
    // Over L, a chart of the steps and one of the attack, one cell per shape: per L of each series.
    const std::uint64_t cells = RangesOverL(settings) ? Times(attack ? 2 : 1, shapes) : 0;
    const bool png = PlotFormatOf(settings.PlotPath) == PlotFormat::Png;
    // A PNG's image, 4 bytes a pixel, beside the charts.
    const std::uint64_t image = png ? static_cast<std::uint64_t>(4 * PlotPixels(settings)) : 0;
    estimate.Plot = Plus(PlotBytes, Times(cells, png ? PngCellBytes : SvgCellBytes), image);
  }
  // The plot is drawn once the batches and their threads are done.
  estimate.Total =
      Plus(std::max(Plus(estimate.Workspaces, estimate.Records), Plus(kept, estimate.Plot)), estimate.Rows);
  estimate.Stacks = Times(threads, StackBytes());
  estimate.AddressSpace =
      Plus(estimate.Total, estimate.Stacks, untouched, settings.PlotPath.empty() ? 0 : PlotMappedBytes);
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
