// The loader: reads the shown file into the line store, one text line per element, on a thread of
// its own (or, when no thread can be had, all at once on the caller's), while the program's thread
// goes on with the lines stored so far (lines/storesource.h).
//
// Line rules are those of platform/os/textfile.h (a CR, a CR LF or a LF alone ends a line; Ctrl-Z
// ends the file). Each line's bytes then become characters by the rule of the load's encoding, with
// tabs expanded to stops every 8 characters and the line cut to 128 characters (lines/linetext.h).
// Read as UTF-8, a byte order mark at the very start of the file is dropped. At most MaxLines lines
// are stored; once that many are in, the store is full for good, and the news says whether the
// input had more.
//
// A compressed input is read as its text (platform/os/textfile.h). A damaged stream ends the text
// where the damage lies and the news says so; what came before it stays, and nothing fails. While a
// compressed file is followed, an unfinished member or frame at its end waits for the rest.
//
// Each line's element is the loader's line buffer as the line leaves it: the length, the
// characters and, behind them, the characters of the longer lines before it (zeros beyond the
// longest). A line whose end has not come yet (a writer that stopped half-way) is stored as far as
// it goes, and stored again when more of it comes; its element is then exactly what it would have
// been had the line come whole. The physical end of a regular file never ends its last line: that
// line stays in part, shown as if whole (a UTF-8 sequence cut short as its own bytes) while the file
// is not followed, and goes on when more comes. A pipe's end, a Ctrl-Z or a failed read end the
// input for good.
//
// The store is used by one thread at a time: the loader holds its lock for each batch, the
// program's thread for each of its reads (ProgramHold), and the program's thread has it before the
// loader's next batch whenever it asks.
#ifndef QUILBY_LINES_LOADER_H_
#define QUILBY_LINES_LOADER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lines/linetext.h"
#include "lines/source.h"
#include "platform/os/thread.h"
#include "platform/os/wakeup.h"
#include "varray/varray.h"

namespace lines {

struct LoadSettings {
  std::string Path;                // opened exactly as given, unless FromStandardInput
  bool FromStandardInput = false;  // standard input carries the text
  TextEncoding Encoding = TextEncoding::Utf8;
  bool Colours = false;         // the colour codes of the text are read (lines/colourcodes.h)
  bool AsBytes = false;         // a compressed input is read as its bytes, not decompressed
  uint16_t RowsPerScreen = 23;  // the first screen's lines go in a batch of their own
  varray::VArray* Store = nullptr;
  PostNews Post = nullptr;  // called from the loader's thread when there is news; may be null
};

class Loader {
 public:
  explicit Loader(const LoadSettings& Settings);
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // REQUIRES: the store is created and empty. Opens the input; false with Failure OpenFile when it
  // cannot be opened, ReadFile when its size cannot be had.
  bool Open(Fault& Failure);

  // Starts the loader's thread on the open input. False, with nothing started, when no wakeup or
  // no thread can be had.
  bool StartThread();

  // The whole load on the calling thread, instead of StartThread: reads to the input's end (a
  // regular file is not followed), the line limit or a failure, then closes the input. False as
  // soon as a stop request is made (platform::StopRequested) or GiveWay (when given) returns true;
  // what is stored by then stays.
  bool LoadHere(bool (*GiveWay)());

  // The news as it stands.
  SourceNews Look();

  // Whether the input is read decompressed: its text is not the file's bytes. Known from the open
  // on for a file on disk, once its first bytes are read for a stream.
  bool Decompressing() const { return Decompressed.load(); }

  // Whether the loader reads on at the input's end as it grows (a regular file is looked at every
  // 100 ms and read again from its start when it gets shorter or another file takes its name). An
  // input that has ended, or a full store, is not followed.
  void SetFollowing(bool On);

  // Ends the loader's thread, waits for it and closes the input. Idempotent.
  void Stop();

  // The store as the program's thread holds it, for one read or a run of them. The loader gives
  // way to it between batches: a lock alone would let the loader, which takes it again the moment
  // it lets it go, keep a redraw waiting until the whole file is in.
  class ProgramHold {
   public:
    explicit ProgramHold(Loader& L);
    ~ProgramHold();
    ProgramHold(const ProgramHold&) = delete;
    ProgramHold& operator=(const ProgramHold&) = delete;

   private:
    Loader& Owner;
    platform::Held Guard;
  };

 private:
  struct Reading;  // the loading thread's own: the input, its line buffer, what it knows of both
  enum class Step : uint8_t;

  static void* ThreadMain(void* Self);
  void Run();
  Step LoadBatch();
  Step AtLimit();
  Step AtDataEnd(bool LineStarted);
  void PutInPart(uint8_t* Element, const uint8_t* Text, size_t Length, bool AsWhole);
  void Publish(bool InPart);
  Step Fail(Fault Why);
  void NoteDamage(bool AtRest);
  bool FollowAsWanted();
  void LookForReplacement();
  void Restart();
  void WakeProgramThread(bool Urgent);
  void CloseInput();
  platform::Lock& StoreAfterProgram();

  const LoadSettings Settings;
  const std::unique_ptr<Reading> Own;

  // The store and the news, behind the one lock.
  platform::Lock StoreLock;
  SourceNews News;

  // Between the threads.
  std::atomic<bool> QuitWanted{false};
  std::atomic<bool> FollowWanted{false};
  std::atomic<bool> FollowTold{false};  // SetFollowing put Following in the news itself
  std::atomic<int> ProgramWaiting{0};   // the program's thread's wish for the store
  std::atomic<bool> Decompressed{false};
  platform::Lock HandOverLock;
  platform::Condition HandedOver;  // ProgramWaiting fell to 0

  // The program's thread's: the loader's thread and the wakeup it waits on besides the input.
  platform::Thread LoaderThread;
  platform::Wakeup LoaderWake;
  long StartedIn = 0;         // the process that started the thread: a forked child has none of it
  bool RegularInput = false;  // set before the thread starts: the input is a file on disk
};

}  // namespace lines

#endif  // QUILBY_LINES_LOADER_H_
