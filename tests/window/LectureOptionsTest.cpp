#include <QObject>
#include <QTest>
#include <string>
#include <vector>

#include "LectureOptions.h"
#include "attack.h"

// The program's command line: the default window without arguments, the
// lecture window with --lecture and its options, help and version, and one
// line for what it cannot take.
class LectureOptionsTest : public QObject {
  Q_OBJECT

private slots:
  void readsTheCommandLine_data();
  void readsTheCommandLine();
};

using Action = CommandLine::Action;
Q_DECLARE_METATYPE(Action)

void LectureOptionsTest::readsTheCommandLine_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<Action>("action");
  QTest::addColumn<QString>("shapeSeedAttack"); // K/N/L seed attack attackers, for the lecture
  QTest::addColumn<QString>("error");
  QTest::newRow("nothing: the default window") << QStringList{} << Action::Window << ""
                                               << "";
  QTest::newRow("the toolkit's own option and value") << QStringList{"-platform", "offscreen"} << Action::Window << ""
                                                      << "";
  QTest::newRow("help") << QStringList{"--help"} << Action::Help << ""
                        << "";
  QTest::newRow("short help after lecture options") << QStringList{"--lecture", "-K", "9", "-h"} << Action::Help << ""
                                                    << "";
  QTest::newRow("version") << QStringList{"--version"} << Action::Version << ""
                           << "";
  QTest::newRow("lecture with its defaults") << QStringList{"--lecture"} << Action::Lecture << "3/4/3 1 none 1"
                                             << "";
  QTest::newRow("the largest shape and seed")
      << QStringList{"--lecture", "-K", "30", "-N", "100", "-L", "10", "--seed", "18446744073709551615"}
      << Action::Lecture << "30/100/10 18446744073709551615 none 1"
      << "";
  QTest::newRow("an eavesdropper") << QStringList{"--lecture", "--attack", "genetic", "--attackers", "16", "-K",
                                                  "1",         "-N",       "1",       "-L",          "1"}
                                   << Action::Lecture << "1/1/1 1 genetic 16"
                                   << "";
  QTest::newRow("K of 0") << QStringList{"--lecture", "-K", "0"} << Action::Error << ""
                          << "quorvan: -K does not take 0 (see quorvan --help)";
  QTest::newRow("N past 100") << QStringList{"--lecture", "-N", "101"} << Action::Error << ""
                              << "quorvan: -N does not take 101 (see quorvan --help)";
  QTest::newRow("a seed past 2^64") << QStringList{"--lecture", "--seed", "18446744073709551616"} << Action::Error << ""
                                    << "quorvan: --seed does not take 18446744073709551616 (see quorvan --help)";
  QTest::newRow("an unknown attack") << QStringList{"--lecture", "--attack", "psychic"} << Action::Error << ""
                                     << "quorvan: --attack does not take psychic (see quorvan --help)";
  QTest::newRow("a value missing") << QStringList{"--lecture", "-L"} << Action::Error << ""
                                   << "quorvan: -L needs a value";
  QTest::newRow("a lecture option alone") << QStringList{"--seed", "4"} << Action::Error << ""
                                          << "quorvan: --seed needs --lecture";
  QTest::newRow("an unknown long option") << QStringList{"--lectures"} << Action::Error << ""
                                          << "quorvan: unknown argument --lectures (see quorvan --help)";
  QTest::newRow("a stray word") << QStringList{"lecture"} << Action::Error << ""
                                << "quorvan: unknown argument lecture (see quorvan --help)";
  QTest::newRow("the least zoom") << QStringList{"--lecture", "--zoom", "75"} << Action::Lecture << "3/4/3 1 none 1"
                                  << "";
  QTest::newRow("the largest zoom") << QStringList{"--lecture", "--zoom", "300"} << Action::Lecture << "3/4/3 1 none 1"
                                    << "";
  QTest::newRow("a zoom below the range") << QStringList{"--lecture", "--zoom", "74"} << Action::Error << ""
                                          << "quorvan: --zoom does not take 74 (see quorvan --help)";
  QTest::newRow("a zoom above the range") << QStringList{"--lecture", "--zoom", "301"} << Action::Error << ""
                                          << "quorvan: --zoom does not take 301 (see quorvan --help)";
  QTest::newRow("ESC and BEL in a value") << QStringList{"--lecture", "-K", "3\x1b[2J\x07"} << Action::Error << ""
                                          << "quorvan: -K does not take 3\\x1b[2J\\x07 (see quorvan --help)";
  QTest::newRow("DEL in an unknown option") << QStringList{"--lecture", "--x\x7f"} << Action::Error << ""
                                            << "quorvan: unknown argument --x\\x7f (see quorvan --help)";
  QTest::newRow("K twice") << QStringList{"--lecture", "-K", "3", "-K", "4"} << Action::Error << ""
                           << "quorvan: -K is given twice";
  QTest::newRow("the same value twice") << QStringList{"--lecture", "--seed", "2", "--seed", "2"} << Action::Error << ""
                                        << "quorvan: --seed is given twice";
  QTest::newRow("--lecture twice") << QStringList{"--lecture", "--lecture"} << Action::Error << ""
                                   << "quorvan: --lecture is given twice";
  QTest::newRow("--run twice") << QStringList{"--lecture", "--run", "--run"} << Action::Error << ""
                               << "quorvan: --run is given twice";
  QTest::newRow("run and paused") << QStringList{"--lecture", "--run", "--paused"} << Action::Error << ""
                                  << "quorvan: --run and --paused contradict each other: give one";
  QTest::newRow("paused and run") << QStringList{"--lecture", "--paused", "--run"} << Action::Error << ""
                                  << "quorvan: --run and --paused contradict each other: give one";
  QTest::newRow("attackers without an attack") << QStringList{"--lecture", "--attackers", "5"} << Action::Error << ""
                                               << "quorvan: --attackers needs --attack";
  QTest::newRow("attackers with no attack")
      << QStringList{"--lecture", "--attack", "none", "--attackers", "5"} << Action::Error << ""
      << "quorvan: --attackers needs --attack";
  QTest::newRow("attackers with a preset of no attack")
      << QStringList{"--lecture", "--preset", "textbook", "--attackers", "5"} << Action::Error << ""
      << "quorvan: --attackers needs --attack";
  QTest::newRow("steps without paused") << QStringList{"--lecture", "--steps", "5"} << Action::Error << ""
                                        << "quorvan: --steps needs --paused";
  QTest::newRow("export without paused") << QStringList{"--lecture", "--export", "a.png"} << Action::Error << ""
                                         << "quorvan: --export needs --paused";
  QTest::newRow("export of an unknown kind")
      << QStringList{"--lecture", "--paused", "--export", "a.gif"} << Action::Error << ""
      << "quorvan: --export does not take a.gif (see quorvan --help)";
  QTest::newRow("export without an extension")
      << QStringList{"--lecture", "--paused", "--export", "dir.png/a"} << Action::Error << ""
      << "quorvan: --export does not take dir.png/a (see quorvan --help)";
  QTest::newRow("a preset") << QStringList{"--lecture", "--preset", "eavesdropper-fails"} << Action::Lecture
                            << "3/100/5 1 geometric 1"
                            << "";
  QTest::newRow("a preset changed by an option given before it")
      << QStringList{"--lecture", "--seed", "9", "--preset", "majority", "--attackers", "8"} << Action::Lecture
      << "3/20/3 9 majority 8"
      << "";
  QTest::newRow("an unknown preset") << QStringList{"--lecture", "--preset", "nope"} << Action::Error << ""
                                     << "quorvan: --preset does not take nope (see quorvan --help)";
  QTest::newRow("the presets' names") << QStringList{"--lecture", "--preset", "list"} << Action::PresetList << ""
                                      << "";
  QTest::newRow("the presets' names without --lecture") << QStringList{"--preset", "list"} << Action::PresetList << ""
                                                        << "";
  QTest::newRow("a preset twice") << QStringList{"--lecture", "--preset", "genetic", "--preset", "majority"}
                                  << Action::Error << ""
                                  << "quorvan: --preset is given twice";
}

void LectureOptionsTest::readsTheCommandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(Action, action);
  QFETCH(QString, shapeSeedAttack);
  QFETCH(QString, error);
  std::vector<std::string> line{"quorvan"};
  for (const QString& argument : arguments) {
    line.push_back(argument.toStdString());
  }
  const CommandLine read = ParseCommandLine(line);
  QCOMPARE(read.What, action);
  QCOMPARE(QString::fromStdString(read.Error), error);
  if (action == Action::Lecture) {
    const LectureSettings& s = read.Settings;
    const QString shown = QStringLiteral("%1/%2/%3 %4 %5 %6")
                              .arg(s.K)
                              .arg(s.N)
                              .arg(s.L)
                              .arg(s.Seed)
                              .arg(QString::fromUtf8(quorvan::lab::AttackName(s.Attack).data()))
                              .arg(s.Attackers);
    QCOMPARE(shown, shapeSeedAttack);
  }
}

QTEST_MAIN(LectureOptionsTest)
#include "LectureOptionsTest.moc"
