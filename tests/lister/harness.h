// Shared set-up for the lister's tests: the memory device with graphics mode on it, a scratch
// directory, the line store created there, files with given bytes, and a child process for the
// program's ends (exit code and standard output).
#ifndef QUILBY_TESTS_LISTER_FIXTURES_HARNESS_H_
#define QUILBY_TESTS_LISTER_FIXTURES_HARNESS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/input/device.h"
#include "platform/input/memorydevice.h"

namespace lister_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& Path() const { return DirPath; }
  std::string operator/(const std::string& Name) const { return DirPath + "/" + Name; }

 private:
  std::string DirPath;
};

void WriteBytes(const std::string& Path, const std::string& Bytes);
std::string ReadBytes(const std::string& Path);
bool Exists(const std::string& Path);

// "line 1\n" ... "line N\n": every line tells its own number.
std::string NumberedLines(int Count);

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

// A memory device that also keeps a copy of the screen each time the program takes an input
// event, so that a test can see what was shown while the program waited (a notice, the help panel).
class RecordingDevice final : public platform::Device {
 public:
  explicit RecordingDevice(bool HasMouse = true) : Inner(HasMouse) {}
  struct Read {
    platform::DeviceEvent Event;
    std::vector<uint8_t> Screen;
  };
  platform::MemoryDevice Inner;  // queue the script here
  std::vector<Read> Reads;

  bool Open(int Width_px, int Height_px) override;
  void Close() override { Inner.Close(); }
  bool HasMouse() const override { return Inner.HasMouse(); }
  void SetTitle(std::string_view Title) override { Inner.SetTitle(Title); }
  void Update(const uint8_t* Pixels, const platform::TextCell* Cells, int FirstRow_px,
              int LastRow_px) override;
  void Present() override { Inner.Present(); }
  bool WaitEvent(platform::DeviceEvent& Event, int Timeout_ms) override;
  void Wake() override { Inner.Wake(); }

 private:
  int Width_px = 0;
  int Height_px = 0;
};

// The text at pixel (X_px, Y_px) of a framebuffer of the current screen's size (see
// testsupport::TextAt), and the colour of the first lit pixel of the 8-pixel row there.
std::string TextIn(const std::vector<uint8_t>& Pixels, int X_px, int Y_px, int Colour = -1);
int ColourIn(const std::vector<uint8_t>& Pixels, int Y_px);

// Graphics mode on a memory device as start-up leaves it (colour 15 on 0), 23 rows per screen, the
// lister's state reset, and a scratch directory. The device can be asked for a given driver and
// mode; the default is what detection gives (640 x 480).
class ScreenTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Closes the graphics mode of SetUp and opens it again with Driver and Mode.
  void ReopenGraph(int16_t Driver, int16_t Mode);

  // Creates the lister's array in the scratch directory with RamBudget (the default keeps every
  // page in RAM).
  void CreateLines(int32_t RamBudget = 16 * 1024 * 1024);
  // Puts Texts into the store as lines 1.. and sets LineCount and LastTopLine as loading would.
  void StoreLines(const std::vector<std::string>& Texts);
  void StoreNumberedLines(int Count);  // "line 1" ... "line Count"
  // Line N (1-based) as the store holds it.
  std::string StoredText(uint16_t N);

  // The text drawn in screen row Row (1-based, at pixel row 8 * (Row - 1)) from pixel column X_px,
  // read back through the font; trailing blanks dropped.
  std::string RowText(int Row, int X_px = -1);
  // The colour of the text in that row (0 when the row is blank).
  int RowColour(int Row);
  std::string TextAt(int X_px, int Y_px) { return TextIn(Screen(), X_px, Y_px); }
  // The screen as it was when the program took the key Code, or when it took its last event.
  const std::vector<uint8_t>& ScreenWhenRead(platform::KeyCode Code);
  const std::vector<uint8_t>& ScreenAtLastRead();
  // Paints a pixel that only a redraw (which clears the screen first) removes, and tells whether
  // it is gone.
  void PaintSentinel();
  bool Redrawn();
  // The whole framebuffer, for comparisons before and after.
  std::vector<uint8_t> Screen();
  bool ScreenBlank();

  std::unique_ptr<RecordingDevice> Recorder;
  platform::MemoryDevice* Dev = nullptr;  // Recorder's script
  std::unique_ptr<ScratchDir> Dir;
  std::string SwapPath;
};

}  // namespace lister_test

#endif  // QUILBY_TESTS_LISTER_FIXTURES_HARNESS_H_
