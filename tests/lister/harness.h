// Shared set-up for the lister's tests: the memory device with graphics mode on it, a scratch
// directory, the line store created there, a source of lines over a file, a FIFO or standard
// input with a Lister over it, files with given bytes, and a child process for the program's ends
// (exit code and standard output).
#ifndef QUILBY_TESTS_LISTER_HARNESS_H_
#define QUILBY_TESTS_LISTER_HARNESS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lines/linetext.h"
#include "lines/source.h"
#include "lister/state.h"
#include "platform/input/device.h"
#include "platform/memorydevice/memorydevice.h"
#include "tests/support/scratch.h"
#include "varray/varray.h"

namespace lister_test {

using testsupport::Exists;
using testsupport::LinesFromTo;
using testsupport::NumberedLines;
using testsupport::ReadBytes;
using testsupport::ScratchDir;
using testsupport::WriteBytes;

// What a child did: its exit code (-1 when it did not end by exit) and its standard output.
struct ChildOutcome {
  int ExitCode = -1;
  std::string Output;  // standard output
  std::string Errors;  // standard error
};

// Runs Body in a forked child with its standard output and error captured; a Body that returns ends the child
// with code 99, so a test sees when an end that should have exited did not.
ChildOutcome RunChild(const std::function<void()>& Body);

// Sets RLIMIT_FSIZE to Bytes with SIGXFSZ ignored, so that a write beyond it fails instead of
// killing the process. For use inside RunChild.
void LimitFileSize(int64_t Bytes);

// The text plane at one moment, as the memory device keeps it: Columns cells a row, row by row.
struct CellPicture {
  int Columns = 0;
  std::vector<platform::TextCell> Cells;
};

// The text of the cells from the one where a character drawn at pixel (X_px, Y_px) lands (the
// cell whose corner lies nearest, as the text plane places it) to the right: the characters in
// Colour and the blanks among them, up to the first character of another colour or the row's end,
// trailing blanks dropped. With Colour -1 the colour is that of the first character. Leading blanks
// are kept, so that a row drawn there reads exactly as drawn.
std::string TextIn(const CellPicture& Picture, int X_px, int Y_px, int Colour = -1);

// A memory device that also keeps a copy of the screen, its pixels and its cells, each time the
// program takes an input event, so that a test can see what was shown while the program waited
// (a notice, the help panel).
class RecordingDevice final : public platform::Device {
 public:
  explicit RecordingDevice(bool HasMouse = true) : Inner(HasMouse) {}
  struct Read {
    platform::DeviceEvent Event;
    std::vector<uint8_t> Screen;
    CellPicture Cells;
  };
  platform::MemoryDevice Inner;  // queue the script here
  // While set and true, the device has no event for the program, as a user who has not typed yet:
  // each wait gives nothing after a short pause. For a program that waits on other work meanwhile.
  std::function<bool()> HoldWhile;
  std::vector<Read> Reads;
  std::vector<CellPicture> Presented;  // the cells at every Present: what showed before each wait

  bool Open(int Width_px, int Height_px) override;
  void Close() override { Inner.Close(); }
  bool HasMouse() const override { return Inner.HasMouse(); }
  void SetTitle(std::string_view Title) override { Inner.SetTitle(Title); }
  void Update(const uint8_t* Pixels, const platform::TextCell* Cells, int FirstRow_px,
              int LastRow_px) override;
  void Present() override {
    Inner.Present();
    Presented.push_back({Inner.Columns(), Inner.Cells()});
  }
  bool WaitEvent(platform::DeviceEvent& Event, int Timeout_ms) override;
  void Wake() override { Inner.Wake(); }
  bool WantedSize(int& Width, int& Height) override { return Inner.WantedSize(Width, Height); }
  bool Resize(int Width, int Height) override {
    Width_px = Width;
    Height_px = Height;
    return Inner.Resize(Width, Height);
  }

 private:
  int Width_px = 0;
  int Height_px = 0;
  bool Held = false;  // the last wait was held
};

// Graphics mode on a memory device as start-up leaves it (colour 15 on 0), 23 rows per screen, and a
// scratch directory. The device can be asked for a given driver and mode; the default is what
// detection gives (640 x 480). A test starts a source of lines (the store's or the index's) and
// gets a fresh Lister L over it; starting another stops the first and makes a new Lister.
class ScreenTest : public testing::Test {
 protected:
  enum class SourceKind { Store, Index };

  void SetUp() override;
  void TearDown() override;

  // Closes the graphics mode of SetUp and opens it again with Driver and Mode.
  void ReopenGraph(int16_t Driver, int16_t Mode);
  // The same on a screen of Width_px x Height_px, whatever the mode says, as a terminal's screen
  // takes the terminal's size.
  void ReopenGraphAtSize(int Width_px, int Height_px);

  void OpenGraph(int16_t Driver, int16_t Mode, int Width_px, int Height_px);

