#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "LectureChart.h"
#include "LecturePresets.h"
#include "LectureWindow.h"
#include "attack.h"
#include "batch.h"
#include "random_source.h"
#include "run_events.h"
#include "settings.h"
#include "shared_key.h"
#include "sync_loop.h"

// The lecture window and its run: the run with seed S is run 0 of the lab's
// batch with seed S; Pause holds it, Step moves it one step at a time, the
// speed changes at once, SYNC during a run starts no other, and closing the
// window ends the run at once.
class LectureTest : public QObject {
  Q_OBJECT

private slots:
  void seedGivesTheLabsRun_data();
  void seedGivesTheLabsRun();
  void rulesAndQueriesGiveTheLabsRun_data();
  void rulesAndQueriesGiveTheLabsRun();
  void stepShowsTheQuery_data();
  void stepShowsTheQuery();
  void stepShowsWhatLearns_data();
  void stepShowsWhatLearns();
  void presetsEndAsTheirLessonsSay_data();
  void presetsEndAsTheirLessonsSay();
  void pauseHoldsTheRun();
  void speedChangesAtOnce();
  void speedControlTakesTheNearest_data();
  void speedControlTakesTheNearest();
  void syncDuringARunStartsNoOther();
  void stopEndsTheRunAtTheStepShown_data();
  void stopEndsTheRunAtTheStepShown();
  void closingEndsTheRunAtOnce_data();
  void closingEndsTheRunAtOnce();
  void zoomScalesTheText_data();
  void zoomScalesTheText();
  void keysDriveTheWindow_data();
  void keysDriveTheWindow();
};

