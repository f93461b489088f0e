// The whole file (--all): every line of a file of any size and every character of every line, read
// from the file when shown through the line index (lines/lineindex.h), which is built beside the
// keys. Nothing of the text is copied into the line store.
//
// The view's rules are the default mode's with wider numbers (lines up to 4,294,967,295, columns
// with no limit), but for Right: it moves by 20 columns while any line on the screen has characters
// beyond the screen's right edge.
#ifndef QUILBY_LISTER_WHOLEFILE_H_
#define QUILBY_LISTER_WHOLEFILE_H_

#include <cstdint>
#include <string>

#include "lister/find.h"
#include "lister/loader.h"

namespace lister {

// Set by start-up for --all.
extern bool WholeFile;

// Opens the file at the path Name (or standard input) and starts its index; a file that cannot be
// opened or read ends the program through FatalError, as the default mode's load does; no memory
// or thread for the index is "Insufficient memory". Sets FirstColumn and TopLine to 1, LineCount
// to 0 and clears the markers. The descriptor stays open for the run.
//
// A stream (a pipe, a FIFO) is copied as it comes into a file with no name in Folder (the swap
// file's), which the index reads (lines/feeder.h): a copy that cannot be made is "Insufficient
// memory", and one that cannot be written "Error while writing to swap file", each with the
// system's reason on standard error. A device that tells no size is indexed until its reads end.
void StartWholeFile(const std::string& Name, bool FromStandardInput = false, const std::string& Folder = ".");

// The start also starts the searcher's thread, which starts the index's build threads and takes
// the search's threads and buffers, once, beside the first screen (no memory or thread for them:
// "Insufficient memory", at the view's next look or at a find). Waits until that is through: a
// search waits for it, and so may a caller that sets the search up anew.
void AwaitWholeFileStart();

// The index's progress as the view takes the loader's: Lines found so far, Ended once the index is
// built (Cut when the file has more lines than the index holds), and the fatal message of a read
// that failed.
LoadNews WholeFileNews();

// The index's progress in per cent of the file's size as it was when indexing began, for the
// status row; -1 for an input whose size is not known.
int WholeFileIndexedPercent();

// The bytes of the input read so far.
uint64_t WholeFileBytesRead();

// True when the input is a stream, listed through its copy: it cannot be read again by name.
bool WholeFileIsCopy();

// Up to Max bytes of what is indexed so far, from byte At of the file (of the copy, for a stream),
// into Out: how many, 0 at the end or when the read fails. For a print with no file to name.
size_t WholeFileBytes(uint64_t At, uint8_t* Out, size_t Max);

// Draws screen row Row (1-based) of the whole file at the current position, as DrawRow does for
// the default mode, and moves to the start of the next row.
void DrawWholeRow(uint8_t Row);

// A search through every line of the file indexed so far, once, as SearchLines does through the
// stored lines (From is the line the search goes on from, 0 in an empty file), reading the file in
// large blocks on a thread of its own, so that the keys are read meanwhile. Starting one while one
// runs is not allowed. WholeSearchDone tells when it is over (the program thread is woken through
// platform::WakeInput), with its match (Line 0: none); a read error ends the program as a load's
// does. StopWholeSearch ends it early and waits for it.
void StartWholeSearch(const FindText& Text, uint32_t From, bool Forward);
bool WholeSearchDone(FindMatch& Match);
void StopWholeSearch();
// While a search runs: true, with how far it has got in per cent of the bytes it looks through, and
// when it started (platform::MonotonicNow_us).
bool WholeSearchRuns(int& Percent, int64_t& Started_us);

// Up to Max characters of line Line from column Column into Out, as a row shows them; how many.
size_t WholeLineCharacters(uint32_t Line, int64_t Column, uint8_t* Out, size_t Max);

// True when a line shown by the last redraw has characters beyond the screen's right edge.
bool WholeRowsGoOn();

// The file got shorter than what was indexed: indexed again from its start (Restarts counts it).
void RestartWholeFile();

// For a followed file: indexes on to its new end, or from its start when it got shorter than what
// was indexed or another file took its name (then that one). Only a file on disk is looked at.
void LookAtFollowedFile();

// Stops the index's threads; every end of the program calls it.
void StopWholeFile();

}  // namespace lister

#endif  // QUILBY_LISTER_WHOLEFILE_H_
