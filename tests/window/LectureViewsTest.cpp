#include <QFile>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GridView.h"
#include "LectureChart.h"
#include "LectureGeometry.h"
#include "LectureWindow.h"
#include "OutputsPanel.h"
#include "attack.h"

// What the lecture window draws of a step: every cell of the weights before
// and after the step in its value's colour, a frame around exactly the moved
// weights, each unit's field and output painted in its row, and fields that
// add up from the weights and the input on screen; the steps kept, stepped
// back and forth; a window that fits the screen with numbers as tall as the
// text; and chart labels that never overlap.
class LectureViewsTest : public QObject {
  Q_OBJECT

private slots:
  void stepIsDrawnAsTheRuleReadsIt_data();
  void stepIsDrawnAsTheRuleReadsIt();
  void keptStepsGoBackAndForth();
  void leftHoldsARunningRun();
  void fitsTheScreen_data();
  void fitsTheScreen();
  void chartLabelsNeverOverlap_data();
  void chartLabelsNeverOverlap();
  void lockedDuringARun();
  void F11TogglesFullScreen();
  void exportsTheView_data();
  void exportsTheView();
};

namespace {

LectureSettings Settings(std::int32_t K, std::int32_t N, std::int32_t L, std::uint64_t seed) {
  LectureSettings settings;
  settings.K = K;
  settings.N = N;
  settings.L = L;
  settings.Seed = seed;
  return settings;
}

// Opens a window held at the step numbered step of the run.
void HoldAt(LectureWindow& window, const LectureSettings& settings, std::int64_t step) {
  window.setSettings(settings);
  window.show();
  QSignalSpy reached(&window, &LectureWindow::stepReached);
  window.stepOnce();
  window.holdAt(step);
  QTRY_VERIFY(reached.count() == 1);
  QTRY_VERIFY(window.held() || window.outcome().Finished);
}

// The inside of a cell, away from its frame and its number, if it shows one.
QPoint Inside(const QRect& cell, bool number = true) {
  return number ? cell.topLeft() + QPoint(cell.width() / 12 + 2, cell.height() / 12 + 2) : cell.center();
}

// Checks each cell's colour against the values and its frame against moved.
void CheckGrid(GridView& grid, const quorvan::tVector& values, const std::vector<std::uint8_t>& moved, std::int32_t K,
               std::int32_t N, std::int32_t L) {
  const QImage image = grid.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (std::int32_t i = 0; i < K; ++i) {
    for (std::int32_t j = 0; j < N; ++j) {
      const auto index = static_cast<std::size_t>(i * N + j);
      const QRect cell = grid.CellRect(i, j);
      QCOMPARE(image.pixelColor(Inside(cell, grid.showsNumbers())), WeightColour(values[index], L));
      // Every frame has a strip along the cell's top.
      const bool framed = image.pixelColor(cell.center().x(), cell.y()) == MovedColour;
      QCOMPARE(framed, !moved.empty() && moved[index] != 0);
    }
  }
}

// The panel's picture of the text in the place, drawn as the panel draws its cells.
QImage Expected(const OutputsPanel& panel, const QRect& place, const QString& text, const QColor& background,
                const QColor& pen) {
  QImage image(panel.size(), QImage::Format_RGB32);
  image.fill(background);
  QPainter painter(&image);
  QFont font = panel.font();
  font.setBold(true);
  // The place is the row less a pixel at each side.
  font.setPixelSize(CellPixels(place.height() + 2, panel.fontInfo().pixelSize()));
  painter.setFont(font);
  painter.setPen(pen);
  painter.drawText(place, Qt::AlignCenter, text);
  painter.end();
  return image.copy(place);
}

// Checks each unit's field and output as painted, and that the fields add
// up from the weights before the step and the input.
void CheckOutputs(OutputsPanel& panel, const quorvan::tVector& before, const quorvan::tVector& input,
                  const quorvan::tVector& field, const quorvan::tVector& sigma, std::int32_t tau, bool agree,
                  std::int32_t K, std::int32_t N) {
  const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QColor background = panel.palette().color(QPalette::Window);
  const QColor text = panel.palette().color(QPalette::WindowText);
  for (std::int32_t i = 0; i < K; ++i) {
    const auto unit = static_cast<std::size_t>(i);
    std::int32_t sum = 0;
    for (std::int32_t j = 0; j < N; ++j) {
      sum += before[unit * static_cast<std::size_t>(N) + static_cast<std::size_t>(j)] *
             input[unit * static_cast<std::size_t>(N) + static_cast<std::size_t>(j)];
    }
    QCOMPARE(field[unit], sum);
    const QRect fieldPlace = panel.FieldRect(i);
    QCOMPARE(image.copy(fieldPlace),
             Expected(panel, fieldPlace, OutputsPanel::Signed(field[unit], false), background, text));
    const bool learns = agree && sigma[unit] == tau;
    const QRect sigmaPlace = panel.SigmaRect(i);
    QCOMPARE(image.copy(sigmaPlace), Expected(panel, sigmaPlace, OutputsPanel::Signed(sigma[unit], true),
                                              learns ? AgreeColour : background, learns ? Qt::white : text));
  }
}

} // namespace