namespace {

// A listener that hears nothing.
using Deaf = quorvan::tDeafListener;

// A's key after the lab's run 0 of the batch with this seed.
std::string LabKey(const LectureSettings& settings) {
  const quorvan::lab::MachineShape shape{settings.K, settings.N, settings.L};
  quorvan::tRandomState random;
  SeedState(random, quorvan::lab::RunSeed(settings.Seed, 0));
  quorvan::tTPM A;
  quorvan::tTPM B;
  Deaf deaf;
  quorvan::lab::SyncLoop loop;
  quorvan::lab::RunRules rules;
  rules.Rule = settings.Rule;
  rules.Queries = settings.Queries;
  rules.QueryField = settings.QueryField;
  loop.Run(shape, rules, A, B, random, deaf);
  return quorvan::DeriveKey(A);
}

// The eavesdropper's network as the step shows it: its fields from its
// weights before, its outputs, for the geometric attack the unit its
// correction flips when its output is not A's (the one of least |h|), and
// its weights after: those of the units whose output, corrected, is A's
// moved by x times A's output.
void CheckEavesdropper(const LectureStep& step, std::int32_t K, std::int32_t N, std::int32_t L, bool corrects) {
  QVERIFY(step.Eve);
  const bool agree = step.TauA == step.TauB;
  std::int32_t tau = 1;
  std::int32_t weakest = 0;
  for (std::int32_t i = 0; i < K; ++i) {
    const auto unit = static_cast<std::size_t>(i);
    std::int32_t field = 0;
    for (std::int32_t j = 0; j < N; ++j) {
      const auto index = unit * static_cast<std::size_t>(N) + static_cast<std::size_t>(j);
      field += step.EveBefore[index] * step.Input[index];
    }
    QCOMPARE(step.EveField[unit], field);
    QCOMPARE(step.EveSigma[unit], field > 0 ? 1 : -1);
    tau *= step.EveSigma[unit];
    if (std::abs(field) < std::abs(step.EveField[static_cast<std::size_t>(weakest)])) {
      weakest = i;
    }
  }
  QCOMPARE(step.EveTau, tau);
  QCOMPARE(step.EveFlipped, corrects && agree && tau != step.TauA ? weakest : -1);
  for (std::int32_t i = 0; i < K; ++i) {
    const auto unit = static_cast<std::size_t>(i);
    const std::int32_t sigma = i == step.EveFlipped ? -step.EveSigma[unit] : step.EveSigma[unit];
    const bool learns = agree && sigma == step.TauA;
    for (std::int32_t j = 0; j < N; ++j) {
      const auto index = unit * static_cast<std::size_t>(N) + static_cast<std::size_t>(j);
      const std::int32_t was = step.EveBefore[index];
      const std::int32_t wanted = learns ? std::clamp(was + step.Input[index] * step.TauA, -L, L) : was;
      QCOMPARE(step.EveAfter[index], wanted);
      QCOMPARE(step.EveMoved[index] != 0, wanted != was);
    }
  }
}

// A run long enough never to end within a test at the paces it is given.
LectureSettings LongRun() { return LessonSettings(30, 30, 6, 1); }

// The lecture run of the settings ends as the lab's run 0 of its seed, and
// the window's chart holds every step of it.
void CheckTheLabsRun(const LectureSettings& settings) {
  LectureWindow window;
  window.setSettings(settings);
  window.setSpeed(0);
  window.sync();
  QTRY_VERIFY_WITH_TIMEOUT(window.outcome().Finished, 60000);

  quorvan::lab::BatchSettings batch;
  batch.Seed = settings.Seed;
  batch.First = 0;
  batch.Runs = 1;
  batch.Threads = 1;
  batch.Attack = settings.Attack;
  batch.Attackers = settings.Attackers;
  batch.Rule = settings.Rule;
  batch.Queries = settings.Queries;
  batch.QueryField = settings.QueryField;
  const quorvan::lab::BatchResult lab = quorvan::lab::RunBatch({settings.K, settings.N, settings.L}, batch);
  QCOMPARE(lab.Records.size(), std::size_t{1});
  const quorvan::lab::RunRecord& record = lab.Records.front();
  const LectureOutcome& outcome = window.outcome();
  QCOMPARE(outcome.Stopped, false);
  QCOMPARE(outcome.Succeeded, record.Succeeded);
  QCOMPARE(outcome.IterationCount, record.IterationCount);
  QCOMPARE(outcome.AgreeingSteps, record.AgreeingSteps);
  QCOMPARE(outcome.EveHoldsKey, record.AttackSucceeded);
  QCOMPARE(outcome.Key, LabKey(settings));
  QCOMPARE(window.shownStep().Iteration, record.IterationCount);
  // Equal weights have distance 0 and overlap 1.
  QCOMPARE(window.shownStep().Distance == 0, record.Succeeded);
  if (record.Succeeded) {
    QCOMPARE(window.shownStep().Overlap, 1.0);
  }

  // The chart holds the start and every step, agreeing or not, in order,
  // the eavesdropper's distance with each when there is one.
  const std::vector<LecturePoint>& points = window.chart().points();
  QCOMPARE(static_cast<std::int64_t>(points.size()), record.IterationCount + 1);
  for (std::size_t p = 0; p < points.size(); ++p) {
    QCOMPARE(points[p].Iteration, static_cast<std::int64_t>(p));
  }
  QCOMPARE(std::count_if(points.begin() + 1, points.end(), [](const LecturePoint& p) { return p.Agreed; }),
           static_cast<std::ptrdiff_t>(record.AgreeingSteps));
  QCOMPARE(points.back().Distance == 0, record.Succeeded);
  const bool eve = settings.Attack != nullptr;
  QVERIFY(
      std::all_of(points.begin(), points.end(), [eve](const LecturePoint& p) { return (p.EveDistance >= 0) == eve; }));
  if (eve && record.AttackSucceeded) {
    QCOMPARE(points.back().EveDistance, 0);
  }
}

} // namespace

