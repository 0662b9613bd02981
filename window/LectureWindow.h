#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "LectureRun.h"

class GridView;
class LectureChart;
class OutputsPanel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;

// The window of the lecture mode: a run of A and B at a pace a class can
// follow, step by step, with the common input, each machine's weights before
// the step with the fields and outputs they give and its weights after, the
// weights each step moves, an eavesdropper if asked and a chart of every
// step. The steps already made are kept, so that the lecturer can step back
// and forth through them. The run goes on in a LectureRun; the window takes
// its steps at the screen's pace and stays responsive throughout.
class LectureWindow final : public QWidget {
  Q_OBJECT

public:
  explicit LectureWindow(QWidget* parent = nullptr);

  // The shape, seed and eavesdropper the next run takes.
  void setSettings(const LectureSettings& settings);
  LectureSettings settings() const;
  // Steps a second, 0 for full speed: the nearest position of the speed control.
  void setSpeed(double stepsPerSecond);
  double speed() const;
  // Scales the lesson (grids, outputs, chart and texts) and, less, the controls: 1 is the normal size.
  void setZoom(double zoom);
  double zoom() const noexcept { return zoom_; }
  // Full screen or a window.
  void toggleFullScreen();

  // SYNC: starts a run at the pace set, unless one is under way.
  void sync();
  // Holds the run, or lets it go on.
  void togglePause();
  // One step forward: through the steps kept, then a new one; starts a held
  // run when none is under way.
  void stepOnce();
  // One step back through the steps kept; holds a running run.
  void stepBack();
  // The first or the last step kept.
  void showFirst();
  void showLast();
  // Ends the run under way.
  void stopRun();
  // Makes steps of a held run until the one numbered step (or the run's end)
  // is shown, then emits stepReached.
  void holdAt(std::int64_t step);
  // Writes the lesson as shown to a .png, .svg or .pdf file; the reason when it cannot.
  std::string exportView(const QString& path);

  // What the window shows and its run, for tests.
  const LectureStep& shownStep() const noexcept;
  const LectureOutcome& outcome() const noexcept { return frame_.Outcome; }
  bool held() const noexcept { return frame_.Held; }
  const LectureRun& run() const noexcept { return run_; }
  const LectureChart& chart() const noexcept { return *chart_; }
  // The steps kept, oldest first, and the one shown.
  std::size_t keptSteps() const noexcept { return history_.size(); }
  std::size_t shownIndex() const noexcept { return at_; }
  // Takes what the run has done since the last frame and shows it.
  void takeFrame();

signals:
  void stepReached();

protected:
  void closeEvent(QCloseEvent* event) override;
  // Keeps the banner over the chart as the chart moves and resizes.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // The views of one machine in a row: the input, the weights before the
  // step, the fields and outputs, the weights after.
  struct MachineRow {
    GridView* Input = nullptr;
    GridView* Before = nullptr;
    OutputsPanel* Outputs = nullptr;
    GridView* After = nullptr;
  };

  void CreateControls();
  QWidget* CreateShapeBar();
  QWidget* CreatePaceBar();
  QWidget* CreateLesson();
  void CreateShortcuts();
  // Starts a run of the settings shown, held at its start when paused;
  // false when one is under way.
  bool Begin(bool paused);
  // Sizes every view for the shape of the spin boxes, when no run is under way.
  void ShowShape();
  void SizeViews(const LectureSettings& settings);
  // Gives the machines' rows the height of a few units at the least, and no
  // more than all of them take.
  void FitMachines();
  // Shows the kept step at the index.
  void ShowStep(std::size_t index);
  // Keeps the steps the frame brings, within the bound for the shape.
  void Keep(const std::vector<LectureStep>& steps);
  // Texts and enabled states that follow the run.
  void ShowState();
  void ShowCounters();
  // What the step's input is when it is a machine's query, and the field it was made for.
  static QString QueryNote(const LectureStep& step);
  // What the eavesdropper's network did on the step, in a line.
  QString EveNote(const LectureStep& step) const;
  void ShowVerdict();
  // Lays the verdict's banner over the chart.
  void PlaceBanner();
  // The command line of the lab that makes the run shown.
  QString LabCommand() const;

  LectureRun run_;
  LectureFrame frame_;
  LectureSettings shown_; // the settings of the run shown
  LectureSettings given_; // the last settings given, for the rule and inputs no control changes
  QTimer frames_;
  double zoom_ = 1;
  std::deque<LectureStep> history_;
  std::size_t at_ = 0;
  bool follow_ = true;           // show each new step as it comes
  std::int64_t holdAt_ = -1;     // the step holdAt waits for
  std::int64_t askedAfter_ = -1; // the last step after which holdAt asked the run for one more
  std::size_t mostKept_ = 100;   // the bound of history_ for the shape

  QWidget* controls_ = nullptr;
  QWidget* lesson_ = nullptr;
  QSpinBox* K_ = nullptr;
  QSpinBox* N_ = nullptr;
  QSpinBox* L_ = nullptr;
  QLineEdit* seed_ = nullptr;
  QPushButton* newSeed_ = nullptr;
  QComboBox* attack_ = nullptr;
  QSpinBox* attackers_ = nullptr;
  QPushButton* presets_ = nullptr;
  QPushButton* sync_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* step_ = nullptr;
  QPushButton* stop_ = nullptr;
  QSlider* speed_ = nullptr;
  QLabel* speedText_ = nullptr;
  QComboBox* zoomBox_ = nullptr;
  QPushButton* rulesButton_ = nullptr;
  QPushButton* shapeButton_ = nullptr;
  QWidget* shapeBar_ = nullptr;
  QLabel* counters_ = nullptr;
  QScrollArea* machinesScroll_ = nullptr;
  std::array<MachineRow, 3> rows_; // A, B and the eavesdropper's network nearest to A
  QLabel* agreement_ = nullptr;
  QLabel* eveNote_ = nullptr;
  QLabel* rules_ = nullptr;
  LectureChart* chart_ = nullptr;
  QLabel* banner_ = nullptr;
  QLineEdit* key_ = nullptr;
  QLineEdit* command_ = nullptr;
};
