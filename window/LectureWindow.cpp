#include "LectureWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ClockSeed.h"
#include "GridView.h"
#include "LectureChart.h"
#include "LectureExport.h"
#include "LectureGeometry.h"
#include "LectureOptions.h"
#include "LecturePresets.h"
#include "OutputsPanel.h"
#include "attack.h"
#include "settings.h"
#include "shared_key.h"

namespace {

// The speed control's positions in steps a second; the last is full speed.
constexpr std::array<double, 12> Speeds{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 10000, 0};

// From this zoom on, the shape's controls and the rules start folded.
constexpr double FoldingZoom = 1.5;

// The zoom control's positions, in percent, within LeastZoom..MostZoom.
constexpr std::array<int, 7> Zooms{75, 100, 125, 150, 200, 250, 300};
static_assert(Zooms.front() == LeastZoom && Zooms.back() == MostZoom);

// The kept steps hold at most about this many weights and inputs in all.
constexpr std::size_t KeptCells = 2'000'000;

QString SpeedText(double speed) {
  if (speed <= 0) {
    return QStringLiteral("full speed");
  }
  return speed == 1 ? QStringLiteral("1 step/s") : QStringLiteral("%1 steps/s").arg(speed);
}

QString NameOf(const quorvan::lab::AttackType* attack) {
  const std::string_view name = quorvan::lab::AttackName(attack);
  return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

QSpinBox* ShapeBox(std::int32_t minimum, std::int32_t maximum, std::int32_t value, const QString& tip) {
  auto* box = new QSpinBox;
  box->setRange(minimum, maximum);
  box->setValue(value);
  box->setToolTip(tip);
  return box;
}

QPushButton* Button(const QString& caption, const QString& tip, const QString& name) {
  auto* button = new QPushButton(caption);
  button->setToolTip(tip);
  button->setAutoDefault(false);
  button->setObjectName(name);
  return button;
}

QFont Sized(QFont font, double pixels, bool bold = false) {
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  font.setBold(bold);
  return font;
}

// The rules of a step, the legend of the grids, the meaning of the counters
// and the key's derivation for weights bounded by L, in a few words.
QString RulesText(std::int32_t L) {
  return QStringLiteral(
             "<b>h</b> = \u03a3 w\u00b7x of a unit's row, from the weights <i>before</i> \u00b7 <b>\u03c3</b> = sgn h "
             "(h = 0 gives \u22121) \u00b7 <b>\u03c4</b> = \u03a0 \u03c3 \u00b7 if \u03c4 A = \u03c4 B, each unit with "
             "\u03c3 = \u03c4 (green) learns: w \u2190 w + x\u00b7\u03c4, kept in \u2212L..L, framed in <i>after</i>; "
             "else no one learns<br>"
             "Weights blue +, red \u2212, white 0 \u00b7 input black +, white \u2212 \u00b7 distance = \u03a3 |w A "
             "\u2212 w B| \u00b7 overlap = mean cosine of A's and B's rows, 1 when equal<br>"
             "Key, once A = B: each %1 weights of A, row by row, give the letter at 1 + \u03a3(w + L) of A\u2013Z _ "
             "0\u20139")
      .arg(quorvan::GroupSize(L));
}

} // namespace

LectureWindow::LectureWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Quorvan lecture"));
  setObjectName(QStringLiteral("LectureWindow"));
  CreateControls();
  setZoom(1);
  // Room for the textbook shapes, within the screen's free area.
  const QRect free = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 1000, 720);
  resize(std::min(1000, free.width() * 95 / 100), std::min(720, free.height() * 95 / 100));
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &LectureWindow::takeFrame);
  setSettings({});
  setSpeed(5);
  ShowState();
  // Away from the text fields, whose cursor keys the shortcuts share.
  step_->setFocus();
}

void LectureWindow::CreateControls() {
  controls_ = new QWidget;
  auto* bars = new QVBoxLayout(controls_);
  bars->setContentsMargins(0, 0, 0, 0);
  shapeBar_ = CreateShapeBar();
  bars->addWidget(shapeBar_);
  bars->addWidget(CreatePaceBar());
  lesson_ = CreateLesson();

  key_ = new QLineEdit;
  key_->setObjectName(QStringLiteral("Key"));
  key_->setReadOnly(true);
  key_->setPlaceholderText(QStringLiteral("A's key appears when the run ends"));
  command_ = new QLineEdit;
  command_->setObjectName(QStringLiteral("LabCommand"));
  command_->setReadOnly(true);
  command_->setToolTip(QStringLiteral("the lab's command line that makes the same run, to copy"));
  auto* keyLine = new QHBoxLayout;
  keyLine->addWidget(new QLabel(QStringLiteral("A's key")));
  keyLine->addWidget(key_, 2);
  keyLine->addWidget(new QLabel(QStringLiteral("The same run")));
  keyLine->addWidget(command_, 3);

  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(6, 4, 6, 4);
  whole->setSpacing(4);
  whole->addWidget(controls_);
  whole->addWidget(lesson_, 1);
  whole->addLayout(keyLine);
  CreateShortcuts();
}

