#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>

// Where the rows of the hidden units lie in a view of the lecture window,
// the same in every view of one height and font, so that the input, both
// weight grids and the outputs line up unit by unit.
struct RowBand {
  int Header = 0; // height of the title above the rows
  int Top = 0;    // top of the first row
  int Height = 0; // height of one row
  int Footer = 0; // height left below the rows for a caption
};

// The text size of the lecture window at zoom 1, in pixels: large enough to read across a room.
inline constexpr int BasePixels = 15;
// The controls grow with the zoom only up to this, leaving the room to the lesson.
inline constexpr double MostControlZoom = 1.25;
// The controls' text size for the lesson's.
int ControlPixels(int lessonPixels);

// The rows of K hidden units in a view of the given height: a title line
// above, a small margin below, and rows of equal height between, at most
// two lines of text high.
RowBand RowsOf(int viewHeight, int K, const QFontMetrics& metrics);
// The height a view of K rows asks for, and the least in which K rows (but
// never fewer than three) still hold numbers as tall as the controls' text.
int RowsHeight(int K, const QFontMetrics& metrics);
int LeastRowsHeight(int K, const QFontMetrics& metrics, int lessonPixels);
// The pixel size of the numbers in a row of that height: as tall as the
// text beside it, or a little taller, where the row has room.
int CellPixels(int rowHeight, int textPixels);

// The font of a view's titles: bold, smaller than the lesson's numbers at
// large zooms and no smaller than the controls' text.
QFont TitleFont(const QFont& lesson, int lessonPixels);

// The colour of a weight w in [-L, L]: white at 0, deepening towards blue for
// positive and towards red for negative weights.
QColor WeightColour(int w, int L);

// Black or white, whichever reads better on the background.
QColor TextOn(const QColor& background);

// Colours the lecture window marks with.
inline const QColor MovedColour{255, 196, 0};    // a weight that moved on this step
inline const QColor AgreeColour{0, 140, 60};     // outputs that agree, units that learn
inline const QColor DisagreeColour{200, 30, 30}; // outputs that differ
inline const QColor PairColour{0, 70, 200};      // the A-B distance on the chart
inline const QColor EveColour{216, 27, 96};      // the eavesdropper's distance on the chart
