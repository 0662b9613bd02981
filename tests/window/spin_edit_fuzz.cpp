// Pastes the fuzzer's bytes, decoded as UTF-8, into a spin edit through the
// clipboard, steps it, leaves it and steps it again, and aborts where its
// text or value breaks the spin edit's rules.
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "SpinText.h"
#include "TSpinEdit.h"

namespace {

constexpr std::int32_t Minimum = 4;
constexpr std::int32_t Maximum = 30;

void Require(bool condition, const char* broken) {
  if (!condition) {
    std::fprintf(stderr, "spin_edit_fuzz: %s\n", broken);
    std::abort();
  }
}

// The application and an active window holding the spin edit under test and
// a plain line edit, which the focus moves to and which shows what a paste
// into an unfiltered line edit gives. One for the whole process, as an
// application can be created only once.
struct Harness {
  int argc = 1;
  char name[15] = "spin_edit_fuzz";
  char* argv[2] = {name, nullptr};
  QApplication application{argc, argv};
  QWidget window;
  TSpinEdit* input = new TSpinEdit(&window);
  QLineEdit* other = new QLineEdit(&window);

  Harness() {
    input->setGeometry(0, 0, 121, 22);
    input->setRange(Minimum, Maximum);
    other->setGeometry(0, 30, 121, 22);
    window.show();
    Require(QTest::qWaitForWindowActive(&window), "the window did not become active");
  }
};

Harness* TheHarness = nullptr;

QString Clamped(std::int64_t value) { return QString::number(std::clamp<std::int64_t>(value, Minimum, Maximum)); }

// Focuses a control, selects its whole text and pastes over it.
void PasteOver(QWidget* control, const QString& pasted) {
  control->setFocus(Qt::MouseFocusReason);
  Require(control->hasFocus(), "the control did not take the focus");
  QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
  QGuiApplication::clipboard()->setText(pasted);
  QTest::keyClick(control, Qt::Key_V, Qt::ControlModifier);
}

// Pastes into the spin edit, which must take the text as a plain line edit
// does: the spin edit filters typing, not pasting. Its text, the one it
// reads, is the one shown, where line breaks and other control characters
// appear as blanks.
void PasteInto(TSpinEdit* input, const QString& pasted, const QLineEdit* plain) {
  PasteOver(input, pasted);
  Require(input->findChild<QLineEdit*>()->text() == plain->text(), "the paste differs from a plain line edit's");
  Require(input->text() == plain->displayText(), "the shown text differs from a plain line edit's");
  Require(input->value() == quorvan::ReadSpinText(input->text(), Minimum), "the value does not follow the text");
}

// Presses an arrow key and checks that the step wrote the clamped neighbour.
void Step(TSpinEdit* input, Qt::Key key, int steps) {
  const std::int32_t before = input->value();
  QTest::keyClick(input, key);
  Require(input->text() == Clamped(std::int64_t{before} + steps), "a step did not write the clamped neighbour");
  Require(input->value() >= Minimum && input->value() <= Maximum, "a step left the range");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static Harness harness;
  TheHarness = &harness;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSpinEdit* input = TheHarness->input;
  const QString pasted =
      QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  // What a plain line edit makes of the paste: it cuts the text at its
  // length limit. Setting the texts first also drops their undo histories,
  // which would otherwise grow with every input.
  TheHarness->other->setText(QString());
  PasteOver(TheHarness->other, pasted);
  input->setText(QStringLiteral("8"));

  PasteInto(input, pasted, TheHarness->other);
  Step(input, Qt::Key_Up, 1);

  PasteInto(input, pasted, TheHarness->other);
  const QString before = input->text();
  const std::int32_t read = input->value();
  TheHarness->other->setFocus(Qt::TabFocusReason);
  Require(!input->hasFocus(), "the focus did not leave");
  if (read >= Minimum && read <= Maximum) {
    Require(input->text() == before, "leaving changed a text that reads in range");
  } else {
    Require(input->text() == Clamped(read), "leaving did not write the nearer bound");
  }

  input->setFocus(Qt::MouseFocusReason);
  Step(input, Qt::Key_Down, -1);
  return 0;
}