QWidget* LectureWindow::CreateShapeBar() {
  K_ = ShapeBox(1, LectureMostK.Most, 3, QStringLiteral("hidden units of each machine (locked during a run)"));
  N_ = ShapeBox(1, LectureMostN.Most, 4, QStringLiteral("inputs of each hidden unit (locked during a run)"));
  L_ = ShapeBox(1, LectureMostL.Most, 3, QStringLiteral("weights lie in \u2212L..L (locked during a run)"));
  K_->setObjectName(QStringLiteral("K"));
  N_->setObjectName(QStringLiteral("N"));
  L_->setObjectName(QStringLiteral("L"));
  seed_ = new QLineEdit;
  seed_->setObjectName(QStringLiteral("Seed"));
  seed_->setToolTip(QStringLiteral("the run with this seed is run 0 of quorvan-lab sync --seed with it"));
  seed_->setMaxLength(20);
  seed_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,20}")), seed_));
  seed_->setMinimumWidth(seed_->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 6);
  newSeed_ = Button(QStringLiteral("New seed"), QStringLiteral("a seed from the clock"), QStringLiteral("NewSeed"));
  attack_ = new QComboBox;
  attack_->setObjectName(QStringLiteral("Attack"));
  attack_->addItem(QStringLiteral("none"));
  for (const quorvan::lab::AttackType* type : quorvan::lab::AttackTypes()) {
    attack_->addItem(NameOf(type));
  }
  attack_->setToolTip(QStringLiteral("an eavesdropper that sees every input and both outputs"));
  attackers_ = ShapeBox(1, quorvan::lab::MostAttackers, 1, QStringLiteral("the eavesdropper's networks"));
  attackers_->setObjectName(QStringLiteral("Attackers"));
  presets_ = Button(QStringLiteral("Lessons"), QStringLiteral("prepared lessons: a shape, seed and eavesdropper"),
                    QStringLiteral("Presets"));
  auto* menu = new QMenu(presets_);
  for (const LecturePreset& preset : LecturePresets()) {
    QAction* action = menu->addAction(QString::fromUtf8(preset.Name.data(), static_cast<int>(preset.Name.size())) +
                                      QStringLiteral(" \u2014 ") +
                                      QString::fromUtf8(preset.Lesson.data(), static_cast<int>(preset.Lesson.size())));
    connect(action, &QAction::triggered, this, [this, &preset] { setSettings(preset.Settings); });
  }
  presets_->setMenu(menu);

  auto* bar = new QWidget;
  auto* shape = new QHBoxLayout(bar);
  shape->setContentsMargins(0, 0, 0, 0);
  const auto labelled = [shape](const QString& caption, QWidget* control) {
    auto* label = new QLabel(caption);
    label->setToolTip(control->toolTip());
    shape->addWidget(label);
    shape->addWidget(control);
  };
  shape->addWidget(presets_);
  labelled(QStringLiteral("K"), K_);
  labelled(QStringLiteral("N"), N_);
  labelled(QStringLiteral("L"), L_);
  labelled(QStringLiteral("Seed"), seed_);
  shape->addWidget(newSeed_);
  labelled(QStringLiteral("Eavesdropper"), attack_);
  labelled(QStringLiteral("\u00d7"), attackers_);
  shape->addStretch(1);
  for (QSpinBox* box : {K_, N_, L_}) {
    connect(box, &QSpinBox::valueChanged, this, &LectureWindow::ShowShape);
  }
  connect(attack_, &QComboBox::currentIndexChanged, this, [this](int index) { attackers_->setEnabled(index != 0); });
  connect(newSeed_, &QPushButton::clicked, this, [this] { seed_->setText(QString::number(quorvan::ClockSeed())); });
  return bar;
}

