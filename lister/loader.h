// The loader: reads the shown file into the line store, one text line per element, and sets up the
// view for it.
//
// Line rules are those of platform/os/textfile.h (a CR, a CR LF or a LF alone ends a line; Ctrl-Z
// ends the file). Each line's bytes then become characters by the rule of FileEncoding, with tabs
// expanded to stops every 8 characters and the line cut to 128 characters (lister/linetext.h).
// Read as UTF-8, a byte order mark at the very start of the file is dropped. At most MaxLines lines
// are stored; the rest of a longer file is not read, and FileCut says so.
#ifndef QUILBY_LISTER_LOADER_H_
#define QUILBY_LISTER_LOADER_H_

#include <string>

#include "lister/linetext.h"

namespace lister {

// How the file's bytes become characters; Utf8 unless the command line asks for Cp437.
extern TextEncoding FileEncoding;

// Set by LoadFile: true when the file had more lines than the store holds.
extern bool FileCut;

// Each line's element is the line buffer as the line leaves it: the length, the characters and,
// behind them, the characters of the longer lines before it (zeros beyond the longest).
//
// REQUIRES: Lines is created and nothing has been put in it; ViewState.RowsPerScreen is set.
// Reads the file at the path Name, opened exactly as given, or standard input when it carries the
// text (platform/os/console.h); Name is not kept. Sets FirstColumn and TopLine to 1 and counts
// LineCount up as lines are stored. The first screen is drawn as soon as RowsPerScreen lines are
// stored (a shorter file once, at its end), so the user sees text before a long file has been
// read; there is no other drawing. Then LastTopLine is set, the file closed and every marker
// cleared. Every failure ends the program through FatalError. A stop request (the quit signals,
// the window's close) ends it through Shutdown wherever the load is, a wait for the file's data
// included.
void LoadFile(const std::string& Name);

}  // namespace lister

#endif  // QUILBY_LISTER_LOADER_H_
