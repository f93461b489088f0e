// The lister's module-level state: the view, the one line buffer, the markers, the swap file's
// path and the line store. Every part of the lister works on these records; nothing else holds a
// copy of a line.
#ifndef QUILBY_LISTER_STATE_H_
#define QUILBY_LISTER_STATE_H_

#include <array>
#include <cstdint>
#include <string>

#include "lines/storedline.h"
#include "lines/textmatch.h"
#include "varray/varray.h"

namespace lister {

using lines::FindText;
using lines::LineElementSize;
using lines::MaxFindLength;
using lines::MaxLineLength;
using lines::MaxLines;
using lines::StoredLine;

// The window of the text that the screen shows. FirstColumn is compared signed, the others
// unsigned. Whenever the screen is drawn FirstColumn lies within 1..128.
struct View {
  int64_t FirstColumn = 1;      // first character position shown of every line, 1-based
  uint32_t TopLine = 1;         // file line on screen row 1, 1-based (0 only in an empty file)
  uint32_t LastTopLine = 0;     // where PageDown and GoBottom aim; follows the lines as they load
  uint16_t RowsPerScreen = 23;  // text rows drawn per screen, 1 to the rows the screen holds
  uint32_t LineCount = 0;       // lines held in the store, 0..MaxLines
};

// One bookmark: the view position when it was set.
struct Marker {
  bool Set = false;
  uint32_t TopLine = 0;
  int64_t FirstColumn = 0;
};

extern View ViewState;
extern StoredLine LineBuffer;
extern std::array<Marker, 10> MarkerTable;
extern FindText SearchText;

// The swap file's path. Neither it nor the shown file's path (which start-up hands to the loader
// and the print command) is ever cut: a shorter path would name another file, so start-up refuses
// a path longer than MaxPathLength.
extern std::string SwapFileName;
constexpr size_t MaxPathLength = platform::MaxPathBytes - 1;
constexpr const char* SwapFileBaseName = "QUILBY.SWP";

// The line store: line n (1-based) is element (n - 1, 0). Null until start-up creates it.
extern varray::VArray* Lines;

// Puts every variable above back to its value at program start (the store pointer to null, without
// disposing of it). For a second run of the start-up sequence in one process.
void ResetState();

}  // namespace lister

#endif  // QUILBY_LISTER_STATE_H_
