#include "tests/lister/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lister/loader.h"
#include "lister/state.h"
#include "platform/display/display.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/input/inputlink.h"
#include "platform/os/console.h"
#include "tests/support/screentext.h"
#include "varray/varray.h"

namespace lister_test {

ChildOutcome RunChild(const std::function<void()>& Body) {
  char Template[] = "/tmp/quilby-child-XXXXXX";
  char ErrTemplate[] = "/tmp/quilby-child-XXXXXX";
  const int OutFd = mkstemp(Template);
  const int ErrFd = mkstemp(ErrTemplate);
  if (OutFd < 0 || ErrFd < 0) std::abort();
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
    _exit(99);
  }
  close(OutFd);
  close(ErrFd);
  ChildOutcome Outcome;
  int Status = 0;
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
  rlimit Limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
  setrlimit(RLIMIT_FSIZE, &Limit);
}

bool RecordingDevice::Open(int Width, int Height) {
  Width_px = Width;
  Height_px = Height;
  return Inner.Open(Width, Height);
}

void RecordingDevice::Update(const uint8_t* NewPixels, const platform::TextCell* Cells, int FirstRow_px,
                             int LastRow_px) {
  Inner.Update(NewPixels, Cells, FirstRow_px, LastRow_px);
}

bool RecordingDevice::WaitEvent(platform::DeviceEvent& Event, int Timeout_ms) {
  constexpr int Pause_ms = 2;
  const bool Hold = HoldWhile && HoldWhile();
  // The work held for may end a moment before its thread wakes the program (a search marks itself
  // over, then wakes): one more pause lets the wake land first, so that a wait it should end does
  // not find the script's end instead and take the user's leaving for a key.
  if (Hold || Held) {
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
  const int Corner = Px + platform::Cell_px / 2;
  return Corner >= 0 ? Corner / platform::Cell_px : -((-Corner + platform::Cell_px - 1) / platform::Cell_px);
}

bool Blank(const platform::TextCell& Cell) {
  return Cell.Char == ' ' || Cell.Char == 0x00 || Cell.Char == 0xFF;
}

}  // namespace

std::string TextIn(const CellPicture& Picture, int X_px, int Y_px, int Colour) {
  const int Columns = Picture.Columns;
  const int Rows = Columns > 0 ? static_cast<int>(Picture.Cells.size()) / Columns : 0;
  const int Col = CellOf(X_px), Row = CellOf(Y_px);
  std::string Text;
  if (Col < 0 || Row < 0 || Col >= Columns || Row >= Rows) return Text;
  for (int C = Col; C < Columns; ++C) {
    const platform::TextCell& Cell = Picture.Cells[static_cast<size_t>(Row) * Columns + C];
    if (Blank(Cell)) {
      Text += ' ';
      continue;
    }
    if (Colour < 0) Colour = Cell.Fore;
    if (Cell.Fore != Colour) break;
    Text += static_cast<char>(Cell.Char);
  }
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

std::string ScreenTest::RowText(int Row) { return TextAt(0, 8 * (Row - 1)); }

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

const RecordingDevice::Read* ScreenTest::ReadOf(platform::KeyCode Code) {
  for (const RecordingDevice::Read& R : Recorder->Reads) {
    if (R.Event.Kind == platform::DeviceEventKind::Key && R.Event.Key == Code) return &R;
  }
  ADD_FAILURE() << "the key " << Code << " was never read";
  return nullptr;
}

const std::vector<uint8_t>& ScreenTest::ScreenWhenRead(platform::KeyCode Code) {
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
  lister::ForgetLoad();
  lister::ResetState();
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
int SizedWidth_px = 0, SizedHeight_px = 0;

platform::Device* OpenAtSize(int& Width_px, int& Height_px) {
  if (!SizedDevice->Open(SizedWidth_px, SizedHeight_px)) return nullptr;
  Width_px = SizedWidth_px;
  Height_px = SizedHeight_px;
  return SizedDevice;
}

}  // namespace

void ScreenTest::ReopenGraph(int16_t Driver, int16_t Mode) { OpenGraph(Driver, Mode, 0, 0); }

void ScreenTest::ReopenGraphAtSize(int Width_px, int Height_px) {
  OpenGraph(graph::Detect, 0, Width_px, Height_px);
}

void ScreenTest::OpenGraph(int16_t Driver, int16_t Mode, int Width_px, int Height_px) {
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
  lister::ViewState.RowsPerScreen = Width_px == 0 ? 23 : static_cast<uint16_t>(Height_px / 8 - 2);
}

void ScreenTest::TearDown() {
  lister::ForgetLoad();  // the loader must be gone before its store
  if (lister::Lines != nullptr) varray::DisposeVArray(lister::Lines, true);
  (void)varray::VArrayResult();
  graph::CloseGraph();
  graph::UseDevice(nullptr);
  Dev = nullptr;
  Recorder.reset();
  Dir.reset();
  lister::ResetState();
}

void ScreenTest::CreateLines(int32_t RamBudget) {
  varray::CreateVArray(lister::Lines, lines::MaxLines, 1, lines::LineElementSize, SwapPath, RamBudget);
  ASSERT_EQ(varray::VArrayResult(), 0);
  ASSERT_NE(lister::Lines, nullptr);
}

void ScreenTest::StoreLines(const std::vector<std::string>& Texts) {
  if (lister::Lines == nullptr) CreateLines();
  for (size_t N = 0; N < Texts.size(); ++N) {
    lines::StoredLine Line;
    Line.Length = static_cast<uint8_t>(Texts[N].size());
    Texts[N].copy(reinterpret_cast<char*>(Line.Chars), lines::MaxLineLength);
    varray::PutElement(lister::Lines, static_cast<uint16_t>(N), 0, &Line);
    ASSERT_EQ(varray::VArrayResult(), 0);
  }
  lister::View& V = lister::ViewState;
  V.LineCount = static_cast<uint16_t>(Texts.size());
  V.LastTopLine = V.LineCount < V.RowsPerScreen ? V.LineCount : V.LineCount - V.RowsPerScreen + 1;
  V.TopLine = 1;
  V.FirstColumn = 1;
}

void ScreenTest::StoreNumberedLines(int Count) {
  std::vector<std::string> Texts;
  for (int N = 1; N <= Count; ++N) Texts.push_back("line " + std::to_string(N));
  StoreLines(Texts);
}

std::string ScreenTest::StoredText(uint16_t N) {
  lines::StoredLine Line;
  varray::GetElement(lister::Lines, N - 1, 0, &Line);
  EXPECT_EQ(varray::VArrayResult(), 0);
  return std::string(reinterpret_cast<const char*>(Line.Chars), Line.Length);
}

std::vector<uint8_t> ScreenTest::Screen() {
  const size_t Size = static_cast<size_t>(graph::GetMaxX() + 1) * (graph::GetMaxY() + 1);
  return std::vector<uint8_t>(graph::FrameBuffer(), graph::FrameBuffer() + Size);
}

CellPicture ScreenTest::Cells() { return {Dev->Columns(), Dev->Cells()}; }

void ScreenTest::PaintSentinel() {
  graph::SetFillStyle(graph::SolidFill, graph::Magenta);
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