QWidget* LectureWindow::CreatePaceBar() {
  sync_ = Button(QStringLiteral("SYNC"), QStringLiteral("start a run (F5)"), QStringLiteral("Sync"));
  pause_ =
      Button(QStringLiteral("Pause"), QStringLiteral("hold the run, or let it go on (Space)"), QStringLiteral("Pause"));
  back_ = Button(QStringLiteral("\u25c0"), QStringLiteral("one step back (Left arrow; Home: the first kept)"),
                 QStringLiteral("Back"));
  step_ = Button(QStringLiteral("Step \u25b6"), QStringLiteral("one step forward (Right arrow; End: the last)"),
                 QStringLiteral("Step"));
  stop_ = Button(QStringLiteral("Stop"), QStringLiteral("end the run (Esc)"), QStringLiteral("Stop"));
  speed_ = new QSlider(Qt::Horizontal);
  speed_->setObjectName(QStringLiteral("Speed"));
  speed_->setRange(0, static_cast<int>(Speeds.size()) - 1);
  speed_->setPageStep(1);
  speed_->setToolTip(QStringLiteral("from one step a second to full speed ([ slower, ] faster)"));
  speedText_ = new QLabel;
  speedText_->setToolTip(speed_->toolTip());
  zoomBox_ = new QComboBox;
  zoomBox_->setObjectName(QStringLiteral("Zoom"));
  for (const int zoom : Zooms) {
    zoomBox_->addItem(QStringLiteral("%1 %").arg(zoom), zoom);
  }
  zoomBox_->setToolTip(QStringLiteral("the lesson larger or smaller (Ctrl++, Ctrl+\u2212, Ctrl+0); F11 full screen"));
  rulesButton_ = Button(QStringLiteral("Rules"), QStringLiteral("show or hide the rules of a step and the legend"),
                        QStringLiteral("RulesButton"));
  rulesButton_->setCheckable(true);
  rulesButton_->setChecked(true);
  shapeButton_ = Button(QStringLiteral("Shape"), QStringLiteral("show or hide the shape, seed and eavesdropper"),
                        QStringLiteral("ShapeButton"));
  shapeButton_->setCheckable(true);
  shapeButton_->setChecked(true);

  auto* bar = new QWidget;
  auto* pace = new QHBoxLayout(bar);
  pace->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* button : {sync_, pause_, back_, step_, stop_}) {
    pace->addWidget(button);
  }
  pace->addWidget(speed_, 1);
  pace->addWidget(speedText_);
  pace->addWidget(zoomBox_);
  pace->addWidget(rulesButton_);
  pace->addWidget(shapeButton_);

  connect(sync_, &QPushButton::clicked, this, &LectureWindow::sync);
  connect(pause_, &QPushButton::clicked, this, &LectureWindow::togglePause);
  connect(back_, &QPushButton::clicked, this, &LectureWindow::stepBack);
  connect(step_, &QPushButton::clicked, this, &LectureWindow::stepOnce);
  connect(stop_, &QPushButton::clicked, this, &LectureWindow::stopRun);
  connect(speed_, &QSlider::valueChanged, this, [this](int position) {
    const double speed = Speeds[static_cast<std::size_t>(position)];
    speedText_->setText(SpeedText(speed));
    run_.SetSpeed(speed);
  });
  connect(zoomBox_, &QComboBox::activated, this,
          [this](int index) { setZoom(zoomBox_->itemData(index).toInt() / 100.0); });
  connect(rulesButton_, &QPushButton::toggled, this, [this](bool on) { rules_->setVisible(on); });
  connect(shapeButton_, &QPushButton::toggled, this, [this](bool on) { shapeBar_->setVisible(on); });
  return bar;
}

QWidget* LectureWindow::CreateLesson() {
  auto* lesson = new QWidget;
  lesson->setObjectName(QStringLiteral("Lesson"));
  lesson->setAutoFillBackground(true);
  counters_ = new QLabel;
  counters_->setObjectName(QStringLiteral("Counters"));
  counters_->setTextFormat(Qt::RichText);
  counters_->setWordWrap(true);
  auto* machines = new QGridLayout;
  machines->setHorizontalSpacing(4);
  machines->setVerticalSpacing(0);
  const std::array<QString, 3> names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("E")};
  for (std::size_t m = 0; m < rows_.size(); ++m) {
    MachineRow& row = rows_[m];
    row.Input = new GridView(GridView::Kind::Signs, QStringLiteral("input x"));
    row.Before = new GridView(GridView::Kind::Weights, names[m] + QStringLiteral(" before"));
    row.Outputs = new OutputsPanel(names[m]);
    row.After = new GridView(GridView::Kind::Weights, names[m] + QStringLiteral(" after"));
    row.Input->setObjectName(QStringLiteral("Input") + names[m]);
    row.Before->setObjectName(QStringLiteral("Before") + names[m]);
    row.Outputs->setObjectName(QStringLiteral("Outputs") + names[m]);
    row.After->setObjectName(QStringLiteral("Weights") + names[m]);
    const int r = static_cast<int>(m);
    machines->addWidget(row.Input, r, 0);
    machines->addWidget(row.Before, r, 1);
    machines->addWidget(row.Outputs, r, 2);
    machines->addWidget(row.After, r, 3);
  }
  // The input's signs need narrower cells than the weights' numbers.
  machines->setColumnStretch(0, 2);
  machines->setColumnStretch(1, 3);
  machines->setColumnStretch(3, 3);
  agreement_ = new QLabel;
  agreement_->setObjectName(QStringLiteral("Agreement"));
  agreement_->setAlignment(Qt::AlignCenter);
  eveNote_ = new QLabel;
  eveNote_->setObjectName(QStringLiteral("EveNote"));
  eveNote_->setAlignment(Qt::AlignCenter);
  eveNote_->setWordWrap(true);
  rules_ = new QLabel;
  rules_->setObjectName(QStringLiteral("Rules"));
  rules_->setWordWrap(true);
  chart_ = new LectureChart;
  chart_->setObjectName(QStringLiteral("Chart"));
  chart_->installEventFilter(this);
  // Laid over the chart at the end of a run, outside the layout (PlaceBanner).
  banner_ = new QLabel(lesson);
  banner_->setObjectName(QStringLiteral("Banner"));
  banner_->setAlignment(Qt::AlignCenter);
  banner_->hide();

  auto* column = new QVBoxLayout(lesson);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(counters_);
  // The rows of many hidden units scroll rather than shrink below numbers
  // that read; a few units' rows always show whole (FitMachines).
  auto* machinesBox = new QWidget;
  auto* boxColumn = new QVBoxLayout(machinesBox);
  boxColumn->setContentsMargins(0, 0, 0, 0);
  boxColumn->addLayout(machines);
  boxColumn->addStretch(1);
  machinesScroll_ = new QScrollArea;
  machinesScroll_->setObjectName(QStringLiteral("Machines"));
  machinesScroll_->setWidget(machinesBox);
  machinesScroll_->setWidgetResizable(true);
  machinesScroll_->setFrameShape(QFrame::NoFrame);
  machinesScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(machinesScroll_, 3);
  column->addWidget(agreement_);
  column->addWidget(eveNote_);
  column->addWidget(rules_);
  column->addWidget(chart_, 1);
  return lesson;
}

