#include <QApplication>
#include <QMouseEvent>
#include <QObject>
#include <QScrollBar>
#include <QTest>

#include "TStringGrid.h"

class StringGridTest : public QObject {
  Q_OBJECT

private slots:
  void scrollBars_data();
  void scrollBars();
  void keepsTextsOnResize();
  void mouseSelectsRange_data();
  void mouseSelectsRange();
  void scrollingShowsLaterColumns();
};

namespace {

// A grid laid out like the window's weight grids, shown at its size.
struct WeightGridFixture {
  TStringGrid Grid;
  WeightGridFixture() {
    QFont font("MS Serif");
    font.setPixelSize(8);
    Grid.setFont(font);
    Grid.setDefaultColumnWidth(15);
    Grid.setDefaultRowHeight(10);
    Grid.setGeometry(0, 0, 301, 144);
    Grid.show();
  }
  void Shape(int rows, int columns) {
    Grid.setRowCount(rows);
    Grid.setColumnCount(columns);
    Grid.setFixedColumns(0);
    Grid.setFixedRows(0);
  }
  // The viewport position inside the cell at column, row.
  static QPoint Inside(int column, int row) { return {column * 16 + 7, row * 11 + 5}; }
};

} // namespace

void StringGridTest::scrollBars_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<int>("columns");
  QTest::addColumn<bool>("horizontal");
  QTest::addColumn<bool>("vertical");
  QTest::newRow("default shape fits") << 8 << 12 << false << false;
  QTest::newRow("four by thirty needs sideways scrolling") << 4 << 30 << true << false;
  QTest::newRow("thirty by four needs vertical scrolling") << 30 << 4 << false << true;
  QTest::newRow("thirty by thirty needs both") << 30 << 30 << true << true;
  QTest::newRow("smallest shape fits") << 4 << 4 << false << false;
}

void StringGridTest::scrollBars() {
  QFETCH(int, rows);
  QFETCH(int, columns);
  QFETCH(bool, horizontal);
  QFETCH(bool, vertical);
  WeightGridFixture fixture;
  fixture.Shape(rows, columns);
  // No event loop runs between the shape and this check, as during a run.
  QCOMPARE(fixture.Grid.horizontalScrollBar()->isVisible(), horizontal);
  QCOMPARE(fixture.Grid.verticalScrollBar()->isVisible(), vertical);
  QCOMPARE(fixture.Grid.horizontalScrollBar()->maximum() > 0, horizontal);
  QCOMPARE(fixture.Grid.verticalScrollBar()->maximum() > 0, vertical);
}

void StringGridTest::keepsTextsOnResize() {
  WeightGridFixture fixture;
  fixture.Shape(4, 4);
  fixture.Grid.setCell(3, 1, "-3");
  fixture.Grid.setCell(1, 3, "5");
  fixture.Shape(2, 6);
  QCOMPARE(fixture.Grid.cell(3, 1), QString("-3"));
  QCOMPARE(fixture.Grid.cell(5, 1), QString());
  fixture.Shape(4, 4);
  QCOMPARE(fixture.Grid.cell(3, 1), QString("-3"));
  QCOMPARE(fixture.Grid.cell(1, 3), QString());
}

void StringGridTest::mouseSelectsRange_data() {
  QTest::addColumn<QPoint>("from");
  QTest::addColumn<QPoint>("to");
  QTest::addColumn<QRect>("expected");
  QTest::newRow("down and right") << QPoint(1, 1) << QPoint(3, 2) << QRect(QPoint(1, 1), QPoint(3, 2));
  QTest::newRow("up and left") << QPoint(5, 3) << QPoint(2, 0) << QRect(QPoint(2, 0), QPoint(5, 3));
  QTest::newRow("single cell") << QPoint(4, 2) << QPoint(4, 2) << QRect(QPoint(4, 2), QPoint(4, 2));
}

void StringGridTest::mouseSelectsRange() {
  QFETCH(QPoint, from);
  QFETCH(QPoint, to);
  QFETCH(QRect, expected);
  WeightGridFixture fixture;
  fixture.Shape(8, 12);
  QWidget* viewport = fixture.Grid.viewport();
  const auto send = [viewport](QEvent::Type type, QPoint cell, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPointF position(WeightGridFixture::Inside(cell.x(), cell.y()));
    QMouseEvent event(type, position, viewport->mapToGlobal(position), button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  QCOMPARE(fixture.Grid.selection(), expected);
}

void StringGridTest::scrollingShowsLaterColumns() {
  WeightGridFixture fixture;
  fixture.Shape(4, 30);
  QScrollBar* bar = fixture.Grid.horizontalScrollBar();
  bar->setValue(bar->maximum());
  QCOMPARE(fixture.Grid.leftColumn(), bar->maximum());
  // Scrolled to the end, the last column is whole inside the viewport.
  const int lastRight = (29 - fixture.Grid.leftColumn()) * 16 + 15;
  QVERIFY(lastRight <= fixture.Grid.viewport()->width());
  QVERIFY(lastRight + 16 > fixture.Grid.viewport()->width());
}

QTEST_MAIN(StringGridTest)
#include "StringGridTest.moc"