void LectureViewsTest::stepIsDrawnAsTheRuleReadsIt_data() {
  QTest::addColumn<int>("K");
  QTest::addColumn<int>("N");
  QTest::addColumn<int>("L");
  QTest::addColumn<qulonglong>("seed");
  QTest::addColumn<int>("step");
  QTest::addColumn<double>("zoom");
  QTest::newRow("the start") << 3 << 4 << 3 << 5ULL << 0 << 1.0;
  QTest::newRow("the README's step 4") << 3 << 4 << 3 << 5ULL << 4 << 1.0;
  QTest::newRow("the README's step 4 at 200 %") << 3 << 4 << 3 << 5ULL << 4 << 2.0;
  QTest::newRow("one hidden unit") << 1 << 6 << 3 << 2ULL << 7 << 1.0;
  QTest::newRow("weights of -1, 0, 1") << 2 << 3 << 1 << 9ULL << 5 << 1.5;
  QTest::newRow("L = 10, five units") << 5 << 8 << 10 << 4ULL << 20 << 1.0;
  QTest::newRow("wide inputs as colours") << 3 << 60 << 4 << 3ULL << 9 << 1.0;
}

void LectureViewsTest::stepIsDrawnAsTheRuleReadsIt() {
  QFETCH(int, K);
  QFETCH(int, N);
  QFETCH(int, L);
  QFETCH(qulonglong, seed);
  QFETCH(int, step);
  QFETCH(double, zoom);
  LectureWindow window;
  window.setZoom(zoom);
  window.resize(1022, 738);
  HoldAt(window, Settings(K, N, L, seed), step);
  const LectureStep& shown = window.shownStep();
  QCOMPARE(shown.Iteration, std::int64_t{step});
  const bool agree = shown.TauA == shown.TauB;
  struct Machine {
    const char* Name;
    const quorvan::tVector& Before;
    const quorvan::tVector& After;
    const std::vector<std::uint8_t>& Moved;
    const quorvan::tVector& Field;
    const quorvan::tVector& Sigma;
    std::int32_t Tau;
  };
  for (const Machine& m :
       {Machine{"A", shown.BeforeA, shown.WeightsA, shown.MovedA, shown.FieldA, shown.SigmaA, shown.TauA},
        Machine{"B", shown.BeforeB, shown.WeightsB, shown.MovedB, shown.FieldB, shown.SigmaB, shown.TauB}}) {
    const QString name = QString::fromLatin1(m.Name);
    CheckGrid(*window.findChild<GridView*>("Before" + name), m.Before, {}, K, N, L);
    if (step == 0) {
      // The start: the same weights twice, nothing moved, no fields yet.
      QCOMPARE(m.Before, m.After);
      CheckGrid(*window.findChild<GridView*>("Weights" + name), m.After, {}, K, N, L);
      auto* panel = window.findChild<OutputsPanel*>("Outputs" + name);
      const QImage image = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
      const QImage empty =
          Expected(*panel, panel->FieldRect(0), QString(), panel->palette().color(QPalette::Window), Qt::black);
      QCOMPARE(image.copy(panel->FieldRect(0)), empty);
      continue;
    }
    CheckGrid(*window.findChild<GridView*>("Weights" + name), m.After, m.Moved, K, N, L);
    CheckOutputs(*window.findChild<OutputsPanel*>("Outputs" + name), m.Before, shown.Input, m.Field, m.Sigma, m.Tau,
                 agree, K, N);
  }
}