void LectureWindow::CreateShortcuts() {
  const auto shortcut = [this](const QKeySequence& keys, auto action) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
  };
  shortcut(QKeySequence(Qt::Key_F5), &LectureWindow::sync);
  shortcut(QKeySequence(Qt::Key_Space), &LectureWindow::togglePause);
  shortcut(QKeySequence(Qt::Key_Right), &LectureWindow::stepOnce);
  shortcut(QKeySequence(Qt::Key_Left), &LectureWindow::stepBack);
  shortcut(QKeySequence(Qt::Key_Home), &LectureWindow::showFirst);
  shortcut(QKeySequence(Qt::Key_End), &LectureWindow::showLast);
  shortcut(QKeySequence(Qt::Key_Escape), &LectureWindow::stopRun);
  shortcut(QKeySequence(Qt::Key_F11), &LectureWindow::toggleFullScreen);
  shortcut(QKeySequence(QKeySequence::Save), [this] {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the view"), QString(),
                                                      QStringLiteral("Pictures (*.png *.svg *.pdf)"));
    if (!path.isEmpty()) {
      const std::string error = exportView(path);
      counters_->setText(error.empty() ? QStringLiteral("Written to ") + path.toHtmlEscaped()
                                       : QString::fromStdString(error).toHtmlEscaped());
    }
  });
  const auto faster = [this](int by) { speed_->setValue(std::clamp(speed_->value() + by, 0, speed_->maximum())); };
  shortcut(QKeySequence(Qt::Key_BracketRight), [faster] { faster(1); });
  shortcut(QKeySequence(Qt::Key_BracketLeft), [faster] { faster(-1); });
  const auto zoomTo = [this](int index) {
    setZoom(zoomBox_->itemData(std::clamp(index, 0, zoomBox_->count() - 1)).toInt() / 100.0);
  };
  shortcut(QKeySequence(QKeySequence::ZoomIn), [this, zoomTo] { zoomTo(zoomBox_->currentIndex() + 1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this, zoomTo] { zoomTo(zoomBox_->currentIndex() + 1); });
  shortcut(QKeySequence(QKeySequence::ZoomOut), [this, zoomTo] { zoomTo(zoomBox_->currentIndex() - 1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this, zoomTo] { zoomTo(zoomBox_->findData(100)); });
}

void LectureWindow::setSettings(const LectureSettings& settings) {
  given_ = settings;
  K_->setValue(settings.K);
  N_->setValue(settings.N);
  L_->setValue(settings.L);
  seed_->setText(QString::number(settings.Seed));
  const int attack = settings.Attack == nullptr ? 0 : attack_->findText(NameOf(settings.Attack));
  attack_->setCurrentIndex(std::max(0, attack));
  attackers_->setValue(settings.Attackers);
  attackers_->setEnabled(attack_->currentIndex() != 0);
  ShowShape();
}

LectureSettings LectureWindow::settings() const {
  LectureSettings settings = given_;
  settings.K = K_->value();
  settings.N = N_->value();
  settings.L = L_->value();
  bool read = false;
  const qulonglong seed = seed_->text().trimmed().toULongLong(&read);
  settings.Seed = read ? seed : 1;
  settings.Attack =
      attack_->currentIndex() == 0 ? nullptr : quorvan::lab::FindAttack(attack_->currentText().toStdString());
  settings.Attackers = attackers_->value();
  return settings;
}

void LectureWindow::setSpeed(double stepsPerSecond) {
  std::size_t nearest = Speeds.size() - 1;
  if (stepsPerSecond > 0) {
    double best = std::numeric_limits<double>::max();
    for (std::size_t p = 0; p + 1 < Speeds.size(); ++p) {
      const double apart = std::abs(std::log(Speeds[p] / stepsPerSecond));
      if (apart < best) {
        best = apart;
        nearest = p;
      }
    }
  }
  speed_->setValue(static_cast<int>(nearest));
  // setValue says nothing when the position stays.
  speedText_->setText(SpeedText(Speeds[nearest]));
  run_.SetSpeed(Speeds[nearest]);
}

double LectureWindow::speed() const { return Speeds[static_cast<std::size_t>(speed_->value())]; }

void LectureWindow::setZoom(double zoom) {
  zoom_ = std::clamp(zoom, LeastZoom / 100.0, MostZoom / 100.0);
  const double lesson = BasePixels * zoom_;
  const double controls = BasePixels * std::min(zoom_, MostControlZoom);
  setFont(Sized(font(), controls));
  controls_->setFont(Sized(font(), controls));
  sync_->setFont(Sized(font(), controls, true));
  lesson_->setFont(Sized(font(), lesson));
  counters_->setFont(Sized(font(), lesson));
  agreement_->setFont(Sized(font(), lesson, true));
  eveNote_->setFont(Sized(font(), controls));
  rules_->setFont(Sized(font(), controls));
  // The chart's scale no smaller than the controls' text, and a little
  // smaller than the lesson's at large zooms, so that its plot keeps the room.
  chart_->setFont(Sized(font(), std::max(controls, lesson * 0.75)));
  // Its lines as they are, so that its height never grows with a narrow width.
  banner_->setFont(Sized(font(), lesson, true));
  FitMachines();
  // At a projector's zoom the shape folds away behind its button, leaving the room to the lesson.
  shapeButton_->setChecked(zoom_ < FoldingZoom);
  rulesButton_->setChecked(zoom_ < FoldingZoom);
  int index = 0;
  for (int z = 0; z < zoomBox_->count(); ++z) {
    if (std::abs(zoomBox_->itemData(z).toInt() - zoom_ * 100) <
        std::abs(zoomBox_->itemData(index).toInt() - zoom_ * 100)) {
      index = z;
    }
  }
  zoomBox_->setCurrentIndex(index);
}

void LectureWindow::toggleFullScreen() { isFullScreen() ? showNormal() : showFullScreen(); }

void LectureWindow::sync() { Begin(false); }

bool LectureWindow::Begin(bool paused) {
  const LectureSettings next = settings();
  if (!run_.Start(next, paused)) {
    return false;
  }
  shown_ = next;
  // The seed the run took, should the field hold something else.
  seed_->setText(QString::number(next.Seed));
  frame_ = {};
  history_.clear();
  at_ = 0;
  follow_ = true;
  const std::size_t cells = static_cast<std::size_t>(next.K) * static_cast<std::size_t>(next.N);
  mostKept_ = std::clamp<std::size_t>(KeptCells / cells, 100, 10000);
  SizeViews(next);
  chart_->reset(next.Attack != nullptr);
  chart_->setShownStep(-1);
  key_->clear();
  banner_->hide();
  frames_.start();
  ShowState();
  return true;
}

void LectureWindow::ShowShape() {
  if (!run_.Live()) {
    SizeViews(settings());
  }
}

void LectureWindow::SizeViews(const LectureSettings& next) {
  for (const MachineRow& row : rows_) {
    for (GridView* grid : {row.Input, row.Before, row.After}) {
      grid->setShape(next.K, next.N, next.L);
    }
    row.Outputs->setShape(next.K, next.L * next.N);
  }
  rules_->setText(RulesText(next.L));
  key_->setToolTip(
      QStringLiteral("A's key: each %1 weights, row by row, give one letter").arg(quorvan::GroupSize(next.L)));
  const bool eve = next.Attack != nullptr;
  const MachineRow& row = rows_.back();
  for (QWidget* view : std::initializer_list<QWidget*>{row.Input, row.Before, row.Outputs, row.After, eveNote_}) {
    view->setVisible(eve);
  }
  FitMachines();
}

void LectureWindow::FitMachines() {
  // Every row of three units whole; more units scroll.
  const GridView& grid = *rows_.front().Before;
  const int rows = rows_.back().Before->isVisibleTo(this) ? 3 : 2;
  const int least = LeastRowsHeight(3, grid.fontMetrics(), grid.fontInfo().pixelSize());
  machinesScroll_->setMinimumHeight(rows * least);
  const int wanted = machinesScroll_->widget()->sizeHint().height();
  machinesScroll_->setMaximumHeight(std::max(rows * least, wanted));
}

const LectureStep& LectureWindow::shownStep() const noexcept {
  return history_.empty() ? frame_.Step : history_[std::min(at_, history_.size() - 1)];
}

void LectureWindow::Keep(const std::vector<LectureStep>& steps) {
  for (const LectureStep& step : steps) {
    if (history_.empty() || step.Iteration > history_.back().Iteration) {
      history_.push_back(step);
    }
  }
  while (history_.size() > mostKept_) {
    history_.pop_front();
    at_ = at_ > 0 ? at_ - 1 : 0;
  }
  if (follow_ && !history_.empty()) {
    at_ = history_.size() - 1;
  }
}

void LectureWindow::ShowStep(std::size_t index) {
  if (history_.empty()) {
    return;
  }
  at_ = std::min(index, history_.size() - 1);
  const LectureStep& step = history_[at_];
  const bool started = step.Iteration > 0;
  const bool agree = started && step.TauA == step.TauB;
  // What each row shows: the eavesdropper's network learns with A's output.
  struct Shown {
    const quorvan::tVector& Before;
    const quorvan::tVector& After;
    const std::vector<std::uint8_t>& Moved;
    const quorvan::tVector& Field;
    const quorvan::tVector& Sigma;
    std::int32_t LearnsWith;
    std::int32_t Flipped;
  };
  const std::array<Shown, 3> shown{{
      {step.BeforeA, step.WeightsA, step.MovedA, step.FieldA, step.SigmaA, agree ? step.TauA : 0, -1},
      {step.BeforeB, step.WeightsB, step.MovedB, step.FieldB, step.SigmaB, agree ? step.TauB : 0, -1},
      {step.EveBefore, step.EveAfter, step.EveMoved, step.EveField, step.EveSigma, agree ? step.TauA : 0,
       step.EveFlipped},
  }};
  const std::array<QString, 3> names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("E")};
  const quorvan::tVector none(static_cast<std::size_t>(step.K) * static_cast<std::size_t>(step.N), 0);
  const std::vector<std::uint8_t> still;
  for (std::size_t m = 0; m < rows_.size() && (m < 2 || step.Eve); ++m) {
    const MachineRow& row = rows_[m];
    const Shown& machine = shown[m];
    row.Input->setValues(started ? step.Input : none, {});
    row.Before->setValues(machine.Before, {});
    row.After->setValues(machine.After, started ? machine.Moved : still);
    row.Before->setTitle(names[m] + (started ? QStringLiteral(" before") : QStringLiteral(" at start")));
    row.After->setTitle(names[m] + (started ? QStringLiteral(" after") : QStringLiteral(" at start")));
    row.Outputs->setOutputs(started ? machine.Field : quorvan::tVector{}, started ? machine.Sigma : quorvan::tVector{},
                            machine.LearnsWith, started ? machine.Flipped : -1);
  }
  if (!started) {
    agreement_->setText(QStringLiteral("The start: random weights, no input yet"));
  } else {
    agreement_->setText(
        QueryNote(step) +
        (agree ? QStringLiteral("<span style=\"color:%1\">\u03c4 A = \u03c4 B = %2: the units with \u03c3 = \u03c4 "
                                "learn</span>")
                     .arg(AgreeColour.name(), OutputsPanel::Signed(step.TauA, true))
               : QStringLiteral("<span style=\"color:%1\">\u03c4 A = %2 \u2260 \u03c4 B = %3: no one learns</span>")
                     .arg(DisagreeColour.name(), OutputsPanel::Signed(step.TauA, true),
                          OutputsPanel::Signed(step.TauB, true))));
  }
  eveNote_->setText(EveNote(step));
  chart_->setShownStep(follow_ && !run_.Live() ? -1 : step.Iteration);
}

