// The lister's own state on the program's thread: the view, the markers, find's last text and
// match, and how the view keeps up with its source of lines between keys. Start-up makes one
// Lister for the run (a test makes its own), and every procedure of the view, the command loop,
// find, the status row and the ends works on it. Only the program's thread touches it.
#ifndef QUILBY_LISTER_STATE_H_
#define QUILBY_LISTER_STATE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lines/filtersource.h"
#include "lines/pattern.h"
#include "lines/source.h"
#include "lines/textmatch.h"

namespace lister {

using lines::FindKind;
using lines::FindText;
using lines::MaxFindLength;

// A character cell of the screen, square: a text row is this high and a column this wide.
constexpr int Cell_px = 8;

// The window of the text that the screen shows. FirstColumn is compared signed, the others
// unsigned. Whenever the screen is drawn FirstColumn is at least 1.
struct View {
  int64_t FirstColumn = 1;      // first character position shown of every line, 1-based
  uint32_t TopLine = 1;         // file line on screen row 1, 1-based (0 only in an empty file)
  uint32_t LastTopLine = 0;     // where PageDown and GoBottom aim; follows the lines as they come
  uint16_t RowsPerScreen = 23;  // text rows drawn per screen, 1 to the rows the screen holds
  uint32_t LineCount = 0;       // lines the source holds so far
};

// One bookmark: the view position when it was set, as the source's line (whatever a filter shows).
struct Marker {
  bool Set = false;
  uint32_t TopLine = 0;
  int64_t FirstColumn = 0;
};

// Where a find found its text: the line (0 when no line holds it) and the column (1-based) of the
// match's first character.
struct FindMatch {
  uint32_t Line = 0;
  int64_t Column = 0;
};

// A line to go to once the source has it (lister/events.h): the source's line Line, or Line
// percent of the lines once they are all there.
struct LineWait {
  bool On = false;
  bool Percent = false;
  uint32_t Line = 0;
};

// How the view keeps up with the source between keys (lister/events.h).
struct Keeping {
  lines::SourceNews Seen;  // the news as the view last took it
  bool FirstScreenShown = false;
  bool KeepToEnd = false;     // End while lines still come: keep to the end
  bool Following = false;     // F: keep to the end as lines come, until a key
  LineWait GoingTo;           // a line to go to, until it is there or a key
  bool FilterMissed = false;  // a filter found no line on input that has ended: its notice is owed
  bool TitleCut = false;      // the title says the input had more lines than the source holds
  bool FullNoted = false;     // the status row says the source is full, until the next key
  bool RowsGoOn = false;      // a row of the last redraw has characters beyond the screen's edge
  bool RedrawOwed = false;
  int64_t LastRedraw_us = 0;
  bool ResizeOwed = false;  // the terminal was resized while a box was open: its size follows

  bool Finding = false;  // a find runs: its progress, and when it began
  int FindPercent = 0;
  int64_t FindStarted_us = 0;
  char StatusText[80] = {};  // what the status row shows now
  size_t StatusLength = 0;
};

// What the redraw needs to find the matches on a row: the pattern's room and the row's matches.
struct RowMatching {
  lines::PatternScratch Scratch;
  lines::MatchSpan Spans[lines::MaxRowCharacters];
};

struct Lister {
  Lister(lines::LineSource& From, uint16_t Rows) : Filter(From), Source(Filter), Rules(Filter.Rules()) {
    ViewState.RowsPerScreen = Rows;
  }
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // The whole lister asks the filter, which shows all of From's lines or only those that
  // pass; Rules are the filter's, which change with it.
  lines::FilterSource Filter;
  lines::LineSource& Source;
  const lines::ViewRules& Rules;
  View ViewState;
  std::array<Marker, 10> MarkerTable{};
  FindText SearchText;
  // SearchText compiled: every redraw shows each of its matches on the screen while it is not
  // empty, with the room that takes (made with the Lister; none when there was no memory for it,
  // and then no match is shown).
  lines::Pattern SearchPattern;
  std::unique_ptr<RowMatching> Matching{new (std::nothrow) RowMatching};
  FindMatch LastMatch;        // the last match and the top line it gave, to go on from it while
  uint32_t LastMatchTop = 0;  // the view has not moved since
  Keeping Live;
  // The shown file's name as the title says it, for the notices that name it.
  std::string Name;
  FindText FilterTyped;        // the filter's text as typed ("!" and all), for the status row
  uint32_t FilterFromTop = 0;  // the source's line on top when the filter was set
  // The title with the end that says the input was cut, made at start-up so that nothing
  // allocates when the cut is found.
  std::string CutTitle;
  // The print command's arguments, made at start-up for the same reason; empty when there is no
  // file to name.
  std::vector<std::string> PrintArgs;
};

}  // namespace lister

#endif  // QUILBY_LISTER_STATE_H_
