// The feeder: what grows the line index (lines/lineindex.h) of an input, on a thread of its own,
// while the keys are read. It waits for the input, for the index's word that a build has ended,
// or for a stop; it looks at nothing on a timer but a followed file.
//
// A stream (a pipe, a FIFO, a socket) can be read only once and in order, so it is copied as it
// comes into a file with no name (platform::CreateUnnamedFile), and the index and the find read
// the copy: the first screen comes as soon as the first lines have. A compressed input (a stream,
// or a file on disk given as one) is copied as its text, decompressed as it is read
// (platform/os/bytereader.h); a file on disk is read on at its end while it is followed, so that
// members or frames appended to it come in, and an unfinished one at its end waits for the rest. A device
// that reads at any position but tells no size (/dev/zero, /dev/urandom) is indexed a step at a time until a
// read comes short, which for some devices is never: the view then shows the bytes read so far.
//
// Whoever started it is told of every piece of news through the FeedWake it gave, with whether it
// is news at once (a pause, an end, a failure, a start again) or progress.
#ifndef QUILBY_LINES_FEEDER_H_
#define QUILBY_LINES_FEEDER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "lines/lineindex.h"
#include "platform/os/bytereader.h"
#include "platform/os/thread.h"
#include "platform/os/wakeup.h"

namespace lines {

enum class FeedSource : uint8_t {
  Stream,  // Input is copied to Copy, which is indexed
  Device,  // Input itself is indexed, on to where its reads end
  File     // a file on disk, indexed to its size (StartFile)
};

enum class FeedFailure : uint8_t { None, Read, Write };

struct FeedNews {
  uint64_t Bytes = 0;    // read from the input so far
  bool Ended = false;    // the input ended (or the index holds all it may) and all of it is indexed
  bool Waiting = false;  // the input gives nothing now, and all it gave is indexed
  FeedFailure Failure = FeedFailure::None;
  int Reason = 0;  // the system's number for the failure's reason
  // A compressed stream's damage: why (empty while it is whole so far) and the compressed byte
  // where it lies. The text before it is all copied; nothing after it comes.
  std::string_view Damage;
  uint64_t DamagedAt = 0;
  // A file on disk: the times it was indexed again from its start (cut short, replaced), when the
  // index last began, and the size it told then (0 when its reads end before the size it tells).
  uint32_t Restarts = 0;
  int64_t Started_us = 0;
  uint64_t SizeAtStart = 0;
  bool ReadsToEnd = false;  // the file is read to where its reads end, a step at a time
  // A file on disk: the indexed end at which its size was last looked at once a build had ended;
  // until it is the index's end, the file may have grown while it was indexed.
  uint64_t LookedAtEnd = UINT64_MAX;
};
// Called on the feeder's thread for news; Now: at once, not only progress.
struct FeedWake {
  void (*Call)(void* Context, bool Now) = nullptr;
  void* Context = nullptr;
};

// One input's feeder, growing the index it is given.
class Feeder {
 public:
  explicit Feeder(LineIndex& Of) : Index(Of) {}
  ~Feeder();  // stops it
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // Takes the feeder's buffer and starts its thread on Input (and, for a stream, the empty Copy,
  // open for reading and writing); both stay the caller's and open while the feeder runs. A
  // stream's text is decompressed unless AsBytes. The
  // index must be set up. It is started here for a device, and for a stream once three bytes have
  // been copied or the input ended, so that a byte order mark split between reads is still seen.
  // False when no memory or no thread can be had.
  bool Start(FeedSource Source, int Input, int Copy, bool SkipByteOrderMark, bool AsBytes, FeedWake Told);

  // For a file on disk, open as File (the caller's, open while the feeder runs) and named Path
  // (empty: standard input, no name to look at): starts its index on the calling thread, whose
  // first few KB are then indexed, and the feeder's thread, which grows it. Ok, or the start's
  // failure (ReadError, NoResources for no thread).
  IndexResult StartFile(int File, const std::string& Path, bool SkipByteOrderMark, FeedWake Told);

  // A followed file is looked at every 100 ms: grown, it is indexed on; cut short, or another file
  // under its name, indexed again from the start.
  void SetFollowing(bool On);

  // What the index reads now: the copy of a stream, the device, or the file (another once one took
  // the followed name; the one before stays open until the next).
  int Handle() const { return Current.load(); }

  FeedNews TakeNews();

  // Stops the feeder and waits for it; nothing happens when none runs.
  void Stop();

 private:
  static void* Main(void* Self);
  static void BuildEnded(void* Self);
  bool Prepare(FeedSource From, bool SkipByteOrderMark, FeedWake PostTo);
  void Announce(bool Now);
  IndexResult BeginFile(bool Again, bool Short);
  void LookAtFile();
  void FeedFile();
  void Tell(uint64_t Bytes, bool Waiting, bool Ended, bool Now);
  void Fail(FeedFailure Failure, int Reason, uint64_t Bytes);
  bool AwaitIndex();
  bool IndexGoesOn(IndexResult Result, uint64_t Bytes);
  void FeedStream();
  void NoteDamage(bool AtRest);
  static void* WriterMain(void* Self);
  bool CopyOut(size_t Count, uint64_t At, int& Reason);
  bool AwaitCopy(int& Reason);
  uint64_t Copied();
  void StopWriter();
  void FeedDevice();

  LineIndex& Index;
  // Fixed while the thread runs.
  FeedSource Source = FeedSource::Stream;
  int Input = -1;
  int Copy = -1;
  bool SkipMark = false;
  bool AsBytes = false;
  FeedWake Told;
  uint8_t* Buffer = nullptr;
  std::string Path;
  int Original = -1;  // the caller's file
  std::atomic<int> Current{-1};
  platform::Thread Thread;
  platform::Wakeup Wake;  // a stop, a build's end, following turned on or off
  std::atomic<bool> StopAsked{false};
  std::atomic<bool> Following{false};
  bool Listening = false;
  // The feeder thread's own (and the destructor's, once it has ended).
  struct ThreadOwn {
    int Retired = -1;         // the file a rotation replaced
    bool ShortReads = false;  // read to where its reads end, not to its size
    int64_t ShortSize = 0;    // the size told when that began
    uint64_t CheckedEnd = 0;  // the indexed end at which the size was last looked at
  };
  ThreadOwn Own;
  platform::ByteReader Reader;  // a stream's, on the feeder's thread
  // A stream that flows fast is written to its copy from one buffer on a thread of its own while
  // the next fills (a decompressed one above all, whose filling is the work): Spare is the buffer
  // being written, and what the writer has written whole is Done.
  uint8_t* Spare = nullptr;
  struct CopyWriter {
    platform::Thread Thread;
    platform::Lock Lock;
    platform::Condition Moved;
    size_t Count = 0;  // of Spare, to be written at At while Busy
    uint64_t At = 0;
    uint64_t Done = 0;
    bool Busy = false;
    bool Quit = false;
    int Reason = 0;  // why the last write failed; 0 when none did
  };
  CopyWriter Writer;
  // Under NewsLock.
  platform::Lock NewsLock;
  FeedNews News;
};

}  // namespace lines

#endif  // QUILBY_LINES_FEEDER_H_
