#include <QObject>
#include <QString>
#include <QTest>

#include "DisplayCheck.h"

Q_DECLARE_METATYPE(quorvan::DisplayKind)
Q_DECLARE_METATYPE(quorvan::VisualClass)

// The display that the program expects the toolkit to open, from the
// platform setting and the display variables, and the X screens whose
// pixels the toolkit can paint.
class DisplayCheckTest : public QObject {
  Q_OBJECT

private slots:
  void chooseDisplay_data();
  void chooseDisplay();
  void paintableColours_data();
  void paintableColours();
  void unpaintableMessage();
};

void DisplayCheckTest::chooseDisplay_data() {
  using quorvan::DisplayKind;
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("x11");
  QTest::addColumn<QString>("wayland");
  QTest::addColumn<DisplayKind>("expected");
  QTest::newRow("nothing set") << ""
                               << ""
                               << "" << DisplayKind::None;
  QTest::newRow("X display") << ""
                             << ":0"
                             << "" << DisplayKind::X11;
  QTest::newRow("Wayland session") << ""
                                   << ""
                                   << "wayland-0" << DisplayKind::Other;
  QTest::newRow("Wayland session with X beside it") << ""
                                                    << ":0"
                                                    << "wayland-0" << DisplayKind::X11;
  QTest::newRow("offscreen needs no display") << "offscreen"
                                              << ""
                                              << "" << DisplayKind::Other;
  QTest::newRow("minimal needs no display") << "minimal"
                                            << ""
                                            << "" << DisplayKind::Other;
  QTest::newRow("xcb without an X display") << "xcb"
                                            << ""
                                            << "wayland-0" << DisplayKind::None;
  QTest::newRow("xcb with an X display") << "xcb"
                                         << ":1"
                                         << "" << DisplayKind::X11;
  QTest::newRow("xcb with arguments") << "xcb:nograb"
                                      << ":1"
                                      << "" << DisplayKind::X11;
  QTest::newRow("wayland with a Wayland display") << "wayland"
                                                  << ":0"
                                                  << "wayland-1" << DisplayKind::Other;
  QTest::newRow("wayland-egl with a Wayland display") << "wayland-egl"
                                                      << ""
                                                      << "wayland-1" << DisplayKind::Other;
  QTest::newRow("wayland without a Wayland display") << "wayland"
                                                     << ":0"
                                                     << "" << DisplayKind::None;
  QTest::newRow("list falls back to xcb") << "wayland;xcb"
                                          << ":0"
                                          << "" << DisplayKind::X11;
  QTest::newRow("list falls back to offscreen") << "xcb;offscreen"
                                                << ""
                                                << "" << DisplayKind::Other;
  QTest::newRow("list of unusable platforms") << "wayland;xcb"
                                              << ""
                                              << "" << DisplayKind::None;
  QTest::newRow("list with empty entries") << ";;xcb;"
                                           << ":0"
                                           << "" << DisplayKind::X11;
  QTest::newRow("only separators") << ";"
                                   << ""
                                   << "" << DisplayKind::None;
}

void DisplayCheckTest::chooseDisplay() {
  QFETCH(QString, platform);
  QFETCH(QString, x11);
  QFETCH(QString, wayland);
  QFETCH(quorvan::DisplayKind, expected);
  const quorvan::DisplaySettings settings{platform.toStdString(), x11.toStdString(), wayland.toStdString()};
  QCOMPARE(quorvan::ChooseDisplay(settings), expected);
}

void DisplayCheckTest::paintableColours_data() {
  using quorvan::VisualClass;
  QTest::addColumn<int>("depth");
  QTest::addColumn<VisualClass>("visualClass");
  QTest::addColumn<bool>("paintable");
  QTest::newRow("24-bit TrueColor") << 24 << VisualClass::TrueColor << true;
  QTest::newRow("30-bit TrueColor") << 30 << VisualClass::TrueColor << true;
  QTest::newRow("16-bit TrueColor") << 16 << VisualClass::TrueColor << true;
  QTest::newRow("15-bit TrueColor, the shallowest painted") << 15 << VisualClass::TrueColor << true;
  QTest::newRow("24-bit DirectColor") << 24 << VisualClass::DirectColor << true;
  QTest::newRow("16-bit DirectColor") << 16 << VisualClass::DirectColor << true;
  QTest::newRow("12-bit TrueColor") << 12 << VisualClass::TrueColor << false;
  QTest::newRow("8-bit TrueColor") << 8 << VisualClass::TrueColor << false;
  QTest::newRow("8-bit PseudoColor") << 8 << VisualClass::PseudoColor << false;
  QTest::newRow("8-bit StaticColor") << 8 << VisualClass::StaticColor << false;
  QTest::newRow("8-bit GrayScale") << 8 << VisualClass::GrayScale << false;
  QTest::newRow("8-bit StaticGray") << 8 << VisualClass::StaticGray << false;
  QTest::newRow("8-bit DirectColor") << 8 << VisualClass::DirectColor << false;
  QTest::newRow("4-bit StaticGray") << 4 << VisualClass::StaticGray << false;
  QTest::newRow("1-bit StaticGray") << 1 << VisualClass::StaticGray << false;
  QTest::newRow("16-bit PseudoColor, no colour fields") << 16 << VisualClass::PseudoColor << false;
  QTest::newRow("24-bit GrayScale, no colour fields") << 24 << VisualClass::GrayScale << false;
}

void DisplayCheckTest::paintableColours() {
  QFETCH(int, depth);
  QFETCH(quorvan::VisualClass, visualClass);
  QFETCH(bool, paintable);
  QCOMPARE(quorvan::PaintableColours({depth, visualClass}), paintable);
}

void DisplayCheckTest::unpaintableMessage() {
  QCOMPARE(QString::fromStdString(quorvan::UnpaintableMessage(":3", {8, quorvan::VisualClass::PseudoColor})),
           QStringLiteral("display :3 has 8-bit PseudoColor pixels: "
                          "the window needs TrueColor or DirectColor of 15 bits or more"));
  QCOMPARE(QString::fromStdString(quorvan::UnpaintableMessage(":0.1", {16, quorvan::VisualClass::GrayScale})),
           QStringLiteral("display :0.1 has 16-bit GrayScale pixels: "
                          "the window needs TrueColor or DirectColor of 15 bits or more"));
}

QTEST_APPLESS_MAIN(DisplayCheckTest)
#include "DisplayCheckTest.moc"