  // Creates the line store in the scratch directory with RamBudget (the default keeps every page in
  // RAM), empty; a store there was is disposed of with its source. Starting the store's source
  // without one creates it with the default.
  void CreateLines(int32_t RamBudget = 16 * 1024 * 1024);
  // Writes Texts as the lines of a file with CR LF ends, one byte a character; its path.
  std::string LinesFile(const std::vector<std::string>& Texts);
  // Puts Texts into a fresh store as lines 1.. through the store's source (CP437, so that each
  // byte stays its own character) and waits until the source is done and the view has caught up.
  void StoreLines(const std::vector<std::string>& Texts);
  void StoreNumberedLines(int Count);  // "line 1" ... "line Count"
  // Line N (1-based) as the store holds it.
  std::string StoredText(uint32_t N);
  // Line N (1-based) from column 1 as the source gives it.
  std::string SourceText(uint32_t N);
  // Lines 1..LineCount as the source gives them.
  std::vector<std::string> SourceLines();

  // Starts Kind's source on Path (on standard input when FromStandardInput) and makes L over it.
  // False when the source could not be started: StartFailure (and for the index StartReason)
  // says why.
  bool StartSource(SourceKind Kind, const std::string& Path, bool FromStandardInput = false,
                   lines::TextEncoding Encoding = lines::TextEncoding::Utf8);
  bool StartStore(const std::string& Path, lines::TextEncoding Encoding = lines::TextEncoding::Utf8) {
    return StartSource(SourceKind::Store, Path, false, Encoding);
  }
  bool StartIndex(const std::string& Path, lines::TextEncoding Encoding = lines::TextEncoding::Utf8) {
    return StartSource(SourceKind::Index, Path, false, Encoding);
  }
  // Starts Kind's source on standard input read from the file at Path, from its byte At on.
  bool StartOnStandardInput(SourceKind Kind, const std::string& Path, int64_t At = 0,
                            lines::TextEncoding Encoding = lines::TextEncoding::Utf8);
  // Starts Kind's source on a new FIFO in the scratch directory whose writer is the test (Writer).
  void StartOnFifo(SourceKind Kind);
  void Send(const std::string& Bytes);
  void EndInput();  // closes the FIFO's writer
  // Stops the source and forgets it and L.
  void StopSource();
  // RunChild with the source's threads ended first: a forked child has none of its parent's
  // threads, and its end (the leak check's, for one) must find none it cannot account for. The
  // source stays for L to ask.
  ChildOutcome RunChild(const std::function<void()>& Body);

  // Calls CatchUp(L), as the command loop does between keys, until Done holds or Limit_ms pass.
  bool Until(const std::function<bool()>& Done, int Limit_ms = 10000);
  bool UntilLines(uint32_t Count);
  bool UntilDone();  // until the source is done and the view has taken that
  // One turn of the command loop: the keys go to the script, the first is read and run.
  void Press(std::initializer_list<platform::KeyCode> Keys);
  // The last text for find.
  void SetFindText(const std::string& Text);

  // The text drawn in screen row Row (1-based: the cells of pixel rows 8 * (Row - 1) on), from its
  // first cell, as TextIn reads it.
  std::string RowText(int Row);
  // The colour of the first character in that row (0 when the row holds none).
  int RowColour(int Row);
  std::string TextAt(int X_px, int Y_px) { return TextIn(Cells(), X_px, Y_px); }
  // The text drawn at pixel (X_px, Y_px) read back from the pixels through the font (see
  // testsupport::TextAt), for a test of where to the pixel a row is drawn.
  std::string PixelTextAt(int X_px, int Y_px);
  // The screen's pixels and its cells as they were when the program took the key Code.
  const std::vector<uint8_t>& ScreenWhenRead(platform::KeyCode Code);
  const CellPicture& CellsWhenRead(platform::KeyCode Code);
  const RecordingDevice::Read* ReadOf(platform::KeyCode Code);  // null, with a failure, when never read
  // Paints a pixel that only a redraw (which clears the screen first) removes, and tells whether
  // it is gone.
  void PaintSentinel();
  bool Redrawn();
  // The whole framebuffer, for comparisons before and after, and the text plane.
  std::vector<uint8_t> Screen();
  CellPicture Cells();
  bool ScreenBlank();

  bool ReadColours = false;  // the sources started read the text's colour codes (-R)
  std::unique_ptr<RecordingDevice> Recorder;
  platform::MemoryDevice* Dev = nullptr;  // Recorder's script
  std::unique_ptr<ScratchDir> Dir;
  std::string SwapPath;
  uint16_t Rows = 23;  // the rows per screen a Lister is made with, as start-up takes them
  varray::VArray* Store = nullptr;
  int32_t StoreBudget = 16 * 1024 * 1024;
  bool StoreUsed = false;  // a source has filled the store: the next one needs it made anew
  std::unique_ptr<lines::LineSource> Source;
  std::unique_ptr<lister::Lister> L;
  lines::Fault StartFailure = lines::Fault::None;
  std::string StartReason;
  bool EndAsked = false;
  std::string FifoPath;
  int Writer = -1;  // the FIFO's writing end, -1 when closed
  int Fifos = 0;
  int LinesFiles = 0;
};

}  // namespace lister_test

#endif  // QUILBY_TESTS_LISTER_HARNESS_H_
