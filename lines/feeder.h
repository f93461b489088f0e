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

#include <atomic>
#include <cstdint>

#include "lines/lineindex.h"
#include "lines/source.h"
#include "platform/os/thread.h"
#include "platform/os/wakeup.h"

namespace lines {

enum class FeedSource : uint8_t {
  Stream,  // Input is copied to Copy, which is indexed
  Device   // Input itself is indexed, on to where its reads end
};

enum class FeedFailure : uint8_t { None, Read, Write };

struct FeedNews {
  uint64_t Bytes = 0;    // read from the input so far
  bool Ended = false;    // the input ended (or the index holds all it may) and all of it is indexed
  bool Waiting = false;  // the input gives nothing now, and all it gave is indexed
  FeedFailure Failure = FeedFailure::None;
  int Reason = 0;  // the system's number for the failure's reason
};
// One input's feeder, growing the index it is given.
class Feeder {
 public:
  explicit Feeder(LineIndex& Of) : Index(Of) {}
  ~Feeder();  // stops it
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // Takes the feeder's buffer and starts its thread on Input (and, for a stream, the empty Copy,
  // open for reading and writing); both stay the caller's and open while the feeder runs. The
  // index must be set up. It is started here for a device, and for a stream once three bytes have
  // been copied or the input ended, so that a byte order mark split between reads is still seen.
  // False when no memory or no thread can be had. Post may be null.
  bool Start(FeedSource Source, int Input, int Copy, bool SkipByteOrderMark, PostNews Post);

  FeedNews TakeNews();

  // Stops the feeder and waits for it; nothing happens when none runs.
  void Stop();

 private:
  static void* Main(void* Self);
  void Tell(uint64_t Bytes, bool Waiting, bool Ended, bool Now);
  void Fail(FeedFailure Failure, int Reason, uint64_t Bytes);
  bool AwaitIndex();
  bool IndexGoesOn(IndexResult Result, uint64_t Bytes);
  void FeedStream();
  void FeedDevice();

  LineIndex& Index;
  // Fixed while the thread runs.
  FeedSource Source = FeedSource::Stream;
  int Input = -1;
  int Copy = -1;
  bool SkipMark = false;
  PostNews Post = nullptr;
  uint8_t* Buffer = nullptr;
  platform::Thread Thread;
  platform::Wakeup StopWake;
  std::atomic<bool> StopAsked{false};
  // The feeder thread's own.
  int64_t LastWake_us = 0;
  // Under NewsLock.
  platform::Lock NewsLock;
  FeedNews News;
};

}  // namespace lines

#endif  // QUILBY_LINES_FEEDER_H_
