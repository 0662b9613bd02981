// Times the window's own share of a run: what showing each agreeing step in
// the real, mapped window costs on top of the engine's work.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "TForm1.h"
#include "random_source.h"
#include "sync_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// How many agreeing steps BM_ShownSteps replays.
constexpr std::size_t ReplayedSteps = 2000;

// The one window, shown and exposed before the first measurement.
TForm1& ShownWindow() {
  static TForm1* window = [] {
    auto* made = new TForm1;
    made->show();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(made->windowHandle() && made->windowHandle()->isExposed()) && Clock::now() < deadline) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QApplication::processEvents();
    return made;
  }();
  return *window;
}

// Passes every call on to the window and counts the agreeing steps.
class CountingObserver final : public quorvan::StepObserver {
public:
  explicit CountingObserver(quorvan::StepObserver& shown) : Shown(shown) {}
  void SizeWeightGrids(std::int32_t K, std::int32_t N) override { Shown.SizeWeightGrids(K, N); }
  void PlotStep(std::int32_t Iteration, std::int32_t MaxIterations, std::int32_t ChartScale,
                std::int32_t PreviousDistance, std::int32_t Distance) override {
    ++AgreeingSteps;
    Shown.PlotStep(Iteration, MaxIterations, ChartScale, PreviousDistance, Distance);
  }
  void ShowWeights(const quorvan::tTPM& A, const quorvan::tTPM& B) override { Shown.ShowWeights(A, B); }
  void RefreshView() override { Shown.RefreshView(); }
  std::int64_t AgreeingSteps = 0;

private:
  quorvan::StepObserver& Shown;
};

// One agreeing step as the run reported it.
struct RecordedStep {
  std::int32_t Iteration = 0;
  std::int32_t MaxIterations = 0;
  std::int32_t ChartScale = 0;
  std::int32_t PreviousDistance = 0;
  std::int32_t Distance = 0;
  quorvan::tTPM A;
  quorvan::tTPM B;
};

// Keeps the first few agreeing steps of a run; the run itself goes on unchanged.
class RecordingObserver final : public quorvan::StepObserver {
public:
  explicit RecordingObserver(std::size_t limit) : Limit(limit) {}
  void SizeWeightGrids(std::int32_t, std::int32_t) override {}
  void PlotStep(std::int32_t Iteration, std::int32_t MaxIterations, std::int32_t ChartScale,
                std::int32_t PreviousDistance, std::int32_t Distance) override {
    Recording = Steps.size() < Limit;
    if (Recording) {
      Steps.push_back({Iteration, MaxIterations, ChartScale, PreviousDistance, Distance, {}, {}});
    }
  }
  void ShowWeights(const quorvan::tTPM& A, const quorvan::tTPM& B) override {
    if (Recording) {
      Steps.back().A = A;
      Steps.back().B = B;
    }
  }
  void RefreshView() override {}
  std::vector<RecordedStep> Steps;

private:
  std::size_t Limit;
  bool Recording = false;
};

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Whole seeded runs shown in the window against the same runs shown nowhere.
void BM_ShownRun(benchmark::State& state) {
  const auto K = static_cast<std::int32_t>(state.range(0));
  const auto N = static_cast<std::int32_t>(state.range(1));
  const auto L = static_cast<std::int32_t>(state.range(2));
  TForm1& window = ShownWindow();
  quorvan::tTPM a;
  quorvan::tTPM b;
  quorvan::tInputVector inputs;
  quorvan::NullObserver nothing;
  std::uint64_t seed = 1;
  double shown = 0;
  double bare = 0;
  std::int64_t agreeing = 0;
  for (auto _ : state) {
    CountingObserver counting(window);
    window.ResetChart();
    quorvan::SeedRandom(seed);
    const auto shownStart = Clock::now();
    benchmark::DoNotOptimize(quorvan::RunSync(K, N, L, a, b, inputs, counting));
    const auto shownEnd = Clock::now();
    quorvan::SeedRandom(seed);
    benchmark::DoNotOptimize(quorvan::RunSync(K, N, L, a, b, inputs, nothing));
    const auto bareEnd = Clock::now();
    shown += Seconds(shownEnd - shownStart);
    bare += Seconds(bareEnd - shownEnd);
    agreeing += counting.AgreeingSteps;
    state.SetIterationTime(Seconds(shownEnd - shownStart));
    ++seed;
  }
  state.counters["agreeing_steps_per_run"] = benchmark::Counter(double(agreeing) / double(state.iterations()));
  state.counters["us_per_agreeing_step"] = benchmark::Counter((shown - bare) / double(agreeing) * 1e6);
  state.counters["bare_run_ms"] = benchmark::Counter(bare / double(state.iterations()) * 1e3);
}

// The window's calls for the first agreeing steps of a seeded run, replayed
// and timed directly: the shown share of a run too long to show whole.
void BM_ShownSteps(benchmark::State& state) {
  const auto K = static_cast<std::int32_t>(state.range(0));
  const auto N = static_cast<std::int32_t>(state.range(1));
  const auto L = static_cast<std::int32_t>(state.range(2));
  RecordingObserver recording(ReplayedSteps);
  {
    quorvan::tTPM a;
    quorvan::tTPM b;
    quorvan::tInputVector inputs;
    quorvan::SeedRandom(1);
    quorvan::RunSync(K, N, L, a, b, inputs, recording);
  }
  TForm1& window = ShownWindow();
  std::int64_t steps = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    window.ResetChart();
    window.SizeWeightGrids(K, N);
    for (const RecordedStep& step : recording.Steps) {
      window.PlotStep(step.Iteration, step.MaxIterations, step.ChartScale, step.PreviousDistance, step.Distance);
      window.ShowWeights(step.A, step.B);
      window.RefreshView();
    }
    seconds += Seconds(Clock::now() - start);
    steps += static_cast<std::int64_t>(recording.Steps.size());
  }
  state.counters["us_per_agreeing_step"] = benchmark::Counter(seconds / double(steps) * 1e6);
}

} // namespace

BENCHMARK(BM_ShownRun)->Args({4, 4, 3})->Args({8, 12, 4})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShownSteps)->Args({8, 12, 4})->Args({30, 30, 6})->Unit(benchmark::kMillisecond);

int main(int argc, char* argv[]) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "display_bench shows a real window: run it under an X server, e.g. scripts/with-display.sh %s\n",
                 argv[0]);
    return 1;
  }
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
