#include <QApplication>
#include <optional>

#include "DisplayCheck.h"
#include "TForm1.h"

int main(int argc, char* argv[]) {
  std::optional<quorvan::DisplayHold> display = quorvan::RequireDisplay();
  if (!display) {
    return 1;
  }
  QApplication application(argc, argv);
  // The toolkit is connected now; the check's connection can go.
  display.reset();
  TForm1 Form1;
  Form1.show();
  return QApplication::exec();
}
