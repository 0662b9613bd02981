#include <QCloseEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <vector>

#include "WindowTesting.h"

// Input made while a run holds the program: clicks on SYNC and a close
// request wait until the run has ended and are then handled in the order
// they came, the clicks starting further runs and the close ending the
// event loop with status 0 after them.
class CloseDuringRunTest : public QObject {
  Q_OBJECT

private slots:
  void queuedInputIsHandledInOrder_data();
  void queuedInputIsHandledInOrder();
};

namespace {

// A press and a release at the button's centre, queued as the window system
// queues a click it cannot deliver while the program is busy.
void QueueClick(QPushButton* button) {
  const QPointF centre = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(centre);
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                                      Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                                      Qt::NoButton, Qt::NoModifier));
}

} // namespace

void CloseDuringRunTest::queuedInputIsHandledInOrder_data() {
  QTest::addColumn<int>("clicksQueued");
  QTest::addColumn<int>("closeDuringRun");
  QTest::newRow("close during the only run") << 0 << 1;
  QTest::newRow("two clicks and the close queued during the first run") << 2 << 1;
  QTest::newRow("a click queued during the first run, the close during the second") << 1 << 2;
  QTest::newRow("three clicks queued during the first run, the close during the last") << 3 << 4;
}

void CloseDuringRunTest::queuedInputIsHandledInOrder() {
  QFETCH(int, clicksQueued);
  QFETCH(int, closeDuringRun);
  TForm1 form;
  QVERIFY(ShowActive(form));
  auto* sync = ControlOf<QPushButton>(form, "Button3");

  // Connected after the window's own handler, so it is told when a run has ended.
  std::vector<bool> shownAfterRun;
  connect(sync, &QPushButton::clicked, this, [&] { shownAfterRun.push_back(form.isVisible()); });
  int refreshedRun = 0;
  connect(&form, &TForm1::viewRefreshed, this, [&] {
    const int run = static_cast<int>(shownAfterRun.size()) + 1;
    if (run == refreshedRun) {
      return;
    }
    // The first refresh of each run: the moment the run holds the program.
    refreshedRun = run;
    if (run == 1) {
      for (int click = 0; click < clicksQueued; ++click) {
        QueueClick(sync);
      }
    }
    if (run == closeDuringRun) {
      QCoreApplication::postEvent(form.windowHandle(), new QCloseEvent);
    }
  });

  QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
  QTimer::singleShot(0, sync, [sync] { QTest::mouseClick(sync, Qt::LeftButton); });
  // A close that is lost would leave the loop running: end it after a generous wait.
  QTimer deadline;
  deadline.setSingleShot(true);
  connect(&deadline, &QTimer::timeout, this, [] { QCoreApplication::exit(2); });
  deadline.start(240'000);
  const int status = QApplication::exec();

  QCOMPARE(status, 0);
  QCOMPARE(static_cast<int>(shownAfterRun.size()), 1 + clicksQueued);
  QCOMPARE(shownAfterRun, std::vector<bool>(shownAfterRun.size(), true));
  QVERIFY(!form.isVisible());
  QCOMPARE(lastClosed.count(), 1);
  QVERIFY(StatusOf(form).contains(QStringLiteral("Iterations")));
}

QTEST_MAIN(CloseDuringRunTest)
#include "CloseDuringRunTest.moc"