QString LectureWindow::QueryNote(const LectureStep& step) {
  if (step.Querier == 0) {
    return {};
  }
  // Each unit's field sum is made near s*H*sqrt(N), s the sign it is meant to give.
  const double near = step.QueryField * std::sqrt(static_cast<double>(step.N));
  return QStringLiteral("x is %1's query: each h %1 near \u00b1%2<br>")
      .arg(QChar::fromLatin1(step.Querier))
      .arg(QString::number(near, 'g', 4));
}

QString LectureWindow::EveNote(const LectureStep& step) const {
  if (!step.Eve) {
    return {};
  }
  const QString who = shown_.Attackers > 1 ? QStringLiteral("E (the nearest to A of %1 networks)").arg(shown_.Attackers)
                                           : QStringLiteral("E");
  if (step.Iteration == 0) {
    return who + QStringLiteral(", starts from random weights");
  }
  if (step.TauA != step.TauB) {
    return who + QStringLiteral(": A and B differ, so it does not learn either");
  }
  const QString attack = NameOf(shown_.Attack);
  // The attacks of independent networks learn as A does; the others by their own rule.
  const bool independent = attack == QStringLiteral("geometric") || attack == QStringLiteral("simple");
  if (step.EveTau == step.TauA && independent) {
    return who + QStringLiteral(": \u03c4 E = \u03c4 A, it learns with \u03c4 A as A does");
  }
  if (step.EveFlipped >= 0) {
    const auto unit = static_cast<std::size_t>(step.EveFlipped);
    return who + QStringLiteral(": \u03c4 E \u2260 \u03c4 A, so it flips \u03c3 of unit %1 (framed: the least |h|, "
                                "%2), then learns with \u03c4 A")
                     .arg(step.EveFlipped + 1)
                     .arg(std::abs(step.EveField[unit]));
  }
  if (attack == QStringLiteral("simple")) {
    return who + QStringLiteral(": \u03c4 E \u2260 \u03c4 A; it learns with \u03c4 A all the same, uncorrected");
  }
  return who + QStringLiteral(": \u03c4 E %1 \u03c4 A; the %2 attack learns by its own rule, as E after shows")
                   .arg(step.EveTau == step.TauA ? QStringLiteral("=") : QStringLiteral("\u2260"), attack);
}

