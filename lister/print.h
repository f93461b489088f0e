// Print: the shown text sent to the printer through "lp", run as a child with no shell, its input
// from /dev/null and its output discarded, and waited for. Its outcome is not shown and the screen
// is not redrawn, except that an lp that is not on PATH gives the notice "Cannot print: lp not
// found".
//
// A source that has a file to name prints it by name ("lp -- PATH"); one that has none (standard
// input, a stream read once) feeds lp its text on lp's standard input (lines/source.h). A code
// that ends the command loop (Esc, the right button, Ctrl-Break, a quit) typed while lp runs ends
// the wait and the program at once (Shutdown), lp left to finish on its own; any other code stays
// queued for the command loop.
#ifndef QUILBY_LISTER_PRINT_H_
#define QUILBY_LISTER_PRINT_H_

#include <string>

#include "lister/state.h"

namespace lister {

// Makes the print command's arguments for the shown file's Path, so that PrintFile allocates
// nothing; start-up calls it once the file is found. A source that prints by name prints nothing
// until then.
void PreparePrint(Lister& L, const std::string& Path);

// Alt-P and Ctrl-K P.
void PrintFile(Lister& L);

}  // namespace lister

#endif  // QUILBY_LISTER_PRINT_H_