void LectureViewsTest::keptStepsGoBackAndForth() {
  LectureWindow window;
  HoldAt(window, Settings(3, 4, 3, 5), 6);
  QCOMPARE(window.keptSteps(), std::size_t{7});
  const auto press = [&window](Qt::Key key) { QTest::keyClick(&window, key); };
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  press(Qt::Key_Left);
  press(Qt::Key_Left);
  QCOMPARE(window.shownStep().Iteration, std::int64_t{4});
  // A step back shows the kept step whole: its weights before are the ones
  // after the step before it.
  const LectureStep four = window.shownStep();
  press(Qt::Key_Left);
  QCOMPARE(window.shownStep().WeightsA, four.BeforeA);
  QCOMPARE(window.shownStep().WeightsB, four.BeforeB);
  press(Qt::Key_Right);
  press(Qt::Key_Right);
  press(Qt::Key_Right);
  // Forward through the kept steps makes none.
  QCOMPARE(window.shownStep().Iteration, std::int64_t{6});
  QCOMPARE(window.keptSteps(), std::size_t{7});
  press(Qt::Key_Home);
  QCOMPARE(window.shownStep().Iteration, std::int64_t{0});
  QCOMPARE(window.shownIndex(), std::size_t{0});
  press(Qt::Key_End);
  QCOMPARE(window.shownStep().Iteration, std::int64_t{6});
  // From the last kept step, Right makes a new one.
  press(Qt::Key_Right);
  QTRY_COMPARE(window.shownStep().Iteration, std::int64_t{7});
  QCOMPARE(window.keptSteps(), std::size_t{8});
}

void LectureViewsTest::leftHoldsARunningRun() {
  LectureWindow window;
  window.setSettings(Settings(30, 30, 6, 1));
  window.setSpeed(100);
  window.show();
  window.sync();
  QTRY_VERIFY(window.shownStep().Iteration > 3);
  window.stepBack();
  QTRY_VERIFY(window.held());
  const std::size_t kept = window.keptSteps();
  const std::int64_t back = window.shownStep().Iteration;
  QVERIFY(window.shownIndex() + 1 < kept || kept == 1);
  // Held, nothing moves on.
  QTest::qWait(100);
  QCOMPARE(window.shownStep().Iteration, back);
}

void LectureViewsTest::fitsTheScreen_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<double>("zoom");
  QTest::addColumn<int>("K");
  QTest::addColumn<int>("N");
  QTest::addColumn<QString>("attack");
  for (const double zoom : {0.75, 1.0, 1.5, 2.0}) {
    QTest::addRow("1024x768 at %d %%, 3/4", int(zoom * 100)) << QSize(1024, 768) << zoom << 3 << 4 << "";
    QTest::addRow("1024x768 at %d %%, 3/4, an eavesdropper", int(zoom * 100))
        << QSize(1024, 768) << zoom << 3 << 4 << "geometric";
  }
  QTest::newRow("1920x1080 at 300 %, 3/4") << QSize(1920, 1080) << 3.0 << 3 << 4 << "";
  QTest::newRow("1920x1080 at 250 %, 3/4, 8 majority networks") << QSize(1920, 1080) << 2.5 << 3 << 4 << "majority";
  QTest::newRow("1920x1080 at 200 %, 3/10") << QSize(1920, 1080) << 2.0 << 3 << 10 << "";
  QTest::newRow("1920x1080 at 100 %, 3/20") << QSize(1920, 1080) << 1.0 << 3 << 20 << "genetic";
}

void LectureViewsTest::fitsTheScreen() {
  QFETCH(QSize, screen);
  QFETCH(double, zoom);
  QFETCH(int, K);
  QFETCH(int, N);
  QFETCH(QString, attack);
  // The window as it opens on the screen (95 % of its width), as high as
  // the screen less a window manager's title bar and borders.
  const QSize room(screen.width() * 95 / 100, screen.height() - 32);
  LectureWindow window;
  window.setZoom(zoom);
  LectureSettings settings = Settings(K, N, 3, 5);
  settings.Attack = quorvan::lab::FindAttack(attack.toStdString());
  window.setSettings(settings);
  QVERIFY(window.minimumSizeHint().width() <= room.width());
  QVERIFY2(window.minimumSizeHint().height() <= room.height(),
           qPrintable(QString::number(window.minimumSizeHint().height())));
  window.resize(room);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // Every number of the grids shows, as tall as the controls' text at least.
  const int text = window.findChild<QWidget*>("Sync")->fontInfo().pixelSize();
  for (const char* name : {"InputA", "BeforeA", "WeightsA", "InputB", "BeforeB", "WeightsB", "BeforeE", "WeightsE"}) {
    const auto* grid = window.findChild<GridView*>(name);
    QCOMPARE(grid->isVisible(), name[std::strlen(name) - 1] != 'E' || !attack.isEmpty());
    if (!grid->isVisible()) {
      continue;
    }
    QVERIFY2(
        grid->showsNumbers(),
        qPrintable(QStringLiteral("%1 %2x%3 %4").arg(name).arg(grid->width()).arg(grid->height()).arg(window.width())));
    QVERIFY2(grid->cellPixels() >= text,
             qPrintable(QStringLiteral("%1 %2 < %3").arg(name).arg(grid->cellPixels()).arg(text)));
  }
  // The chart keeps room for two distance ticks apart.
  const auto* chart = window.findChild<LectureChart*>("Chart");
  QVERIFY(chart->height() >= chart->fontMetrics().height() * 5);
}