void LectureTest::seedGivesTheLabsRun_data() {
  QTest::addColumn<int>("K");
  QTest::addColumn<int>("N");
  QTest::addColumn<int>("L");
  QTest::addColumn<qulonglong>("seed");
  QTest::addColumn<QString>("attack");
  QTest::addColumn<int>("attackers");
  QTest::newRow("textbook K=3 N=4 L=3, seed 5") << 3 << 4 << 3 << 5ULL << "" << 1;
  QTest::newRow("the default window's 8/12/4, seed 1") << 8 << 12 << 4 << 1ULL << "" << 1;
  QTest::newRow("one hidden unit") << 1 << 6 << 3 << 2ULL << "" << 1;
  QTest::newRow("weights of -1, 0, 1") << 2 << 3 << 1 << 9ULL << "" << 1;
  QTest::newRow("a seed past 2^63") << 3 << 4 << 3 << 18446744073709551615ULL << "" << 1;
  QTest::newRow("simple eavesdropper") << 3 << 4 << 3 << 7ULL << "simple" << 1;
  QTest::newRow("geometric eavesdroppers") << 3 << 5 << 2 << 3ULL << "geometric" << 4;
  QTest::newRow("majority eavesdroppers") << 3 << 10 << 3 << 4ULL << "majority" << 8;
  QTest::newRow("genetic eavesdropper") << 3 << 6 << 3 << 11ULL << "genetic" << 16;
}

void LectureTest::seedGivesTheLabsRun() {
  QFETCH(int, K);
  QFETCH(int, N);
  QFETCH(int, L);
  QFETCH(qulonglong, seed);
  QFETCH(QString, attack);
  QFETCH(int, attackers);
  const std::string attackName = attack.toStdString();
  CheckTheLabsRun(LessonSettings(K, N, L, seed, attack.isEmpty() ? nullptr : attackName.c_str(), attackers));
}

void LectureTest::rulesAndQueriesGiveTheLabsRun_data() {
  QTest::addColumn<QString>("rule");
  QTest::addColumn<double>("queries"); // H, or below 0 for random inputs
  QTest::addColumn<QString>("attack");
  QTest::newRow("anti-hebbian") << "anti-hebbian" << -1.0 << "";
  QTest::newRow("random walk, a geometric eavesdropper") << "random-walk" << -1.0 << "geometric";
  QTest::newRow("queries of H 1.5") << "hebbian" << 1.5 << "";
  QTest::newRow("queries of H 0") << "hebbian" << 0.0 << "";
  QTest::newRow("queries, a geometric eavesdropper") << "hebbian" << 2.0 << "geometric";
  QTest::newRow("queries, anti-hebbian, majority eavesdroppers") << "anti-hebbian" << 1.0 << "majority";
}

void LectureTest::rulesAndQueriesGiveTheLabsRun() {
  QFETCH(QString, rule);
  QFETCH(double, queries);
  QFETCH(QString, attack);
  const std::string attackName = attack.toStdString();
  LectureSettings settings = LessonSettings(3, 12, 3, 4, attack.isEmpty() ? nullptr : attackName.c_str(), 4);
  for (const auto& [name, value] : quorvan::lab::RuleNames) {
    settings.Rule = name == rule.toStdString() ? value : settings.Rule;
  }
  settings.Queries = queries >= 0;
  settings.QueryField = settings.Queries ? queries : 0;
  CheckTheLabsRun(settings);
}

void LectureTest::stepShowsTheQuery_data() {
  QTest::addColumn<int>("K");
  QTest::addColumn<int>("N");
  QTest::addColumn<int>("L");
  QTest::addColumn<double>("H");
  QTest::addColumn<QString>("near"); // H*sqrt(N) as the step's note gives it
  QTest::newRow("the queries preset") << 3 << 100 << 4 << 2.0 << "20";
  QTest::newRow("K=4 N=30 L=3, H 1.5") << 4 << 30 << 3 << 1.5 << "8.216";
  QTest::newRow("K=2 N=64 L=5, H 0.5") << 2 << 64 << 5 << 0.5 << "4";
}

