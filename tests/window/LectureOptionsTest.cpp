#include <QObject>
#include <QTest>
#include <string>
#include <vector>

#include "LectureOptions.h"
#include "attack.h"
#include "settings.h"

// The program's command line: the default window without arguments, the
// lecture window with --lecture and its options, help and version, and one
// line for what it cannot take.
class LectureOptionsTest : public QObject {
  Q_OBJECT

private slots:
  void readsTheCommandLine_data();
  void readsTheCommandLine();
  void rangesAreTheHelpsRanges_data();
  void rangesAreTheHelpsRanges();
};

using Action = CommandLine::Action;
Q_DECLARE_METATYPE(Action)

namespace {

// The rule, when it is not the default, and H of the queries, when asked.
QString RuleAndInputs(const LectureSettings& s) {
  QString text;
  for (const auto& [name, rule] : quorvan::lab::RuleNames) {
    if (rule == s.Rule && rule != quorvan::tLearningRule::Hebbian) {
      text += QStringLiteral(" ") + QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    }
  }
  return s.Queries ? text + QStringLiteral(" queries %1").arg(s.QueryField) : text;
}

} // namespace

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
                          << "quorvan: -K: every value must be at least 1, got '0'";
  QTest::newRow("N past 100") << QStringList{"--lecture", "-N", "101"} << Action::Error << ""
                              << "quorvan: -N: the lecture window draws at most 100 inputs a hidden unit, got '101'";
  QTest::newRow("a seed past 2^64")
      << QStringList{"--lecture", "--seed", "18446744073709551616"} << Action::Error << ""
      << "quorvan: --seed: expected a number from 0 to 18446744073709551615, got '18446744073709551616'";
  QTest::newRow("an unknown attack")
      << QStringList{"--lecture", "--attack", "psychic"} << Action::Error << ""
      << "quorvan: --attack: expected simple, geometric, majority, genetic or none, got 'psychic'";
  QTest::newRow("K past the window's 30, with its reason")
      << QStringList{"--lecture", "-K", "31"} << Action::Error << ""
      << "quorvan: -K: the lecture window draws at most 30 hidden units, got '31'";
  QTest::newRow("L past the window's 10")
      << QStringList{"--lecture", "-L", "11"} << Action::Error << ""
      << "quorvan: -L: the lecture window's cells hold weights of at most 10, got '11'";
  QTest::newRow("a list of K, which the lab sweeps") << QStringList{"--lecture", "-K", "3,4"} << Action::Error << ""
                                                     << "quorvan: -K: the lecture window shows one shape, got '3,4'";
  QTest::newRow("a range of N") << QStringList{"--lecture", "-N", "4..4"} << Action::Lecture << "3/4/3 1 none 1"
                                << "";
  QTest::newRow("a reversed range of L") << QStringList{"--lecture", "-L", "5..2"} << Action::Error << ""
                                         << "quorvan: -L: a range a..b needs a <= b, got '5..2'";
  QTest::newRow("an empty K") << QStringList{"--lecture", "-K", ""} << Action::Error << ""
                              << "quorvan: -K: expected a number, a range a..b or a list a,b,c, got ''";
  QTest::newRow("a seed in hexadecimal, as the lab reads it")
      << QStringList{"--lecture", "--seed", "0xff"} << Action::Lecture << "3/4/3 255 none 1"
      << "";
  QTest::newRow("a negative seed") << QStringList{"--lecture", "--seed", "-1"} << Action::Error << ""
                                   << "quorvan: --seed: expected a number from 0 to 18446744073709551615, got '-1'";
  QTest::newRow("the lab's most attackers") << QStringList{"--lecture", "--attack", "majority", "--attackers", "65536"}
                                            << Action::Lecture << "3/4/3 1 majority 65536"
                                            << "";
  QTest::newRow("one attacker past the lab's most")
      << QStringList{"--lecture", "--attack", "majority", "--attackers", "65537"} << Action::Error << ""
      << "quorvan: --attackers: expected a number from 1 to 65536, got '65537'";
  QTest::newRow("no attackers") << QStringList{"--lecture", "--attack", "majority", "--attackers", "0"} << Action::Error
                                << ""
                                << "quorvan: --attackers: expected a number from 1 to 65536, got '0'";
  QTest::newRow("an attack misspelt") << QStringList{"--lecture", "--attack", "geometirc"} << Action::Error << ""
                                      << "quorvan: --attack: expected simple, geometric, majority, genetic or none, "
                                         "got 'geometirc' (did you mean geometric?)";
  QTest::newRow("an attack in capitals") << QStringList{"--lecture", "--attack", "GENETIC"} << Action::Error << ""
                                         << "quorvan: --attack: expected simple, geometric, majority, genetic or "
                                            "none, got 'GENETIC' (did you mean genetic?)";
  QTest::newRow("a rule") << QStringList{"--lecture", "--rule", "random-walk"} << Action::Lecture
                          << "3/4/3 1 none 1 random-walk"
                          << "";
  QTest::newRow("a rule misspelt") << QStringList{"--lecture", "--rule", "anti-hebian"} << Action::Error << ""
                                   << "quorvan: --rule: expected hebbian, anti-hebbian or random-walk, got "
                                      "'anti-hebian' (did you mean anti-hebbian?)";
  QTest::newRow("queries") << QStringList{"--lecture", "--queries", "2.5"} << Action::Lecture
                           << "3/4/3 1 none 1 queries 2.5"
                           << "";
  QTest::newRow("queries of H 0") << QStringList{"--lecture", "--queries", "0"} << Action::Lecture
                                  << "3/4/3 1 none 1 queries 0"
                                  << "";
  QTest::newRow("no queries after a preset of queries")
      << QStringList{"--lecture", "--preset", "queries", "--queries", "none"} << Action::Lecture
      << "3/100/4 6 geometric 1"
      << "";
  QTest::newRow("the queries preset") << QStringList{"--lecture", "--preset", "queries"} << Action::Lecture
                                      << "3/100/4 6 geometric 1 queries 2"
                                      << "";
  QTest::newRow("queries found by a pilot, which the window does not run")
      << QStringList{"--lecture", "--queries", "auto"} << Action::Error << ""
      << "quorvan: --queries: expected none or a number from 0 to 1000000 such as 0.5 or 2e-3, got 'auto'";
  QTest::newRow("queries of a negative H") << QStringList{"--lecture", "--queries", "-1"} << Action::Error << ""
                                           << "quorvan: --queries: expected none or a number from 0 to 1000000 such "
                                              "as 0.5 or 2e-3, got '-1'";
  QTest::newRow("queries past the most H") << QStringList{"--lecture", "--queries", "1e7"} << Action::Error << ""
                                           << "quorvan: --queries: expected none or a number from 0 to 1000000 such "
                                              "as 0.5 or 2e-3, got '1e7'";
  QTest::newRow("a huge value, quoted short")
      << QStringList{"--lecture", "-N", QString(100, '9')} << Action::Error << ""
      << "quorvan: -N: expected a number, a range a..b or a list a,b,c, got '" + QString(40, '9') + "...' (100 bytes)";
  QTest::newRow("a preset misspelt") << QStringList{"--lecture", "--preset", "querys"} << Action::Error << ""
                                     << "quorvan: --preset: expected textbook, eavesdropper-wins, eavesdropper-fails, "
                                        "queries, majority, genetic or list, got 'querys' (did you mean queries?)";
  QTest::newRow("a value missing") << QStringList{"--lecture", "-L"} << Action::Error << ""
                                   << "quorvan: -L needs a value";
  QTest::newRow("a lecture option alone") << QStringList{"--seed", "4"} << Action::Error << ""
                                          << "quorvan: --seed needs --lecture";
  QTest::newRow("an unknown long option")
      << QStringList{"--lectures"} << Action::Error << ""
      << "quorvan: unknown argument --lectures (did you mean --lecture?) (see quorvan --help)";
  QTest::newRow("a stray word") << QStringList{"lecture"} << Action::Error << ""
                                << "quorvan: unknown argument lecture (did you mean --lecture?) (see quorvan --help)";
  QTest::newRow("the least zoom") << QStringList{"--lecture", "--zoom", "75"} << Action::Lecture << "3/4/3 1 none 1"
                                  << "";
  QTest::newRow("the largest zoom") << QStringList{"--lecture", "--zoom", "300"} << Action::Lecture << "3/4/3 1 none 1"
                                    << "";
  QTest::newRow("a zoom below the range") << QStringList{"--lecture", "--zoom", "74"} << Action::Error << ""
                                          << "quorvan: --zoom: expected a number from 75 to 300, got '74'";
  QTest::newRow("a zoom above the range") << QStringList{"--lecture", "--zoom", "301"} << Action::Error << ""
                                          << "quorvan: --zoom: expected a number from 75 to 300, got '301'";
  QTest::newRow("ESC and BEL in a value")
      << QStringList{"--lecture", "-K", "3\x1b[2J\x07"} << Action::Error << ""
      << "quorvan: -K: expected a number, a range a..b or a list a,b,c, got '3\\x1b[2J\\x07'";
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
      << "quorvan: --export: expected a file name ending in .png, .svg or .pdf, got 'a.gif'";
  QTest::newRow("export without an extension")
      << QStringList{"--lecture", "--paused", "--export", "dir.png/a"} << Action::Error << ""
      << "quorvan: --export: expected a file name ending in .png, .svg or .pdf, got 'dir.png/a'";
  QTest::newRow("a preset") << QStringList{"--lecture", "--preset", "eavesdropper-fails"} << Action::Lecture
                            << "3/100/5 1 geometric 1"
                            << "";
  QTest::newRow("a preset changed by an option given before it")
      << QStringList{"--lecture", "--seed", "9", "--preset", "majority", "--attackers", "8"} << Action::Lecture
      << "3/20/3 9 majority 8"
      << "";
  QTest::newRow("an unknown preset") << QStringList{"--lecture", "--preset", "nope"} << Action::Error << ""
                                     << "quorvan: --preset: expected textbook, eavesdropper-wins, eavesdropper-fails, "
                                        "queries, majority, genetic or list, got 'nope'";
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
                              .arg(s.Attackers) +
                          RuleAndInputs(s);
    QCOMPARE(shown, shapeSeedAttack);
  }
}

