// The line store as a source of lines (the default mode): the loader (lines/loader.h) fills the
// store on a thread of its own, and the view, find and print read the lines stored so far.
//
// Characters are the view's row step for the store: the line is read with GetElement into the
// source's one line buffer (the lister's one line buffer: it holds no other copy of a line) and cut
// to the visible part: a line shorter than the column shows nothing, else its characters from the
// column on move to the front. A store that cannot give a line back is Fault::ReadSwap.
//
// Find looks at every stored line once, from the line after From, wrapping round, with From's line
// last (backward likewise). While the load still runs and no stored line holds the text, the find
// runs on: each LookAtFind after news looks through the lines that came since (and the line in
// part again) until one holds the text, the load is done (NotFound) or StopFind.
//
// Print names the file, unless its text came from standard input: then NextPrintBlock gives each
// stored line as the PC characters it shows, in UTF-8, with a line feed after each.
//
// With the colour codes read (Colours), a line is stored as it would be without them (its first 128
// characters, the codes' bytes among them), but a tab runs to the next stop of the characters shown;
// the codes are read when the line is shown: Characters gives the shown characters with their
// colours and counts columns by them, find matches the shown characters, and print sends a code's
// bytes as they came.
#ifndef QUILBY_LINES_STORESOURCE_H_
#define QUILBY_LINES_STORESOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lines/linetext.h"
#include "lines/loader.h"
#include "lines/source.h"
#include "varray/varray.h"

namespace lines {

// The loader's settings, with what the start asks while it waits for the first screen.
struct StoreStart : LoadSettings {
  // Asked while a load runs on the calling thread; true ends it (Esc, the right button or
  // Ctrl-Break queued). May be null.
  bool (*GiveWay)() = nullptr;
};

// REQUIRES: the store is created (MaxLines rows x 1 column of LineElementSize-byte elements) and
// empty. Opens the input and starts its load; null with Failure set when it cannot be opened
// (OpenFile), its size cannot be read (ReadFile) or there is no memory for the source (Memory).
// When no thread (or no wakeup for one) can be had, the whole load runs here before the source is
// returned, and a stop request or GiveWay ends it at once with EndAsked true: the caller then ends
// the program normally. Call Stop on the source at every end, before the store goes.
std::unique_ptr<LineSource> StartStoreSource(const StoreStart& Start, Fault& Failure, bool& EndAsked);

// The status texts of the store.
constexpr std::string_view StoreCutTitleEnd = " (first 64,000 lines; --all shows all)";
constexpr std::string_view StoreFullText = "64,000 lines, the most without --all";

}  // namespace lines

#endif  // QUILBY_LINES_STORESOURCE_H_