// With queries, A makes the input on odd steps and B on even ones: each of
// the querying machine's fields, from its weights before the step, lies
// within L of +H*sqrt(N) or -H*sqrt(N), and the step says whose query it is.
void LectureTest::stepShowsTheQuery() {
  QFETCH(int, K);
  QFETCH(int, N);
  QFETCH(int, L);
  QFETCH(double, H);
  QFETCH(QString, near);
  LectureSettings settings = LessonSettings(K, N, L, 6, "geometric");
  settings.Queries = true;
  settings.QueryField = H;
  LectureWindow window;
  window.setSettings(settings);
  window.stepOnce();
  QTRY_VERIFY(window.held());
  const auto* agreement = window.findChild<QLabel*>(QStringLiteral("Agreement"));
  QVERIFY(agreement != nullptr);
  const double target = H * std::sqrt(static_cast<double>(N));
  for (std::int64_t expected = 1; expected <= 30 && !window.outcome().Finished; ++expected) {
    window.stepOnce();
    QTRY_VERIFY((window.held() && window.shownStep().Iteration == expected) || window.outcome().Finished);
    const LectureStep& step = window.shownStep();
    const char querier = expected % 2 == 1 ? 'A' : 'B';
    QCOMPARE(step.Querier, querier);
    const quorvan::tVector& fields = querier == 'A' ? step.FieldA : step.FieldB;
    for (const std::int32_t field : fields) {
      QVERIFY2(std::min(std::abs(field - target), std::abs(field + target)) <= L,
               qPrintable(QStringLiteral("step %1: h %2 %3").arg(expected).arg(querier).arg(field)));
    }
    QVERIFY2(
        agreement->text().startsWith(
            QStringLiteral("x is %1's query: each h %1 near \u00b1%2<br>").arg(QChar::fromLatin1(querier)).arg(near)),
        qPrintable(agreement->text()));
  }
}

void LectureTest::stepShowsWhatLearns_data() {
  QTest::addColumn<int>("K");
  QTest::addColumn<int>("N");
  QTest::addColumn<int>("L");
  QTest::addColumn<QString>("attack");
  QTest::newRow("K=3 N=4 L=3") << 3 << 4 << 3 << "";
  QTest::newRow("K=5 N=100 L=10") << 5 << 100 << 10 << "";
  QTest::newRow("K=30 N=2 L=1") << 30 << 2 << 1 << "";
  QTest::newRow("K=3 N=4 L=3, a geometric eavesdropper") << 3 << 4 << 3 << "geometric";
  QTest::newRow("K=4 N=30 L=4, a geometric eavesdropper") << 4 << 30 << 4 << "geometric";
  QTest::newRow("K=3 N=6 L=2, a simple eavesdropper") << 3 << 6 << 2 << "simple";
}