void LectureOptionsTest::rangesAreTheHelpsRanges_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<QStringList>("with"); // what the option needs beside it
  QTest::addColumn<qulonglong>("least");
  QTest::addColumn<qulonglong>("most");
  QTest::addColumn<QString>("help"); // the range as the help gives it
  QTest::newRow("-K") << "-K" << QStringList{} << 1ULL << 30ULL << "-K NUMBER          hidden units, 1 to 30 ";
  QTest::newRow("-N") << "-N" << QStringList{} << 1ULL << 100ULL << "inputs per hidden unit, 1 to 100 ";
  QTest::newRow("-L") << "-L" << QStringList{} << 1ULL << 10ULL << "weight bound, 1 to 10 ";
  QTest::newRow("--attackers") << "--attackers" << QStringList{"--attack", "genetic"} << 1ULL << 65536ULL
                               << "networks, 1 to 65536 ";
  QTest::newRow("--zoom") << "--zoom" << QStringList{} << 75ULL << 300ULL << "size of the lesson, 75 to 300 ";
  QTest::newRow("--speed") << "--speed" << QStringList{} << 0ULL << 10000ULL
                           << "steps a second, 1 to 10000, or 0 for full speed";
  QTest::newRow("--steps") << "--steps" << QStringList{"--paused"} << 0ULL << 1000000000ULL
                           << "make this many steps first, 0 to 1000000000\n";
}

// Each number's least and most are taken and the numbers just beyond them
// refused, and the help gives the same range.
void LectureOptionsTest::rangesAreTheHelpsRanges() {
  QFETCH(QString, option);
  QFETCH(QStringList, with);
  QFETCH(qulonglong, least);
  QFETCH(qulonglong, most);
  QFETCH(QString, help);
  const auto read = [&](const QString& value) {
    std::vector<std::string> line{"quorvan", "--lecture", option.toStdString(), value.toStdString()};
    for (const QString& argument : with) {
      line.push_back(argument.toStdString());
    }
    return ParseCommandLine(line).What;
  };
  QCOMPARE(read(QString::number(least)), Action::Lecture);
  QCOMPARE(read(QString::number(most)), Action::Lecture);
  QCOMPARE(read(least == 0 ? QStringLiteral("-1") : QString::number(least - 1)), Action::Error);
  QCOMPARE(read(QString::number(most + 1)), Action::Error);
  QVERIFY2(HelpText().find(help.toStdString()) != std::string::npos, qPrintable(help));
}

QTEST_MAIN(LectureOptionsTest)
#include "LectureOptionsTest.moc"
