#include <QLocale>
#include <QObject>
#include <QTest>
#include <cstdint>

#include "SpinText.h"

class SpinTextTest : public QObject {
  Q_OBJECT

private slots:
  void reads_data();
  void reads();
};

void SpinTextTest::reads_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<std::int32_t>("expected");
  const std::int32_t minimum = 4;
  const QString separator = QLocale().decimalPoint();
  QTest::newRow("blank") << "" << minimum;
  QTest::newRow("only blanks") << "   " << minimum;
  QTest::newRow("lone plus") << "+" << minimum;
  QTest::newRow("lone minus") << "-" << minimum;
  QTest::newRow("plus seven") << "+7" << 7;
  QTest::newRow("leading blanks then minus three") << "  -3" << -3;
  QTest::newRow("leading zeros") << "007" << 7;
  QTest::newRow("in range") << "12" << 12;
  QTest::newRow("above the range is not clamped") << "50" << 50;
  QTest::newRow("zero below the range is not clamped") << "0" << 0;
  QTest::newRow("decimal separator") << ("3" + separator + "5") << minimum;
  QTest::newRow("decimal point") << "3.5" << minimum;
  QTest::newRow("trailing blank") << "7 " << minimum;
  QTest::newRow("blank after the sign") << "- 3" << minimum;
  QTest::newRow("two signs") << "+-3" << minimum;
  QTest::newRow("letter after digits") << "12a" << minimum;
  QTest::newRow("hexadecimal") << "0x1F" << minimum;
  QTest::newRow("eleven nines") << "99999999999" << minimum;
  QTest::newRow("largest 32-bit value") << "2147483647" << 2147483647;
  QTest::newRow("one above the 32-bit range") << "2147483648" << minimum;
  QTest::newRow("smallest 32-bit value") << "-2147483648" << std::int32_t{-2147483647 - 1};
  QTest::newRow("one below the 32-bit range") << "-2147483649" << minimum;
  QTest::newRow("many leading zeros") << "0000000000000000000007" << 7;
  QTest::newRow("full-width digit") << QString(QChar(0xFF17)) << minimum;
}

void SpinTextTest::reads() {
  QFETCH(QString, text);
  QFETCH(std::int32_t, expected);
  QCOMPARE(quorvan::ReadSpinText(text, 4), expected);
}

QTEST_APPLESS_MAIN(SpinTextTest)
#include "SpinTextTest.moc"