void LectureTest::stepShowsWhatLearns() {
  QFETCH(int, K);
  QFETCH(int, N);
  QFETCH(int, L);
  QFETCH(QString, attack);
  const std::string attackName = attack.toStdString();
  LectureWindow window;
  window.setSettings(LessonSettings(K, N, L, 3, attack.isEmpty() ? nullptr : attackName.c_str()));
  window.stepOnce();
  QTRY_VERIFY(window.held());
  QCOMPARE(window.shownStep().Iteration, std::int64_t{0});
  bool agreed = false;
  bool differed = false;
  for (std::int64_t expected = 1; expected <= 40 && !window.outcome().Finished; ++expected) {
    const LectureStep before = window.shownStep();
    window.stepOnce();
    QTRY_VERIFY((window.held() && window.shownStep().Iteration == expected) || window.outcome().Finished);
    const LectureStep& step = window.shownStep();
    QCOMPARE(step.Iteration, expected);
    const bool agree = step.TauA == step.TauB;
    (agree ? agreed : differed) = true;
    QCOMPARE(step.AgreeingSteps, before.AgreeingSteps + (agree ? 1 : 0));
    // Each machine's output is the product of its units' signs of their fields,
    // and on an agreeing step the units whose output is the machine's learn.
    const auto check = [&](const quorvan::tVector& fields, const quorvan::tVector& sigma, std::int32_t tau,
                           const quorvan::tVector& was, const quorvan::tVector& is,
                           const std::vector<std::uint8_t>& moved) {
      std::int32_t product = 1;
      for (std::int32_t i = 0; i < K; ++i) {
        const auto unit = static_cast<std::size_t>(i);
        QCOMPARE(sigma[unit], fields[unit] > 0 ? 1 : -1);
        product *= sigma[unit];
        for (std::int32_t j = 0; j < N; ++j) {
          const auto index = unit * static_cast<std::size_t>(N) + static_cast<std::size_t>(j);
          const bool learns = agree && sigma[unit] == tau;
          const std::int32_t wanted = learns ? std::clamp(was[index] + step.Input[index] * tau, -L, L) : was[index];
          QCOMPARE(is[index], wanted);
          QCOMPARE(moved[index] != 0, wanted != was[index]);
        }
      }
      QCOMPARE(tau, product);
    };
    check(step.FieldA, step.SigmaA, step.TauA, before.WeightsA, step.WeightsA, step.MovedA);
    check(step.FieldB, step.SigmaB, step.TauB, before.WeightsB, step.WeightsB, step.MovedB);
    // The weights before the step are the ones after the step before it.
    QCOMPARE(step.BeforeA, before.WeightsA);
    QCOMPARE(step.BeforeB, before.WeightsB);
    if (!attack.isEmpty()) {
      CheckEavesdropper(step, K, N, L, attack == QStringLiteral("geometric"));
    }
  }
  QVERIFY(agreed);
  QVERIFY(window.outcome().Finished || differed);
}

void LectureTest::presetsEndAsTheirLessonsSay_data() {
  QTest::addColumn<QString>("name");
  for (const LecturePreset& preset : LecturePresets()) {
    QTest::newRow(preset.Name.data()) << QString::fromUtf8(preset.Name.data(), static_cast<int>(preset.Name.size()));
  }
}

void LectureTest::presetsEndAsTheirLessonsSay() {
  QFETCH(QString, name);
  const LecturePreset* preset = FindPreset(name.toStdString());
  QVERIFY(preset != nullptr);
  LectureWindow window;
  window.setSettings(preset->Settings);
  QCOMPARE(window.settings().Attack, preset->Settings.Attack);
  window.setSpeed(0);
  window.sync();
  QTRY_VERIFY_WITH_TIMEOUT(window.outcome().Finished, 60000);
  QVERIFY(window.outcome().Succeeded);
  QCOMPARE(window.outcome().EveHoldsKey, preset->EavesdropperWins);
}

void LectureTest::pauseHoldsTheRun() {
  LectureWindow window;
  window.setSettings(LongRun());
  window.setSpeed(1000);
  window.sync();
  QTRY_VERIFY(window.shownStep().Iteration > 0);
  window.togglePause();
  QTRY_VERIFY(window.held());
  const std::int64_t held = window.shownStep().Iteration;
  // Frames go on coming while the run is held; none brings a step.
  QTest::qWait(200);
  QVERIFY(window.held());
  QCOMPARE(window.shownStep().Iteration, held);
  window.togglePause();
  QTRY_VERIFY(window.shownStep().Iteration > held);
  QVERIFY(!window.held() || window.shownStep().Iteration > held);
}

void LectureTest::speedChangesAtOnce() {
  // At one step a second the textbook run would take minutes; full speed
  // ends it at once, while the run waits for its next step.
  LectureWindow window;
  window.setSettings(LessonSettings(3, 4, 3, 5));
  window.setSpeed(1);
  window.sync();
  QTRY_VERIFY(window.run().Live());
  QVERIFY(window.shownStep().Iteration < 10);
  window.setSpeed(0);
  QTRY_VERIFY(window.outcome().Finished);
  QCOMPARE(window.outcome().Stopped, false);
  QVERIFY(window.outcome().IterationCount > 10);
}

