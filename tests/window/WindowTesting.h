#pragma once

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include "TForm1.h"

// Finds one of the window's controls by its layout name.
template <typename Control = QWidget>
Control* ControlOf(const TForm1& form, const char* name) {
  return form.findChild<Control*>(QString::fromLatin1(name));
}

// Shows the window and waits until it has the keyboard focus.
inline bool ShowActive(TForm1& form) {
  form.show();
  return QTest::qWaitForWindowActive(&form);
}

// Clicks into a spin edit's text and replaces its text by typing, as a user would.
inline void TypeInto(QAbstractSpinBox* input, const QString& text) {
  QLineEdit* edit = input->findChild<QLineEdit*>();
  QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
  QWidget* focused = QApplication::focusWidget();
  QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(focused, Qt::Key_Backspace);
  QTest::keyClicks(focused, text);
}
