#include "tests/lister/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lister/state.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/os/console.h"
#include "tests/support/screentext.h"
#include "varray/varray.h"

namespace lister_test {

ScratchDir::ScratchDir() {
  std::string Template = (std::filesystem::temp_directory_path() / "quilby-lister-XXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr) std::abort();
  DirPath = Template;
}

ScratchDir::~ScratchDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(DirPath, Ignored);
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

bool Exists(const std::string& Path) { return access(Path.c_str(), F_OK) == 0; }

std::string NumberedLines(int Count) {
  std::string Text;
  for (int N = 1; N <= Count; ++N) Text += "line " + std::to_string(N) + "\n";
  return Text;
}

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
  const bool Got = Inner.WaitEvent(Event, Timeout_ms);
  if (Got) {
    const uint8_t* Now = graph::FrameBuffer();
    Reads.push_back({Event, std::vector<uint8_t>(Now, Now + static_cast<size_t>(Width_px) * Height_px)});
  }
  return Got;
}

namespace {

testsupport::Screen AsScreen(const std::vector<uint8_t>& Pixels) {
  testsupport::Screen S;
  S.Width = graph::GetMaxX() + 1;
  S.Height = graph::GetMaxY() + 1;
  S.Pixels = Pixels;
  return S;
}

}  // namespace

std::string TextIn(const std::vector<uint8_t>& Pixels, int X_px, int Y_px, int Colour) {
  return testsupport::TextAt(AsScreen(Pixels), X_px, Y_px, Colour);
}

int ColourIn(const std::vector<uint8_t>& Pixels, int Y_px) {
  const int Width = graph::GetMaxX() + 1;
  for (int Y = Y_px; Y < Y_px + 8; ++Y) {
    for (int X = 0; X < Width; ++X) {
      const uint8_t Pixel = Pixels[static_cast<size_t>(Y) * Width + X];
      if (Pixel != 0) return Pixel;
    }
  }
  return 0;
}

std::string ScreenTest::RowText(int Row, int X_px) {
  if (X_px < 0) X_px = Row == 1 ? 0 : 1;
  return TextAt(X_px, 8 * (Row - 1));
}

int ScreenTest::RowColour(int Row) { return ColourIn(Screen(), 8 * (Row - 1)); }

const std::vector<uint8_t>& ScreenTest::ScreenWhenRead(platform::KeyCode Code) {
  for (const RecordingDevice::Read& R : Recorder->Reads) {
    if (R.Event.Kind == platform::DeviceEventKind::Key && R.Event.Key == Code) return R.Screen;
  }
  ADD_FAILURE() << "the key " << Code << " was never read";
  static const std::vector<uint8_t> None;
  return None;
}

const std::vector<uint8_t>& ScreenTest::ScreenAtLastRead() {
  static const std::vector<uint8_t> None;
  if (Recorder->Reads.empty()) {
    ADD_FAILURE() << "nothing was read";
    return None;
  }
  return Recorder->Reads.back().Screen;
}

void ScreenTest::SetUp() {
  lister::ResetState();
  varray::ReportErrors = false;
  varray::HaltOnError = false;
  (void)varray::VArrayResult();
  platform::SetStartupTextRows(25);
  Dir = std::make_unique<ScratchDir>();
  SwapPath = *Dir / "QUILBY.SWP";
  ReopenGraph(graph::Detect, 0);
}

void ScreenTest::ReopenGraph(int16_t Driver, int16_t Mode) {
  graph::CloseGraph();
  Recorder = std::make_unique<RecordingDevice>();
  Dev = &Recorder->Inner;
  graph::UseDevice(Recorder.get());
  for (const graph::DriverImage* Driver :
       {&graph::CgaDriverImage, &graph::EgaVgaDriverImage, &graph::HercDriverImage, &graph::AttDriverImage,
        &graph::Pc3270DriverImage}) {
    ASSERT_GE(graph::RegisterBGIdriver(Driver), 0);
  }
  graph::InitGraph(Driver, Mode, "");
  ASSERT_EQ(graph::GraphResult(), graph::grOk);
  graph::ClearDevice();
  graph::SetColor(graph::White);
  graph::SetBkColor(graph::Black);
  graph::SetFillStyle(graph::SolidFill, graph::Black);
  if (platform::MousePresent()) platform::EnableMouseButtons();
  lister::ViewState.RowsPerScreen = 23;
}

void ScreenTest::TearDown() {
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
  varray::CreateVArray(lister::Lines, lister::MaxLines, 1, lister::LineElementSize, SwapPath, RamBudget);
  ASSERT_EQ(varray::VArrayResult(), 0);
  ASSERT_NE(lister::Lines, nullptr);
}

void ScreenTest::StoreLines(const std::vector<std::string>& Texts) {
  if (lister::Lines == nullptr) CreateLines();
  for (size_t N = 0; N < Texts.size(); ++N) {
    lister::StoredLine Line;
    Line.Length = static_cast<uint8_t>(Texts[N].size());
    Texts[N].copy(reinterpret_cast<char*>(Line.Chars), lister::MaxLineLength);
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
  lister::StoredLine Line;
  varray::GetElement(lister::Lines, N - 1, 0, &Line);
  EXPECT_EQ(varray::VArrayResult(), 0);
  return std::string(reinterpret_cast<const char*>(Line.Chars), Line.Length);
}

std::vector<uint8_t> ScreenTest::Screen() {
  const size_t Size = static_cast<size_t>(graph::GetMaxX() + 1) * (graph::GetMaxY() + 1);
  return std::vector<uint8_t>(graph::FrameBuffer(), graph::FrameBuffer() + Size);
}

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