void LectureTest::speedControlTakesTheNearest_data() {
  QTest::addColumn<double>("asked");
  QTest::addColumn<double>("taken");
  QTest::newRow("full speed") << 0.0 << 0.0;
  QTest::newRow("one step a second") << 1.0 << 1.0;
  QTest::newRow("slower than the slowest") << 0.2 << 1.0;
  QTest::newRow("between 2 and 5, nearer 2") << 3.0 << 2.0;
  QTest::newRow("between 2 and 5, nearer 5") << 4.0 << 5.0;
  QTest::newRow("faster than the fastest paced") << 50000.0 << 10000.0;
}

void LectureTest::speedControlTakesTheNearest() {
  QFETCH(double, asked);
  QFETCH(double, taken);
  LectureWindow window;
  window.setSpeed(asked);
  QCOMPARE(window.speed(), taken);
}

void LectureTest::syncDuringARunStartsNoOther() {
  LectureWindow window;
  window.setSettings(LongRun());
  window.setSpeed(1);
  window.sync();
  QCOMPARE(window.run().RunsStarted(), std::int64_t{1});
  auto* sync = window.findChild<QPushButton*>("Sync");
  QVERIFY(!sync->isEnabled());
  QTest::mouseClick(sync, Qt::LeftButton);
  window.sync();
  window.sync();
  QCOMPARE(window.run().RunsStarted(), std::int64_t{1});
  window.stopRun();
  QVERIFY(!window.run().Live());
  QVERIFY(window.outcome().Finished);
  QVERIFY(window.outcome().Stopped);
  QVERIFY(sync->isEnabled());
  window.sync();
  QCOMPARE(window.run().RunsStarted(), std::int64_t{2});
}

void LectureTest::stopEndsTheRunAtTheStepShown_data() {
  QTest::addColumn<int>("steps");
  QTest::addColumn<bool>("withEve");
  QTest::newRow("held at its start") << 0 << false;
  QTest::newRow("held after a step") << 1 << false;
  QTest::newRow("held after seven steps, with an eavesdropper") << 7 << true;
}

// A run stopped while held ends at the step it shows: its outcome counts the
// steps to it and no step after it is handed over.
void LectureTest::stopEndsTheRunAtTheStepShown() {
  QFETCH(int, steps);
  QFETCH(bool, withEve);
  LectureSettings settings = LongRun();
  settings.Attack = withEve ? quorvan::lab::FindAttack("geometric") : nullptr;
  LectureRun run;
  QVERIFY(run.Start(settings, true));
  LectureFrame frame;
  for (int i = 0; i <= steps; ++i) {
    if (i > 0) {
      run.StepOnce();
    }
    QTRY_VERIFY((run.Take(frame), frame.Held && frame.Step.Iteration == i));
  }
  run.Stop();
  run.Take(frame);
  QVERIFY(frame.Outcome.Finished);
  QVERIFY(frame.Outcome.Stopped);
  QVERIFY(!frame.Outcome.Succeeded);
  QCOMPARE(frame.Step.Iteration, std::int64_t{steps});
  QCOMPARE(frame.Outcome.IterationCount, std::int64_t{steps});
  QCOMPARE(frame.Outcome.AgreeingSteps, frame.Step.AgreeingSteps);
  QVERIFY(frame.Outcome.Key.empty());
  for (const LectureStep& step : frame.Steps) {
    QVERIFY(step.Iteration <= steps);
  }
}

void LectureTest::closingEndsTheRunAtOnce_data() {
  QTest::addColumn<double>("speed");
  QTest::addColumn<bool>("paused");
  QTest::newRow("waiting for its next step") << 1.0 << false;
  QTest::newRow("at full speed") << 0.0 << false;
  QTest::newRow("held") << 5.0 << true;
}

