// The feeder: what grows the line index (lines/lineindex.h) of an input that is not a file on
// disk, on a thread of its own, while the keys are read.
//
// A stream (a pipe, a FIFO, a socket) can be read only once and in order, so it is copied as it
// comes into a file with no name (platform::CreateUnnamedFile), and the index and the find read
// the copy: the first screen comes as soon as the first lines have. A device that reads at any
// position but tells no size (/dev/zero, /dev/urandom) is indexed a step at a time until a read
// comes short, which for some devices is never: the view then shows the bytes read so far.
//
// The program thread is told through the PostNews it was started with when there is news, at most
// every 16 ms while the input flows, and at once when it pauses or ends.
#ifndef QUILBY_LINES_FEEDER_H_
#define QUILBY_LINES_FEEDER_H_

#include <cstdint>

#include "lines/source.h"

namespace lines {

enum class FeedSource : uint8_t {
  Stream,  // Input is copied to Copy, which is indexed
  Device   // Input itself is indexed, on to where its reads end
};

// Takes the feeder's buffer and starts its thread on Input (and, for a stream, the empty Copy,
// open for reading and writing); both stay the caller's and open while the feeder runs. The index
// must be set up. It is started here for a device, and for a stream once three bytes have been
// copied or the input ended, so that a byte order mark split between reads is still seen. False
// when no memory or no thread can be had. Post may be null.
bool StartFeeder(FeedSource Source, int Input, int Copy, bool SkipByteOrderMark, PostNews Post);

enum class FeedFailure : uint8_t { None, Read, Write };

struct FeedNews {
  uint64_t Bytes = 0;    // read from the input so far
  bool Ended = false;    // the input ended (or the index holds all it may) and all of it is indexed
  bool Waiting = false;  // the input gives nothing now, and all it gave is indexed
  FeedFailure Failure = FeedFailure::None;
  int Reason = 0;  // the system's number for the failure's reason
};
FeedNews TakeFeedNews();

// Stops the feeder and waits for it; nothing happens when none runs.
void StopFeeder();

}  // namespace lines

#endif  // QUILBY_LINES_FEEDER_H_
