// Times the lecture window in a real, mapped window: the paint of one frame
// at the largest textbook shape, and whole runs at full speed against the
// same shapes shown in the default window. Part of display_bench, whose
// main runs them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "LectureChart.h"
#include "LectureWindow.h"
#include "TForm1.h"
#include "attack.h"
#include "random_source.h"
#include "sync_run.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The calling thread's processor time in seconds: a frame's own work, without
// the time other processes of a loaded machine took the processor from it.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Shows a window and waits until the X server has exposed it.
template <class Window> Window& Shown(Window* window) {
  window->show();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!(window->windowHandle() && window->windowHandle()->isExposed()) && Clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  QApplication::processEvents();
  return *window;
}

LectureWindow& Lecture() {
  static LectureWindow* window = new LectureWindow;
  return Shown(window);
}

// Runs the lecture window's event loop until its run has ended.
void RunToEnd(LectureWindow& window) {
  while (!window.outcome().Finished) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// One frame of the lecture window at K = N = 30, L = 6 with an eavesdropper:
// a step with its input, fields, outputs and moved weights, and the chart of
// every agreeing step of the whole run. Arguments: the zoom in percent, and
// whether the window is enlarged as for a projector.
void BM_LecturePaint(benchmark::State& state) {
  LectureWindow& window = Lecture();
  const double zoom = static_cast<double>(state.range(0)) / 100;
  window.setZoom(zoom);
  window.resize(state.range(1) != 0 ? QSize(1900, 1060) : QSize(1000, 720));
  LectureSettings settings;
  settings.K = 30;
  settings.N = 30;
  settings.L = 6;
  settings.Seed = 1;
  settings.Attack = quorvan::lab::FindAttack("geometric");
  window.setSettings(settings);
  window.setSpeed(0);
  window.sync();
  RunToEnd(window);
  QApplication::processEvents();
  double longest = 0;
  double longestWork = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double workStart = ThreadSeconds();
    window.repaint();
    longestWork = std::max(longestWork, ThreadSeconds() - workStart);
    const double took = Seconds(Clock::now() - start);
    longest = std::max(longest, took);
    state.SetIterationTime(took);
  }
  state.counters["longest_ms"] = benchmark::Counter(longest * 1e3);
  state.counters["longest_cpu_ms"] = benchmark::Counter(longestWork * 1e3);
  // Each part's share of a frame, in ms.
  for (const char* part : {"InputA", "BeforeA", "OutputsA", "WeightsA", "WeightsB", "Chart", "Counters"}) {
    QWidget* widget = window.findChild<QWidget*>(part);
    constexpr int Repaints = 5;
    const auto start = Clock::now();
    for (int i = 0; i < Repaints; ++i) {
      widget->repaint();
    }
    state.counters[part] = benchmark::Counter(Seconds(Clock::now() - start) / Repaints * 1e3);
  }
  state.counters["chart_points"] = benchmark::Counter(double(window.chart().points().size()));
}

// Whole seeded runs at full speed in the lecture window, its frames painted as
// they come, and the agreeing steps they show a second.
void BM_LectureFullSpeed(benchmark::State& state) {
  LectureWindow& window = Lecture();
  window.setZoom(1);
  window.resize(1000, 720);
  window.setSpeed(0);
  LectureSettings settings;
  settings.K = static_cast<std::int32_t>(state.range(0));
  settings.N = static_cast<std::int32_t>(state.range(1));
  settings.L = static_cast<std::int32_t>(state.range(2));
  std::int64_t agreeing = 0;
  std::int64_t steps = 0;
  double seconds = 0;
  for (auto _ : state) {
    ++settings.Seed;
    window.setSettings(settings);
    const auto start = Clock::now();
    window.sync();
    RunToEnd(window);
    const double took = Seconds(Clock::now() - start);
    seconds += took;
    agreeing += window.outcome().AgreeingSteps;
    steps += window.outcome().IterationCount;
    state.SetIterationTime(took);
  }
  state.counters["steps_per_s"] = benchmark::Counter(double(steps) / seconds);
  state.counters["us_per_agreeing_step"] = benchmark::Counter(seconds / double(agreeing) * 1e6);
}

// The same shapes' runs shown in the default window, which paints every agreeing step.
void BM_DefaultWindowRun(benchmark::State& state) {
  static TForm1* form = new TForm1;
  TForm1& window = Shown(form);
  const auto K = static_cast<std::int32_t>(state.range(0));
  const auto N = static_cast<std::int32_t>(state.range(1));
  const auto L = static_cast<std::int32_t>(state.range(2));
  quorvan::tTPM a;
  quorvan::tTPM b;
  quorvan::tInputVector inputs;
  std::uint64_t seed = 1;
  std::int64_t steps = 0;
  double seconds = 0;
  for (auto _ : state) {
    window.ResetChart();
    quorvan::SeedRandom(++seed);
    const auto start = Clock::now();
    const quorvan::SyncResult result = quorvan::RunSync(K, N, L, a, b, inputs, window);
    const double took = Seconds(Clock::now() - start);
    seconds += took;
    steps += result.IterationCount;
    state.SetIterationTime(took);
  }
  state.counters["steps_per_s"] = benchmark::Counter(double(steps) / seconds);
}

// The shapes both windows run at full speed.
void FullSpeedShapes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({8, 12, 4})->Args({16, 16, 5})->Args({30, 30, 3})->Iterations(5)->UseManualTime();
  benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LecturePaint)->Args({100, 0})->Args({200, 1})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LectureFullSpeed)->Apply(FullSpeedShapes);
BENCHMARK(BM_DefaultWindowRun)->Apply(FullSpeedShapes);

} // namespace