void LectureTest::closingEndsTheRunAtOnce() {
  QFETCH(double, speed);
  QFETCH(bool, paused);
  LectureWindow window;
  window.setSettings(LongRun());
  window.setSpeed(speed);
  window.show();
  paused ? window.stepOnce() : window.sync();
  QTRY_VERIFY(window.shownStep().K == 30);
  QVERIFY(window.run().Live());
  QVERIFY(window.close());
  // close returns once the run's thread has ended.
  QVERIFY(!window.run().Live());
}

void LectureTest::zoomScalesTheText_data() {
  QTest::addColumn<double>("zoom");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<QString>("shown");
  QTest::newRow("normal") << 1.0 << 15 << "100 %";
  QTest::newRow("double, for a projector") << 2.0 << 30 << "200 %";
  QTest::newRow("the largest") << 3.0 << 45 << "300 %";
  QTest::newRow("smaller") << 0.75 << 11 << "75 %";
}

void LectureTest::zoomScalesTheText() {
  QFETCH(double, zoom);
  QFETCH(int, pixels);
  QFETCH(QString, shown);
  LectureWindow window;
  window.setZoom(zoom);
  // The grids and the chart draw with the window's text size.
  for (const char* part : {"InputA", "BeforeA", "OutputsA", "WeightsA", "InputB", "BeforeB", "OutputsB", "WeightsB"}) {
    QCOMPARE(window.findChild<QWidget*>(part)->fontInfo().pixelSize(), pixels);
  }
  QCOMPARE(window.findChild<QComboBox*>("Zoom")->currentText(), shown);
  // The window may be enlarged for a projector, whatever the zoom.
  window.show();
  window.resize(1900, 1060);
  QTRY_COMPARE(window.size(), QSize(1900, 1060));
}

void LectureTest::keysDriveTheWindow_data() {
  QTest::addColumn<QKeySequence>("keys");
  QTest::addColumn<double>("zoom");
  QTest::addColumn<double>("speed");
  QTest::addColumn<std::int64_t>("runs");
  QTest::newRow("Ctrl+= zooms in") << QKeySequence(Qt::CTRL | Qt::Key_Equal) << 1.25 << 5.0 << std::int64_t{0};
  QTest::newRow("Ctrl+- zooms out") << QKeySequence(Qt::CTRL | Qt::Key_Minus) << 0.75 << 5.0 << std::int64_t{0};
  QTest::newRow("Ctrl+0 after Ctrl+= is the normal size")
      << QKeySequence(QKeySequence(Qt::CTRL | Qt::Key_Equal)[0], QKeySequence(Qt::CTRL | Qt::Key_0)[0]) << 1.0 << 5.0
      << std::int64_t{0};
  QTest::newRow("] is faster") << QKeySequence(Qt::Key_BracketRight) << 1.0 << 10.0 << std::int64_t{0};
  QTest::newRow("[ is slower") << QKeySequence(Qt::Key_BracketLeft) << 1.0 << 2.0 << std::int64_t{0};
  QTest::newRow("F5 starts a run") << QKeySequence(Qt::Key_F5) << 1.0 << 5.0 << std::int64_t{1};
  QTest::newRow("Right starts a held run") << QKeySequence(Qt::Key_Right) << 1.0 << 5.0 << std::int64_t{1};
}

void LectureTest::keysDriveTheWindow() {
  QFETCH(QKeySequence, keys);
  QFETCH(double, zoom);
  QFETCH(double, speed);
  QFETCH(std::int64_t, runs);
  LectureWindow window;
  window.setSettings(LongRun());
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  for (int k = 0; k < keys.count(); ++k) {
    QTest::keySequence(&window, QKeySequence(keys[k]));
  }
  QCOMPARE(window.zoom(), zoom);
  QCOMPARE(window.speed(), speed);
  QCOMPARE(window.run().RunsStarted(), runs);
}

QTEST_MAIN(LectureTest)
#include "LectureTest.moc"
