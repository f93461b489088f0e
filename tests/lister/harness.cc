/*
 * Runs the lister inside the test process, with a scripted memory device for screen and keyboard,
 * and forks a child where the program's own end is under test. A test starts a source on a file, a
 * FIFO or standard input, which also makes the Lister over it; keys then go through the device's
 * script and the result is read back as cells, pixels or line texts. Source threads work beside
 * the test, so waits call the lister's catch-up between looks. What is torn down goes in order of
 * use: source threads, Lister, source, store, graphics, device.
 */
#include "tests/lister/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lines/indexsource.h"
#include "lines/storedline.h"
#include "lines/storesource.h"
#include "lister/commands.h"
#include "lister/events.h"
#include "lister/state.h"
#include "platform/display/display.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/input/inputlink.h"
#include "platform/os/console.h"
#include "tests/support/screentext.h"
#include "tests/support/wait.h"
#include "varray/varray.h"

namespace lister_test {

ChildOutcome RunChild(const std::function<void()>& Body) {
  char Template[] = "/tmp/quilby-child-XXXXXX";
  char ErrTemplate[] = "/tmp/quilby-child-XXXXXX";
  const int OutFd = mkstemp(Template);
  const int ErrFd = mkstemp(ErrTemplate);
  if (OutFd < 0 || ErrFd < 0) std::abort();
  // The child gets a copy of the stdio buffers. Text still waiting in them would be flushed by the
  // child into the captured output as if Body had printed it.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t Pid = fork();
  if (Pid == 0) {
    dup2(OutFd, STDOUT_FILENO);
    dup2(ErrFd, STDERR_FILENO);
    close(OutFd);
    close(ErrFd);
    Body();
    std::fflush(stdout);
    // _exit runs no exit handlers or static destructors, so the test program's own clean-up is not
    // done a second time in the child. It does not flush stdio either, hence the fflush before it.
    _exit(99);
  }
  close(OutFd);
  close(ErrFd);
  ChildOutcome Outcome;
  int Status = 0;
  // A signal may interrupt waitpid, which then gives -1; the wait is simply taken up again.
  while (waitpid(Pid, &Status, 0) < 0) {
  }
  if (WIFEXITED(Status)) Outcome.ExitCode = WEXITSTATUS(Status);
  Outcome.Output = ReadBytes(Template);
  Outcome.Errors = ReadBytes(ErrTemplate);
  unlink(Template);
  unlink(ErrTemplate);
  return Outcome;
}

void LimitFileSize(int64_t Bytes) {
  signal(SIGXFSZ, SIG_IGN);
  // The hard limit falls with the soft one, and an ordinary process cannot raise it again, so the
  // setting lasts as long as the process does.
  rlimit Limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
  setrlimit(RLIMIT_FSIZE, &Limit);
}

// The size is kept because WaitEvent needs it to know how many framebuffer bytes to copy.
bool RecordingDevice::Open(int Width, int Height) {
  Width_px = Width;
  Height_px = Height;
  return Inner.Open(Width, Height);
}

void RecordingDevice::Update(const uint8_t* NewPixels, const platform::TextCell* Cells, int FirstRow_px,
                             int LastRow_px) {
  Inner.Update(NewPixels, Cells, FirstRow_px, LastRow_px);
}

// Asks the script for an event unless held. With HoldWhile true on one wait and false from the
// next on, the first pauses and sets Held, the second pauses and clears it, and the third reaches
// Inner.
bool RecordingDevice::WaitEvent(platform::DeviceEvent& Event, int Timeout_ms) {
  constexpr int Pause_ms = 2;
  const bool Hold = HoldWhile && HoldWhile();
  // The work held for may end a moment before its thread wakes the program (a search marks itself
  // over, then wakes): one more pause lets the wake land first, so that a wait it should end does
  // not find the script's end instead and take the user's leaving for a key.
  if (Hold || Held) {
    // A poll returns at once and leaves Held set, so it does not use up the extra pause; a wait
    // that has time to give must still make it.
    if (Timeout_ms == 0) {
      Held = true;
      return false;
    }
    Held = Hold;
    std::this_thread::sleep_for(std::chrono::milliseconds(Pause_ms));
    return false;
  }
  const bool Got = Inner.WaitEvent(Event, Timeout_ms);
  if (Got) {
    // Copied before the event is handed over, so the record shows the screen as it stood during
    // the wait and nothing the program draws in answer.
    const uint8_t* Now = graph::FrameBuffer();
    Reads.push_back({Event,
                     std::vector<uint8_t>(Now, Now + static_cast<size_t>(Width_px) * Height_px),
                     {Inner.Columns(), Inner.Cells()}});
  }
  return Got;
}

namespace {

// The cell a character drawn at pixel Px lands in, across or down (the text plane's rule).
int CellOf(int Px) {
  // Rounds to the nearest cell. With cells of 8 pixels, Px 3 gives cell 0 and Px 4 cell 1.
  // Division in C++ cuts towards zero, so negative corners are rounded down by hand: Px -5 has
  // corner -1 and gives cell -1, which TextIn then rejects, where plain division would give 0.
  const int Corner = Px + platform::Cell_px / 2;
  return Corner >= 0 ? Corner / platform::Cell_px : -((-Corner + platform::Cell_px - 1) / platform::Cell_px);
}

bool Blank(const platform::TextCell& Cell) {
  return Cell.Char == ' ' || Cell.Char == 0x00 || Cell.Char == 0xFF;
}

}  // namespace

std::string TextIn(const CellPicture& Picture, int X_px, int Y_px, int Colour) {
  const int Columns = Picture.Columns;
  // A picture without columns, such as the empty one CellsWhenRead falls back on, counts as no
  // rows instead of dividing by zero; the range check below then returns an empty text.
  const int Rows = Columns > 0 ? static_cast<int>(Picture.Cells.size()) / Columns : 0;
  const int Col = CellOf(X_px), Row = CellOf(Y_px);
  std::string Text;
  if (Col < 0 || Row < 0 || Col >= Columns || Row >= Rows) return Text;
  for (int C = Col; C < Columns; ++C) {
    const platform::TextCell& Cell = Picture.Cells[static_cast<size_t>(Row) * Columns + C];
    // Blanks are taken before the colour is looked at, so a gap drawn in another colour does not
    // end the text.
    if (Blank(Cell)) {
      Text += ' ';
      continue;
    }
    // Settled once, by the first character that is not blank; from there on Colour is a fixed one
    // and the next line ends the text at a change.
    if (Colour < 0) Colour = Cell.Fore;
    if (Cell.Fore != Colour) break;
    Text += static_cast<char>(Cell.Char);
  }
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

std::string ScreenTest::RowText(int Row) { return TextAt(0, 8 * (Row - 1)); }

// Row counts from 1 and has to lie on the text plane, as the index is not checked here.
int ScreenTest::RowColour(int Row) {
  const CellPicture Now = Cells();
  for (int C = 0; C < Now.Columns; ++C) {
    const platform::TextCell& Cell = Now.Cells[static_cast<size_t>(Row - 1) * Now.Columns + C];
    if (!Blank(Cell)) return Cell.Fore;
  }
  return 0;
}

std::string ScreenTest::PixelTextAt(int X_px, int Y_px) {
  testsupport::Screen S;
  S.Width = graph::GetMaxX() + 1;
  S.Height = graph::GetMaxY() + 1;
  S.Pixels = Screen();
  return testsupport::TextAt(S, X_px, Y_px);
}

// Finds the first read of Code only, even when the key was taken several times. The pointer goes
// into Reads, so it holds only until the device records another event.
const RecordingDevice::Read* ScreenTest::ReadOf(platform::KeyCode Code) {
  for (const RecordingDevice::Read& R : Recorder->Reads) {
    if (R.Event.Kind == platform::DeviceEventKind::Key && R.Event.Key == Code) return &R;
  }
  ADD_FAILURE() << "the key " << Code << " was never read";
  return nullptr;
}

const std::vector<uint8_t>& ScreenTest::ScreenWhenRead(platform::KeyCode Code) {
  // Static, because the function returns a reference and needs something that outlives the call
  // when the key was never read; ReadOf has already failed the test by then.
  static const std::vector<uint8_t> None;
  const RecordingDevice::Read* R = ReadOf(Code);
  return R != nullptr ? R->Screen : None;
}

const CellPicture& ScreenTest::CellsWhenRead(platform::KeyCode Code) {
  static const CellPicture None;
  const RecordingDevice::Read* R = ReadOf(Code);
  return R != nullptr ? R->Cells : None;
}

void ScreenTest::SetUp() {
  // Array errors neither print nor halt here, so that a test can provoke one and check
  // VArrayResult itself.
  varray::ReportErrors = false;
  varray::HaltOnError = false;
  (void)varray::VArrayResult();
  platform::SetStartupTextRows(25);
  Dir = std::make_unique<ScratchDir>();
  SwapPath = *Dir / "QUILBY.SWP";
  ReopenGraph(graph::Detect, 0);
}

namespace {

// The device and size that OpenAtSize opens, as the display layer opens a terminal at its own size.
platform::Device* SizedDevice = nullptr;
// OpenAtSize has no parameter for the fixture's device, so OpenGraph leaves device and size here
// before InitGraph opens the screen.
int SizedWidth_px = 0, SizedHeight_px = 0;

// Overwrites the size passed in with the one that was really opened, so the caller goes on with
// the terminal's size and not the mode's.
platform::Device* OpenAtSize(int& Width_px, int& Height_px) {
  if (!SizedDevice->Open(SizedWidth_px, SizedHeight_px)) return nullptr;
  Width_px = SizedWidth_px;
  Height_px = SizedHeight_px;
  return SizedDevice;
}

}  // namespace

// A width of 0 tells OpenGraph to leave the size to the driver and mode.
void ScreenTest::ReopenGraph(int16_t Driver, int16_t Mode) { OpenGraph(Driver, Mode, 0, 0); }

void ScreenTest::ReopenGraphAtSize(int Width_px, int Height_px) {
  OpenGraph(graph::Detect, 0, Width_px, Height_px);
}

void ScreenTest::OpenGraph(int16_t Driver, int16_t Mode, int Width_px, int Height_px) {
  // Closed while the old Recorder still exists, since the next line destroys the device that the
  // graphics mode was drawing on.
  graph::CloseGraph();
  Recorder = std::make_unique<RecordingDevice>();
  Dev = &Recorder->Inner;
  if (Width_px == 0) {
    graph::UseDevice(Recorder.get());
    platform::JoinDisplay();
  } else {
    graph::UseDevice(nullptr);
    SizedDevice = Recorder.get();
    SizedWidth_px = Width_px;
    SizedHeight_px = Height_px;
    graph::UseDeviceHooks({OpenAtSize, platform::AttachInput, platform::DetachInput});
  }
  for (const graph::DriverImage* Image :
       {&graph::CgaDriverImage, &graph::EgaVgaDriverImage, &graph::HercDriverImage, &graph::AttDriverImage,
        &graph::Pc3270DriverImage}) {
    ASSERT_GE(graph::RegisterBGIdriver(Image), 0);
  }
  graph::InitGraph(Driver, Mode, "");
  ASSERT_EQ(graph::GraphResult(), graph::grOk);
  graph::ClearDevice();
  graph::SetColor(graph::White);
  graph::SetBkColor(graph::Black);
  graph::SetFillStyle(graph::SolidFill, graph::Black);
  if (platform::MousePresent()) platform::EnableMouseButtons();
  // Start-up takes the rows from the console, two fewer than a terminal's screen holds.
  Rows = Width_px == 0 ? 23 : static_cast<uint16_t>(Height_px / 8 - 2);
  // A Lister made before the reopening holds its own count of rows and must be told the new one,
  // for example 58 for a height of 480 pixels. A later one gets Rows from StartSource.
  if (L != nullptr) L->ViewState.RowsPerScreen = Rows;
}

// The source stops before the store it fills is disposed of, and the graphics mode closes before
// its device goes. The scratch directory is last, as the swap file and the FIFOs lie in it.
void ScreenTest::TearDown() {
  StopSource();
  if (Store != nullptr) varray::DisposeVArray(Store, true);
  (void)varray::VArrayResult();
  graph::CloseGraph();
  graph::UseDevice(nullptr);
  Dev = nullptr;
  Recorder.reset();
  Dir.reset();
}

void ScreenTest::StopSource() {
  // Closing the last writer gives a source reading the FIFO its end of input before it is told to
  // stop.
  if (Writer >= 0) EndInput();
  // The source's threads end before the Lister that asks it and the store it fills go.
  if (Source != nullptr) Source->Stop();
  // L was made over *Source, so it goes first.
  L.reset();
  Source.reset();
}

void ScreenTest::CreateLines(int32_t RamBudget) {
  StopSource();
  if (Store != nullptr) varray::DisposeVArray(Store, true);
  (void)varray::VArrayResult();
  // Remembered so that StartSource can make a used store anew with the same budget.
  StoreBudget = RamBudget;
  StoreUsed = false;
  varray::CreateVArray(Store, lines::MaxLines, 1, lines::LineElementSize, SwapPath, RamBudget);
  ASSERT_EQ(varray::VArrayResult(), 0);
  ASSERT_NE(Store, nullptr);
}

ChildOutcome ScreenTest::RunChild(const std::function<void()>& Body) {
  // StopSource stops the same source again later, so Stop has to bear being called twice.
  if (Source != nullptr) Source->Stop();
  return lister_test::RunChild(Body);
}

// Clears the results of an earlier start first. After a failed start both Source and L are null,
// so a test must check the result before it waits or presses keys.
bool ScreenTest::StartSource(SourceKind Kind, const std::string& Path, bool FromStandardInput,
                             lines::TextEncoding Encoding) {
  StopSource();
  StartFailure = lines::Fault::None;
  StartReason.clear();
  EndAsked = false;
  if (Kind == SourceKind::Store) {
    // The store's source needs an empty store: one that was filled before is made anew.
    if (Store == nullptr || StoreUsed) CreateLines(StoreBudget);
    // Set before the start, so even a start that fails has the next one make a new store.
    StoreUsed = true;
    lines::StoreStart Start;
    Start.Path = Path;
    Start.FromStandardInput = FromStandardInput;
    Start.Encoding = Encoding;
    Start.Colours = ReadColours;
    Start.RowsPerScreen = Rows;
    Start.Store = Store;
    Start.Post = platform::WakeInput;
    Source = lines::StartStoreSource(Start, StartFailure, EndAsked);
  } else {
    lines::IndexStart Start;
    Start.Path = Path;
    Start.FromStandardInput = FromStandardInput;
    Start.CopyFolder = Dir->Path();
    Start.Encoding = Encoding;
    Start.Colours = ReadColours;
    Start.RowsPerScreen = Rows;
    Start.Post = platform::WakeInput;
    Source = lines::StartIndexSource(Start, StartFailure, StartReason);
  }
  if (Source == nullptr) return false;
  L = std::make_unique<lister::Lister>(*Source, Rows);
  return true;
}

bool ScreenTest::StartOnStandardInput(SourceKind Kind, const std::string& Path, int64_t At,
                                      lines::TextEncoding Encoding) {
  const int Saved = dup(STDIN_FILENO);
  const int In = open(Path.c_str(), O_RDONLY);
  EXPECT_GE(In, 0) << Path;
  // Descriptors made by dup2 share one file offset, so the position set on In is where standard
  // input begins.
  EXPECT_EQ(lseek(In, At, SEEK_SET), At);
  EXPECT_EQ(dup2(In, STDIN_FILENO), STDIN_FILENO);
  close(In);
  const bool Started = StartSource(Kind, "-", true, Encoding);
  // The test's own standard input is back as soon as the start returns; a source must have its own
  // hold on the file by then and not read descriptor 0 later.
  dup2(Saved, STDIN_FILENO);
  close(Saved);
  return Started;
}

void ScreenTest::StartOnFifo(SourceKind Kind) {
  StopSource();
  FifoPath = *Dir / ("pipe" + std::to_string(++Fifos));
  ASSERT_EQ(mkfifo(FifoPath.c_str(), 0600), 0);
  ASSERT_TRUE(StartSource(Kind, FifoPath));
  // Without O_NONBLOCK this open would hang if no reader were there; with it the open fails and
  // the test reports it. It comes after StartSource, whose StopSource would close a Writer already
  // open.
  Writer = open(FifoPath.c_str(), O_WRONLY | O_NONBLOCK);  // the reader has it open already
  ASSERT_GE(Writer, 0);
  // Back to blocking writes, so that Send waits for the reader to make room instead of coming up
  // short when the pipe is full.
  ASSERT_EQ(fcntl(Writer, F_SETFL, 0), 0);
}

void ScreenTest::Send(const std::string& Bytes) {
  ASSERT_EQ(write(Writer, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
}

void ScreenTest::EndInput() {
  close(Writer);
  // Marks the end as closed, so that StopSource does not close the descriptor number again after
  // something else may have got it.
  Writer = -1;
}

bool ScreenTest::Until(const std::function<bool()>& Done, int Limit_ms) {
  return testsupport::WaitUntil(
      [&] {
        // Catching up comes before each check, so Done judges the view with the latest news taken
        // in.
        lister::CatchUp(*L);
        return Done();
      },
      Limit_ms, 2);
}

bool ScreenTest::UntilLines(uint32_t Count) {
  // Waits for equality: a count that runs past Count between two looks is not matched, so Count
  // should be where the input sent so far ends.
  return Until([&] { return L->ViewState.LineCount == Count; });
}

bool ScreenTest::UntilDone() {
  return Until([&] { return L->Live.Seen.Done; });
}

void ScreenTest::Press(std::initializer_list<platform::KeyCode> Keys) {
  // Keys after the first stay in the script for whatever the command itself reads, such as the
  // answer to a prompt.
  Dev->QueueKeys(Keys);
  ASSERT_TRUE(lister::Dispatch(*L, lister::NextCode(*L)));
  lister::AfterCommand(*L);
}

void ScreenTest::SetFindText(const std::string& Text) {
  // The length is a single byte, so Text may hold at most 255 characters.
  L->SearchText.Length = static_cast<uint8_t>(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) L->SearchText.Chars[I] = static_cast<uint8_t>(Text[I]);
}

std::string ScreenTest::LinesFile(const std::vector<std::string>& Texts) {
  std::string Bytes;
  for (const std::string& Text : Texts) Bytes += Text + "\r\n";
  // Each file gets a new number, so one that an earlier source has read is not overwritten.
  const std::string Path = *Dir / ("lines" + std::to_string(++LinesFiles) + ".txt");
  WriteBytes(Path, Bytes);
  return Path;
}

void ScreenTest::StoreLines(const std::vector<std::string>& Texts) {
  ASSERT_TRUE(StartStore(LinesFile(Texts), lines::TextEncoding::Cp437));
  ASSERT_TRUE(Until([&] { return L->Live.Seen.Done && L->ViewState.LineCount == Texts.size(); }));
}

void ScreenTest::StoreNumberedLines(int Count) {
  std::vector<std::string> Texts;
  for (int N = 1; N <= Count; ++N) Texts.push_back("line " + std::to_string(N));
  StoreLines(Texts);
}

std::string ScreenTest::StoredText(uint32_t N) {
  lines::StoredLine Line;
  varray::GetElement(Store, static_cast<uint16_t>(N - 1), 0, &Line);
  EXPECT_EQ(varray::VArrayResult(), 0);
  return std::string(reinterpret_cast<const char*>(Line.Chars), Line.Length);
}

// Gathers the line in pieces of up to 256 characters. If each piece comes full, 600 characters are
// asked for at columns 1, 257 and 513, the last giving 88.
std::string ScreenTest::SourceText(uint32_t N) {
  std::string Text;
  for (int64_t Column = 1;;) {
    const lines::RowText Row = Source->Characters(N, Column, 256);
    EXPECT_EQ(Row.Failure, lines::Fault::None);
    Text.append(reinterpret_cast<const char*>(Row.Chars), Row.Count);
    // An empty piece ends the loop even if More is set, since Column would not move on and the
    // same request would repeat for ever.
    if (!Row.More || Row.Count == 0) break;
    Column += static_cast<int64_t>(Row.Count);
  }
  return Text;
}

std::vector<std::string> ScreenTest::SourceLines() {
  std::vector<std::string> Texts;
  // Goes by the view's line count, which is only as fresh as the last catch-up, so wait with
  // UntilDone or UntilLines first.
  for (uint32_t N = 1; N <= L->ViewState.LineCount; ++N) Texts.push_back(SourceText(N));
  return Texts;
}

std::vector<uint8_t> ScreenTest::Screen() {
  const size_t Size = static_cast<size_t>(graph::GetMaxX() + 1) * (graph::GetMaxY() + 1);
  return std::vector<uint8_t>(graph::FrameBuffer(), graph::FrameBuffer() + Size);
}

CellPicture ScreenTest::Cells() { return {Dev->Columns(), Dev->Cells()}; }

void ScreenTest::PaintSentinel() {
  graph::SetFillStyle(graph::SolidFill, graph::Magenta);
  // The bar is one pixel, the bottom right corner. Redrawn looks at that same pixel, the
  // framebuffer's last byte: index 307199 at 640 x 480.
  graph::Bar(graph::GetMaxX(), graph::GetMaxY(), graph::GetMaxX(), graph::GetMaxY());
}

bool ScreenTest::Redrawn() {
  const size_t Last = static_cast<size_t>(graph::GetMaxX() + 1) * (graph::GetMaxY() + 1) - 1;
  return graph::FrameBuffer()[Last] != graph::Magenta;
}

bool ScreenTest::ScreenBlank() {
  for (uint8_t Pixel : Screen()) {
    if (Pixel != 0) return false;
  }
  return true;
}

}  // namespace lister_test