void LectureWindow::togglePause() {
  if (!run_.Live()) {
    return;
  }
  run_.Paused() ? run_.Resume() : run_.Pause();
  if (!run_.Paused()) {
    follow_ = true;
    ShowStep(history_.size());
  }
  ShowState();
}

void LectureWindow::stepOnce() {
  if (!history_.empty() && at_ + 1 < history_.size()) {
    follow_ = false;
    ShowStep(at_ + 1);
    follow_ = at_ + 1 == history_.size();
    ShowState();
    return;
  }
  follow_ = true;
  if (!run_.Live()) {
    if (run_.RunsStarted() == 0 || frame_.Outcome.Finished) {
      Begin(true);
    }
    return;
  }
  run_.StepOnce();
  ShowState();
}

void LectureWindow::stepBack() {
  if (run_.Live() && !run_.Paused()) {
    run_.Pause();
  }
  if (history_.empty()) {
    return;
  }
  follow_ = false;
  ShowStep(at_ > 0 ? at_ - 1 : 0);
  ShowState();
}

void LectureWindow::showFirst() {
  if (run_.Live() && !run_.Paused()) {
    run_.Pause();
  }
  follow_ = false;
  ShowStep(0);
  ShowState();
}

void LectureWindow::showLast() {
  follow_ = true;
  ShowStep(history_.size());
  ShowState();
}

