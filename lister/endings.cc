#include "lister/endings.h"

#include <string>
#include <vector>

#include "lister/endkeys.h"
#include "lister/loader.h"
#include "lister/state.h"
#include "lister/wholefile.h"
#include "platform/charset/cp437.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/os/childprocess.h"
#include "platform/os/console.h"
#include "platform/os/file.h"
#include "platform/os/process.h"
#include "varray/varray.h"

namespace lister {

using namespace lines;
namespace {

const std::string PrintCommand = "lp";
std::vector<std::string> PrintArgs;

// The store's swap file record, copied once the file is made: a signal handler erases the file
// through it without reaching into the store, whose state a crash may have spoilt. It names the
// file only while its name is still this file's (platform::DeleteFile).
platform::File SwapFileCopy;

void EraseSwapFile() { (void)platform::DeleteFile(SwapFileCopy); }

}  // namespace

void EraseSwapFileAtEveryEnd() {
  SwapFileCopy = Lines->SwapFile;
  (void)platform::AddExitWork(EraseSwapFile, true);
  platform::CatchFatalSignals();
}

void FatalError(std::string_view Message) {
  StopLoader();
  StopWholeFile();
  // The swap file stays for the user to look at.
  platform::RemoveExitWork(EraseSwapFile);
  graph::RestoreCrtMode();
  graph::CloseGraph();
  platform::WriteErrorLine(Message);
  platform::Exit(1);
}

void DriverFailure(std::string_view Name) {
  // The code is taken before leaving graphics mode so that nothing done there can replace it.
  std::string Message = graph::GraphErrorMsg(graph::GraphResult());
  graph::RestoreCrtMode();
  std::string Line(Name);
  Line += ": ";
  Line += Message;
  platform::WriteErrorLine(Line);
  platform::Exit(1);
}

void Shutdown() {
  StopLoader();
  StopWholeFile();
  // The store erases its own file, and one it could not close stays.
  platform::RemoveExitWork(EraseSwapFile);
  if (Lines != nullptr) varray::DisposeVArray(Lines, true);
  // A swap file that could not be closed or erased is not the user's concern at this point.
  (void)varray::VArrayResult();
  graph::RestoreCrtMode();
  platform::Exit(0);
}

void ShowUsage() {
  graph::RestoreCrtMode();
  platform::WriteLine(UsageLine);
  platform::Exit(0);
}

void PreparePrint(const std::string& Path) {
  // "--" keeps a file name that starts with "-" from being read as an option of lp.
  PrintArgs = {"--", Path};
}

namespace {

// The stored lines as lp reads them from standard input: each character as the PC character it
// shows in UTF-8, then a line feed. One line at a time, in a buffer of its own.
struct PrintFeed {
  uint16_t Next = 0;  // index of the next stored line
  uint8_t Text[3 * MaxLineLength + 1];
};
PrintFeed Feed;

size_t PutUtf8(char32_t Code, uint8_t* Out) {
  if (Code < 0x80) {
    Out[0] = static_cast<uint8_t>(Code);
    return 1;
  }
  if (Code < 0x800) {
    Out[0] = static_cast<uint8_t>(0xC0 | (Code >> 6));
    Out[1] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
    return 2;
  }
  Out[0] = static_cast<uint8_t>(0xE0 | (Code >> 12));
  Out[1] = static_cast<uint8_t>(0x80 | ((Code >> 6) & 0x3F));
  Out[2] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
  return 3;
}

const uint8_t* NextPrintedLine(void* Context, size_t& Count) {
  PrintFeed& F = *static_cast<PrintFeed*>(Context);
  if (F.Next >= ViewState.LineCount) return nullptr;
  bool Read;
  {
    StoreHeld Guard;
    varray::GetElement(Lines, F.Next, 0, &LineBuffer);
    Read = varray::VArrayResult() == 0;
  }
  if (!Read) FatalError(MsgReadSwap);
  ++F.Next;
  Count = 0;
  for (int I = 0; I < LineBuffer.Length; ++I) {
    Count += PutUtf8(platform::Cp437ToUnicode(LineBuffer.Chars[I]), F.Text + Count);
  }
  F.Text[Count++] = '\n';
  return F.Text;
}

// The whole file's input (--all) as lp reads it from standard input: its bytes as they came, a
// block at a time.
struct BytesFeed {
  uint64_t At = 0;
  uint8_t Block[4096];
};
BytesFeed WholeFeed;

const uint8_t* NextPrintedBlock(void* Context, size_t& Count) {
  BytesFeed& F = *static_cast<BytesFeed*>(Context);
  Count = WholeFileBytes(F.At, F.Block, sizeof F.Block);
  F.At += Count;
  return Count > 0 ? F.Block : nullptr;
}

// Set when the print's wait saw a code that ends the command loop.
bool PrintGaveWay = false;

// Asked all through the print's wait: whoever presses Esc meanwhile wants out now, not once lp is
// done.
bool PrintGivesWay() {
  PrintGaveWay = platform::CodeQueued(EndsLoop);
  return PrintGaveWay;
}

}  // namespace

void PrintFile() {
  PrintGaveWay = false;
  if (WholeFile && (platform::StandardInputIsText() || WholeFileIsCopy())) {
    // Standard input, or a stream read once: lp prints its copy.
    WholeFeed.At = 0;
    const platform::ChildInput Input{NextPrintedBlock, &WholeFeed};
    (void)platform::RunProgram(PrintCommand, {}, &Input, PrintGivesWay);
  } else if (platform::StandardInputIsText()) {
    // No file to name: lp prints what it reads.
    Feed.Next = 0;
    const platform::ChildInput Input{NextPrintedLine, &Feed};
    (void)platform::RunProgram(PrintCommand, {}, &Input, PrintGivesWay);
  } else {
    // The arguments were made at start-up: a print, long after it, must not allocate.
    if (PrintArgs.empty()) return;
    (void)platform::RunProgram(PrintCommand, PrintArgs, nullptr, PrintGivesWay);
  }
  // lp finishes on its own.
  if (PrintGaveWay) Shutdown();
}

}  // namespace lister
