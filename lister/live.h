// The program thread's side of a load that goes on while the keys act (lister/loader.h).
//
// The command loop takes its codes from NextCode, which between keys brings the view up to date
// with the lines stored so far: LineCount and LastTopLine follow them, and the view itself never
// moves by itself but in two cases. After End (any of its keys) while the file still loads, the
// view keeps to the end as lines come until the load ends or another key is pressed; while
// following (F, or --follow from the start) it keeps to the end as long as lines come, until
// another key is pressed or the store is full. The screen is redrawn only where new lines show
// (rows that were empty, a line in part that grew, the view kept to the end), at most once every
// 16 ms but at once at the load's end; a file stored before any key comes shows its first screen
// once and nothing else.
//
// The first screen comes once RowsPerScreen lines are stored, or once the load has ended, waits
// for more data with some lines stored, or has run for a second. Until then only the codes that
// end the command loop act (the program ends at once); the others wait in turn.
//
// The status row: while the load has run for more than a second, or while following, the first
// text row below the view shows "Loading... 12,345 lines" or "Following, 12,345 lines (any key
// stops)" in colour 7 (a screen with no such row shows none). It goes when the load ends or
// following stops. While a box is open over the view (a notice, the help panel, the find prompt)
// nothing else is drawn.
#ifndef QUILBY_LISTER_LIVE_H_
#define QUILBY_LISTER_LIVE_H_

#include <string>

#include "platform/input/input.h"

namespace lister {

// The title with the end that says the file was cut (Title), made at start-up so that nothing
// allocates later, and the title shown until then (Shown). Set before the load starts.
void SetCutTitle(const std::string& Title, const std::string& Shown);

// Start-up asks for following from the first screen on (--follow).
void FollowFromStart();

// The command loop's next code, with the view kept up to date while it waits.
platform::KeyCode NextCode();

// After each command: the status row is drawn again over what the command drew.
void AfterCommand();

// True while the load may still store lines.
bool StillLoading();

// Brings LineCount and the screen up to date with the loader. Takes StoreLock for a moment.
void CatchUp();

// For a search that waits for its text in lines still to come: waits until more lines are stored
// (true), or the load ends or a key or button comes (false; the code stays to be read).
bool WaitForMoreLines();

// Draws the status row again when its text changed (a search through the whole file shows its
// progress there).
void ShowStatusNow();

// End, Ctrl-PgDn and Ctrl-Q C: GoBottom, and while the file loads, keep to the end.
void GoToEnd();

// F: follow the input.
void StartFollowing();

}  // namespace lister

#endif  // QUILBY_LISTER_LIVE_H_