void LectureWindow::stopRun() {
  run_.Stop();
  takeFrame();
}

void LectureWindow::holdAt(std::int64_t step) {
  holdAt_ = step;
  askedAfter_ = -1;
  takeFrame();
}

void LectureWindow::takeFrame() {
  frame_.Points.clear();
  run_.Take(frame_);
  chart_->addPoints(frame_.Points);
  if (frame_.NewStep) {
    Keep(frame_.Steps);
    if (follow_) {
      ShowStep(history_.size());
    }
  }
  if (frame_.Outcome.Finished) {
    frames_.stop();
    key_->setText(QString::fromStdString(frame_.Outcome.Key));
    key_->setCursorPosition(0);
  }
  ShowState();
  if (holdAt_ >= 0) {
    // The run's start counts once it is kept, so that step 0 is the start itself.
    const bool reached = (!history_.empty() && shownStep().Iteration >= holdAt_) || frame_.Outcome.Finished;
    if (reached) {
      holdAt_ = -1;
      emit stepReached();
    } else if (frame_.Held && run_.Live() && !history_.empty() && history_.back().Iteration != askedAfter_) {
      // One step asked for at a time: a frame that comes before the run has
      // made the step asked for still finds it held.
      askedAfter_ = history_.back().Iteration;
      run_.StepOnce();
    }
  }
}

std::string LectureWindow::exportView(const QString& path) { return ExportWidget(*lesson_, path); }

QString LectureWindow::LabCommand() const {
  QString command = QStringLiteral("quorvan-lab sync -K %1 -N %2 -L %3 --seed %4 --first 0 --runs 1")
                        .arg(shown_.K)
                        .arg(shown_.N)
                        .arg(shown_.L)
                        .arg(shown_.Seed);
  if (shown_.Attack != nullptr) {
    command += QStringLiteral(" --attack %1 --attackers %2").arg(NameOf(shown_.Attack)).arg(shown_.Attackers);
  }
  if (shown_.Rule != quorvan::tLearningRule::Hebbian) {
    for (const auto& [name, rule] : quorvan::lab::RuleNames) {
      command +=
          rule == shown_.Rule ? QStringLiteral(" --rule ") + QString::fromUtf8(name.data(), name.size()) : QString();
    }
  }
  if (shown_.Queries) {
    command += QStringLiteral(" --queries %1").arg(shown_.QueryField);
  }
  return command;
}

