// The loader: reads the shown file into the line store, one text line per element, and sets up the
// view for it.
//
// Line rules are those of platform/os/textfile.h (a CR, a CR LF or a LF alone ends a line; Ctrl-Z ends
// the file; a raw line is at most 255 characters). Each line then has its tabs expanded with stops
// every 8 columns and is cut to 128 characters. At most MaxLines lines are stored; the rest of a
// longer file is not read and nothing is said.
#ifndef QUILBY_LISTER_LOADER_H_
#define QUILBY_LISTER_LOADER_H_

#include <string>

namespace lister {

// REQUIRES: Lines is created and empty; ViewState.RowsPerScreen is set.
// Sets FileName to Name, FirstColumn and TopLine to 1 and counts LineCount up as lines are stored.
// The first screen is drawn as soon as RowsPerScreen lines are stored (a shorter file once, at its
// end), so the user sees text before a long file has been read; there is no other drawing. Then
// LastTopLine is set, the file closed and every marker cleared. Every failure ends the program
// through FatalError.
void LoadFile(const std::string& Name);

}  // namespace lister

#endif  // QUILBY_LISTER_LOADER_H_
