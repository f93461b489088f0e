// The program's one event loop: every wait of the program's thread is here. It waits for a key or
// mouse button, for the source's news (which the source's threads post through platform::WakeInput,
// the one wake any thread may post) and for its own few timers, and between codes it brings the
// view up to date with the source: LineCount and LastTopLine follow the lines, and the view itself
// never moves by itself but in two cases. After End (any of its keys) while lines still come, it
// keeps to the end until they stop or another key is pressed; while following (F, or --follow from
// the start) it keeps to the end as long as lines come, until another key is pressed or the source
// is full. The screen is redrawn only where new lines show (rows that were empty, a line in part
// that grew, the view kept to the end), at most once every 16 ms but at once when the input ends; an
// input read whole before any key comes shows its first screen once and nothing else. A source that
// is read again from its start (cut short, or replaced under its name) shows from line 1, with
// every marker unset.
//
// The first screen comes once RowsPerScreen lines are there, or once the input has ended, waits for
// more data with some lines there, or has taken a second. Until then only the codes that end the
// command loop act (the program ends at once); the others wait in turn.
//
// The status row, the first text row below the view, in colour 7 (a screen with no such row shows
// none), shows one thing at a time, the first that holds: a find that has run half a second
// ("Finding 43%"); the filter's lines being looked for ("Filtering 43%"); the index being built
// ("Indexing 43%", "Indexing 1.2 GB"); following
// ("Following, 12,345 lines (any key stops)"); a load that has taken a second ("Loading... 12,345
// lines"); that the source is full, until the next key ("64,000 lines, the most without --all");
// with a filter set, 'only "ERROR": 1,234 of 24,000,000 lines, top 5,001' (the lines shown, all
// the lines, and the top row's own line); and, where the source's rules show the position,
// "lines 1-23 of 19,500,000" or "no lines". The filter's key "&" keeps following and keeping to
// the end, as F does; every other key stops them. While
// a box is open over the view (a notice, the help panel, the find prompt) nothing else is drawn.
//
// When the terminal is resized the screen takes its new size at once (after the box that is open
// closes, as Esc closes it): RowsPerScreen (the terminal's rows minus 2, at least 1), LastTopLine
// and the status row follow it, and everything is drawn again. The top line stays; a view kept at
// the end stays at the end.
#ifndef QUILBY_LISTER_EVENTS_H_
#define QUILBY_LISTER_EVENTS_H_

#include <string_view>

#include "lister/state.h"
#include "platform/input/input.h"

namespace lister {

// Start-up asks for following from the first screen on (--follow).
void FollowFromStart(Lister& L);

// The command loop's next code, with the view kept up to date while it waits.
platform::KeyCode NextCode(Lister& L);

// After each command: the status row is drawn again over what the command drew.
void AfterCommand(Lister& L);

// Brings LineCount and the screen up to date with the source; a fault of the source ends the
// program.
void CatchUp(Lister& L);

// For a box over the view (a prompt, a notice, the panel, a prefix's second key): the next key (or,
// WithButtons, key or button), with nothing drawn meanwhile. A resize of the terminal comes as Esc,
// to every box until the command ends; the screen then takes the new size.
platform::KeyCode ReadBoxCode(Lister& L, bool WithButtons);

// Shows Text in a box in the middle of the screen, waits for one key or mouse button (consumed,
// whatever it is) and puts back what the box covered. The view is not redrawn. When the memory to
// save the covered area cannot be had the box stays until the next redraw.
void ShowNotice(Lister& L, std::string_view Text);

// The notice '"TEXT" not found' for a find's or a filter's text as typed.
void ShowNotFound(Lister& L, const FindText& Text);

// For work that waits on the source (a find): waits until the source has news or Timeout_ms
// passes (false), or a key or button comes (true; the code stays to be read), and catches up. A
// resize meanwhile is no key: the screen follows it, and the wait ends as for news.
bool WaitForSourceOrCode(Lister& L, int Timeout_ms);

// Draws the status row again when its text changed (a find shows its progress there).
void ShowStatusNow(Lister& L);

// End, Ctrl-PgDn and Ctrl-Q C: GoBottom, and while lines still come, keep to the end.
void GoToEnd(Lister& L);

// F: follow the input.
void StartFollowing(Lister& L);

// Goes to the line Wait names, at once when it is there, else once it comes (as End waits for the
// end, until a key).
void GoToLineWhenThere(Lister& L, const LineWait& Wait);

// After the filter was set or cleared: the view takes the lines now shown, and a filter that
// nothing passes on input that has ended gives way to all lines with its notice.
void FilterChanged(Lister& L);

}  // namespace lister

#endif  // QUILBY_LISTER_EVENTS_H_