void LectureWindow::ShowState() {
  const bool live = run_.Live();
  const bool paused = run_.Paused();
  sync_->setEnabled(!live);
  pause_->setEnabled(live);
  pause_->setText(live && paused ? QStringLiteral("Run") : QStringLiteral("Pause"));
  stop_->setEnabled(live);
  back_->setEnabled(!history_.empty() && at_ > 0);
  // The shape of a run under way stays as it is, so that the grids and the spin boxes agree.
  for (QWidget* control : std::initializer_list<QWidget*>{K_, N_, L_, seed_, newSeed_, attack_, presets_}) {
    control->setEnabled(!live);
  }
  attackers_->setEnabled(!live && attack_->currentIndex() != 0);
  if (run_.RunsStarted() == 0) {
    counters_->setText(QStringLiteral("Press SYNC to run, or Step to go step by step."));
    agreement_->setText(QString());
    command_->clear();
    return;
  }
  if (command_->text() != LabCommand()) {
    command_->setText(LabCommand());
    command_->setCursorPosition(0);
  }
  ShowCounters();
  ShowVerdict();
}

void LectureWindow::ShowCounters() {
  const LectureStep& step = shownStep();
  // Each item holds together; lines break only between items.
  const auto item = [](const QString& name, const QString& value) {
    return QString(name).replace(' ', QStringLiteral("&nbsp;")) + QStringLiteral("&nbsp;<b>") + value +
           QStringLiteral("</b>");
  };
  QStringList items{item(QStringLiteral("Step"), QString::number(step.Iteration)),
                    item(QStringLiteral("agreeing"), QString::number(step.AgreeingSteps)),
                    item(QStringLiteral("A\u2194B"), QString::number(step.Distance)),
                    item(QStringLiteral("overlap"), QString::number(step.Overlap, 'f', 3))};
  if (shown_.Attack != nullptr && step.EveDistance >= 0) {
    items << QStringLiteral("<span style=\"color:%1\">").arg(EveColour.name()) +
                 item(QStringLiteral("E\u2194A"), QString::number(step.EveDistance)) + QStringLiteral("</span>");
  }
  if (!follow_ && !history_.empty()) {
    items << QStringLiteral("<i>back&nbsp;%1&nbsp;of&nbsp;%2</i>")
                 .arg(history_.size() - 1 - at_)
                 .arg(history_.size() - 1);
  }
  // A held run says so on its Run button, leaving the line its room.
  counters_->setText(items.join(QStringLiteral(" &nbsp; ")));
}

void LectureWindow::ShowVerdict() {
  const LectureOutcome& outcome = frame_.Outcome;
  if (!outcome.Finished) {
    banner_->hide();
    return;
  }
  QString text;
  bool good = outcome.Succeeded;
  if (outcome.Stopped) {
    text = QStringLiteral("Stopped at step %1").arg(outcome.IterationCount);
  } else {
    text = outcome.Succeeded ? QStringLiteral("Synchronised after %1 steps, %2 agreeing")
                             : QStringLiteral("Not synchronised within %1 steps, %2 agreeing");
    text = text.arg(outcome.IterationCount).arg(outcome.AgreeingSteps);
    if (shown_.Attack != nullptr) {
      good = good && !outcome.EveHoldsKey;
      text += outcome.EveHoldsKey ? QStringLiteral("<br>The eavesdropper HOLDS A's key")
                                  : QStringLiteral("<br>The eavesdropper does NOT hold A's key");
    }
  }
  const QColor background = outcome.Stopped ? QColor(110, 110, 110) : (good ? AgreeColour : DisagreeColour);
  banner_->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, 225); color: white; padding: 6px; }")
                             .arg(background.red())
                             .arg(background.green())
                             .arg(background.blue()));
  banner_->setText(text);
  // Over the chart while the last step is shown; a step back uncovers it.
  banner_->setVisible(follow_ || (!history_.empty() && at_ + 1 == history_.size()));
  PlaceBanner();
}

void LectureWindow::PlaceBanner() {
  const QRect chart = chart_->geometry();
  const int margin = chart_->fontMetrics().height() / 2;
  const int high = std::min(banner_->sizeHint().height(), chart.height() - 2 * margin);
  banner_->setGeometry(chart.x() + margin, chart.y() + margin, chart.width() - 2 * margin, high);
  banner_->raise();
}

bool LectureWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chart_ && banner_ != nullptr && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    PlaceBanner();
  }
  return QWidget::eventFilter(watched, event);
}

void LectureWindow::closeEvent(QCloseEvent* event) {
  // The run leaves at its next step, or at once from a wait.
  frames_.stop();
  run_.Stop();
  QWidget::closeEvent(event);
}
