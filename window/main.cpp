#include <QApplication>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCheck.h"
#include "LectureOptions.h"
#include "LecturePresets.h"
#include "LectureWindow.h"
#include "TForm1.h"
#include "packed_tpm.h"

namespace {

// The lecture window as the command line asks for it; with --export, the
// view written once its step is shown, and the program's end.
int RunLecture(const CommandLine& line) {
  LectureWindow lecture;
  lecture.setSettings(line.Settings);
  lecture.setSpeed(line.Speed);
  lecture.setZoom(line.Zoom);
  line.FullScreen ? lecture.showFullScreen() : lecture.show();
  int status = 0;
  if (!line.Export.empty()) {
    QObject::connect(&lecture, &LectureWindow::stepReached, &lecture, [&lecture, &line, &status] {
      const std::string error = lecture.exportView(QString::fromStdString(line.Export));
      if (!error.empty()) {
        std::fprintf(stderr, "quorvan: %s\n", Printable(error).c_str());
        status = 1;
      }
      lecture.close();
    });
  }
  if (line.Paused) {
    lecture.stepOnce();
    lecture.holdAt(line.Steps);
  } else if (line.Run) {
    lecture.sync();
  }
  const int shown = QApplication::exec();
  return status != 0 ? status : shown;
}

} // namespace

int main(int argc, char* argv[]) {
  if (const std::string refusal = quorvan::KernelsRefusal(); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 2;
  }
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (line.What) {
  case CommandLine::Action::Help:
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  case CommandLine::Action::Version:
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  case CommandLine::Action::PresetList:
    std::fputs(PresetList().c_str(), stdout);
    return 0;
  case CommandLine::Action::Error:
    std::fprintf(stderr, "%s\n", line.Error.c_str());
    return 2;
  case CommandLine::Action::Window:
  case CommandLine::Action::Lecture:
    break;
  }
  std::optional<quorvan::DisplayHold> display = quorvan::RequireDisplay();
  if (!display) {
    return 1;
  }
  QApplication application(argc, argv);
  // The toolkit is connected now; the check's connection can go.
  display.reset();
  if (line.What == CommandLine::Action::Lecture) {
    return RunLecture(line);
  }
  TForm1 Form1;
  Form1.show();
  return QApplication::exec();
}