void LectureViewsTest::chartLabelsNeverOverlap_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<qlonglong>("lastStep");
  QTest::addColumn<int>("distance");
  QTest::newRow("low and wide, large text") << QSize(1900, 330) << 45 << 1000000LL << 50;
  QTest::newRow("narrow, a million steps") << QSize(300, 400) << 15 << 1000000LL << 300;
  QTest::newRow("a few steps") << QSize(900, 250) << 30 << 4LL << 12;
  QTest::newRow("the least height at 300 %") << QSize(1000, 6 * 53) << 45 << 123456LL << 2000;
}

void LectureViewsTest::chartLabelsNeverOverlap() {
  QFETCH(QSize, size);
  QFETCH(int, pixels);
  QFETCH(qlonglong, lastStep);
  QFETCH(int, distance);
  LectureChart chart;
  QFont font = chart.font();
  font.setPixelSize(pixels);
  chart.setFont(font);
  chart.resize(size);
  chart.reset(true);
  chart.addPoints({{0, distance, distance, true}, {lastStep, 0, distance / 2, true}});
  const std::vector<QRect> labels = chart.TickLabels();
  QVERIFY(labels.size() >= 3);
  for (std::size_t a = 0; a < labels.size(); ++a) {
    QVERIFY(chart.rect().contains(labels[a]));
    for (std::size_t b = a + 1; b < labels.size(); ++b) {
      QVERIFY2(!labels[a].intersects(labels[b]), qPrintable(QStringLiteral("labels %1 and %2").arg(a).arg(b)));
    }
  }
}

void LectureViewsTest::lockedDuringARun() {
  LectureWindow window;
  window.setSettings(Settings(30, 30, 6, 1));
  window.setSpeed(1);
  window.show();
  const QStringList locked{"K", "N", "L", "Seed", "NewSeed", "Attack", "Presets"};
  const auto enabled = [&window, &locked](bool wanted) {
    for (const QString& name : locked) {
      if (window.findChild<QWidget*>(name)->isEnabled() != wanted) {
        return false;
      }
    }
    return true;
  };
  QVERIFY(enabled(true));
  window.stepOnce();
  QTRY_VERIFY(window.held());
  QVERIFY(enabled(false));
  // Held, the shape stays locked: the grids keep the run's shape.
  QCOMPARE(window.findChild<QSpinBox*>("K")->value(), 30);
  window.stopRun();
  QVERIFY(enabled(true));
}

void LectureViewsTest::F11TogglesFullScreen() {
  LectureWindow window;
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F11);
  QTRY_VERIFY(window.isFullScreen());
  QTest::keyClick(&window, Qt::Key_F11);
  QTRY_VERIFY(!window.isFullScreen());
}

void LectureViewsTest::exportsTheView_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("start"); // the file's first bytes; empty when it is refused
  QTest::newRow("PNG") << "view.png" << QByteArray("\x89PNG\r\n\x1a\n");
  QTest::newRow("PNG, the extension in capitals") << "view.PNG" << QByteArray("\x89PNG");
  QTest::newRow("SVG") << "view.svg" << QByteArray("<?xml");
  QTest::newRow("PDF") << "view.pdf" << QByteArray("%PDF-");
  QTest::newRow("another kind") << "view.gif" << QByteArray();
  QTest::newRow("no extension") << "view" << QByteArray();
  QTest::newRow("a folder that is not there") << "none/view.png" << QByteArray();
}

void LectureViewsTest::exportsTheView() {
  QFETCH(QString, name);
  QFETCH(QByteArray, start);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString path = folder.filePath(name);
  LectureWindow window;
  window.resize(1000, 720);
  HoldAt(window, Settings(3, 4, 3, 5), 4);
  const std::string error = window.exportView(path);
  QFile file(path);
  if (start.isEmpty()) {
    QVERIFY(!error.empty());
    QVERIFY(!file.exists());
    return;
  }
  QCOMPARE(QString::fromStdString(error), QString());
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QVERIFY(bytes.startsWith(start));
  if (name.endsWith(QStringLiteral("png"), Qt::CaseInsensitive)) {
    // At twice the view's size, with the step's grids in it.
    const QImage image = QImage::fromData(bytes);
    const QWidget* lesson = window.findChild<QWidget*>("Lesson");
    QCOMPARE(image.size(), lesson->size() * 2);
    const auto* after = window.findChild<GridView*>("WeightsA");
    const QPoint cell = after->mapTo(lesson, Inside(after->CellRect(0, 0))) * 2;
    QCOMPARE(image.pixelColor(cell), WeightColour(window.shownStep().WeightsA[0], 3));
  }
}

QTEST_MAIN(LectureViewsTest)
#include "LectureViewsTest.moc"
