// The loader: reads the shown file into the line store, one text line per element, on a thread of
// its own, while the command loop goes on with the lines stored so far (lister/live.h).
//
// Line rules are those of platform/os/textfile.h (a CR, a CR LF or a LF alone ends a line; Ctrl-Z
// ends the file). Each line's bytes then become characters by the rule of FileEncoding, with tabs
// expanded to stops every 8 characters and the line cut to 128 characters (lines/linetext.h).
// Read as UTF-8, a byte order mark at the very start of the file is dropped. At most MaxLines lines
// are stored; the rest of a longer file is not read, and the news says it was cut.
//
// Each line's element is the loader's line buffer as the line leaves it: the length, the
// characters and, behind them, the characters of the longer lines before it (zeros beyond the
// longest). A line whose end has not come yet (a writer that stopped half-way) is stored as far as
// it goes, and stored again when more of it comes; its element is then exactly what it would have
// been had the line come whole.
//
// The store is used by one thread at a time: whoever touches it (the loader, a redraw, a search,
// the print) holds StoreLock for the while.
#ifndef QUILBY_LISTER_LOADER_H_
#define QUILBY_LISTER_LOADER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "lines/linetext.h"
#include "platform/os/thread.h"

namespace lister {

using lines::TextEncoding;

// How the file's bytes become characters; Utf8 unless the command line asks for Cp437.
extern TextEncoding FileEncoding;

// Set when the load ends: true when the file had more lines than the store holds.
extern bool FileCut;

// Held by whoever reads or writes the line store.
extern platform::Lock StoreLock;

// StoreLock as the program thread holds it, for its whole life. The loader gives way to it between
// batches: a lock alone would let the loader, which takes it again the moment it lets it go, keep
// a redraw waiting until the whole file is in.
class StoreHeld {
 public:
  StoreHeld();
  ~StoreHeld();
  StoreHeld(const StoreHeld&) = delete;
  StoreHeld& operator=(const StoreHeld&) = delete;

 private:
  platform::Held Guard;
};

// What the loader has done so far, as the program thread takes it.
struct LoadNews {
  uint32_t Load = 0;          // which load this is: each StartLoad or LoadFile counts one up
  uint32_t Lines = 0;         // lines stored; the last of them may still be in part
  bool LastInPart = false;    // the last line's end has not come yet
  uint32_t Changes = 0;       // counts every put, so that a line in part that grew shows
  bool Waiting = false;       // all the file has given so far is stored; the loader waits for more
  bool Ended = false;         // nothing more comes: the end, the line limit or a failure
  bool Cut = false;           // the file had more lines than the store holds
  bool Following = false;     // the loader reads on at the end of the file as it grows
  uint32_t Restarts = 0;      // times the file was read again from its start (cut short, replaced)
  bool OnThisThread = false;  // LoadFile loaded it on the program thread and drew the first screen
  std::string_view Failure;   // the fatal message of a failed load, empty otherwise
  int64_t Started_us = 0;     // on platform::MonotonicNow_us
};

// REQUIRES: Lines is created and nothing has been put in it; ViewState.RowsPerScreen is set.
// Opens the file at the path Name (exactly as given), or standard input when it carries the text
// (platform/os/console.h), on the program thread: a failure ends the program through FatalError.
// Then sets FirstColumn and TopLine to 1, LineCount to 0, clears every marker and starts reading on
// the loader's thread; the program thread learns of its progress through TakeLoadNews, and is
// woken (platform::WakeInput) when there is news while it waits for input. When no thread can be
// had the whole file is loaded at once, as LoadFile does. Name is kept for following.
void StartLoad(const std::string& Name);

// StartLoad, but the whole file is read here, on the program thread, before it returns: the first
// screen is drawn as soon as RowsPerScreen lines are stored (a shorter file once, at its end), and
// there is no other drawing. Then LineCount and LastTopLine are set. Every failure ends the
// program through FatalError, a stop request (the quit signals, the window's close) through
// Shutdown. The file is then closed.
void LoadFile(const std::string& Name);

// Stops the loader and forgets every load, as at program start: the view is then the caller's
// alone. For a second run in one process.
void ForgetLoad();

// The loader's progress. Takes StoreLock for the moment, so it must not be held.
LoadNews TakeLoadNews();

// Whether the loader reads on at the end of a regular file as it grows (every 100 ms at most), and
// reads it again from its start when it gets shorter or another file takes its name. A file that
// cannot grow (a pipe at its end) just stays at its end.
void SetFollowing(bool On);

// Ends the loader's thread and waits for it; every end of the program calls it before the store
// goes. StoreLock must not be held. Does nothing when no load runs.
void StopLoader();

}  // namespace lister

#endif  // QUILBY_LISTER_LOADER_H_
