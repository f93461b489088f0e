#include "lister/startup.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "lines/indexsource.h"
#include "lines/storesource.h"
#include "lister/commands.h"
#include "lister/endings.h"
#include "lister/endkeys.h"
#include "lister/events.h"
#include "lister/options.h"
#include "lister/print.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/display/display.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/os/console.h"
#include "platform/os/file.h"
#include "platform/os/filesearch.h"
#include "platform/os/memory.h"
#include "platform/os/process.h"
#include "platform/os/status.h"
#include "varray/report.h"
#include "varray/varray.h"

namespace lister {
namespace {

struct DriverEntry {
  const graph::DriverImage* Image;
  const char* Name;  // reported when registration fails
};

const DriverEntry Drivers[] = {
    {&graph::CgaDriverImage, "CGA"},        {&graph::EgaVgaDriverImage, "EGA/VGA"},
    {&graph::HercDriverImage, "Herc"},      {&graph::AttDriverImage, "AT&T"},
    {&graph::Pc3270DriverImage, "PC 3270"},
};

// FILE "-" is standard input; its title, since it has no path.
constexpr const char* StandardInputArg = "-";
constexpr const char* StandardInputTitle = "standard input";

// The swap file's name, in the current directory or in SWAPDIR's directory part.
constexpr const char* SwapFileBaseName = "QUILBY.SWP";

// Writes the answer to an option on standard output and ends with exit code 0; nothing has been
// opened yet. An answer that could not be written (a full disk, a closed output) was not given:
// exit code 1, with the reason on standard error.
[[noreturn]] void Answer(Request Asked) {
  for (const std::string& Line : AnswerLines(Asked)) {
    if (!platform::WriteLine(Line)) {
      platform::WriteErrorLine(std::string("quilby: cannot write to standard output: ") +
                               platform::SystemErrorText(platform::LastSystemErrorNumber()));
      platform::Exit(1);
    }
  }
  platform::Exit(0);
}

// Exit work once no screen could be had: the display's reason, when the display was asked for one.
void TellWhyNoScreen() {
  const std::string_view Reason = platform::NoDisplayReason();
  if (!Reason.empty()) platform::WriteErrorLine("quilby: " + std::string(Reason));
}

// Start-up allocates (the command line, the paths, the screen's buffers): with no memory left for
// that, the program ends as a store that cannot be had does, not through an exception that nobody
// catches. A second failure on the way out is not caught again.
void OutOfMemory() {
  std::set_new_handler(nullptr);
  FatalError(MsgInsufficientMemory);
}

// Half the free memory, as the store's budget; the store lowers it further itself if the
// free memory as a whole is short.
int32_t MemoryBudget() {
  const int64_t Half = platform::FreeMemory() >> 1;
  constexpr int64_t Largest = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(Half > Largest ? Largest : Half);
}

// Ends the program as a swap file that cannot be made does, with the reason on standard error once
// the screen is back to text. Creating the swap file replaces a regular file of its name, and the
// normal end deletes that name: a name cut short, or one that names the file being listed, would
// destroy a file of the user's, and is refused so before anything is created or deleted.
[[noreturn]] void RefuseSwapFile(const std::string& Reason) {
  graph::RestoreCrtMode();
  platform::WriteErrorLine("quilby: " + Reason);
  FatalError(MsgInsufficientMemory);
}

// A terminal on standard input has no text to give, only keys.
[[noreturn]] void RefuseTerminalInput() {
  graph::RestoreCrtMode();
  platform::WriteErrorLine("quilby: standard input is a terminal; give a file, or pipe the text in");
  FatalError(MsgOpenFile);
}

// The path where the search finds FILE; a FILE that is not found ends the program. A path is never
// cut, since a shorter one would name another file: a name that does not fit is not found, as the
// system would not find it either.
// A path is never cut: a shorter one would name another file.
constexpr size_t MaxPathLength = platform::MaxPathBytes - 1;

std::string FoundPath(const std::string& First) {
  std::string Found;
  if (First.size() > MaxPathLength || !platform::FindFile(First, Found) || Found.size() > MaxPathLength) {
    FatalErrorAbout(First, platform::FileProblem(First), MsgFileNotFound);
  }
  return Found;
}

// Ends the program for an input that could not be opened, with the system's reason for a file.
[[noreturn]] void RefuseInput(lines::Fault Failure, const std::string& Path, bool FromStandardInput) {
  if (Failure == lines::Fault::OpenFile && !FromStandardInput) {
    FatalErrorAbout(Path, platform::FileProblem(Path), MsgOpenFile);
  }
  FatalError(MessageFor(Failure));
}

// Path: the shown file's.
void CheckSwapFileName(const std::string& SwapFileName, const std::string& Path) {
  if (SwapFileName.size() > MaxPathLength) {
    RefuseSwapFile("the swap file's path would be " + std::to_string(SwapFileName.size()) +
                   " characters long, more than the " + std::to_string(MaxPathLength) + " a path may have");
  }
  const bool Listed = platform::StandardInputIsText() ? platform::NamesStandardInput(SwapFileName)
                                                      : platform::NamesSameFile(SwapFileName, Path);
  if (Listed) {
    RefuseSwapFile("the swap file " + SwapFileName + " would be the file being listed");
  }
}

}  // namespace

std::string SwapFileNameFor(std::string_view Arg) {
  std::string Name = platform::DirectoryPart(Arg);
  if (!Name.empty() && Name.back() != '/') Name += '/';
  Name += SwapFileBaseName;
  return Name;
}

namespace {

// The line store with its swap file, made as the default mode's source needs it.
varray::VArray* CreateStore(const std::string& SwapFileName) {
  varray::ReportErrors = false;
  varray::HaltOnError = false;
  varray::VArray* Lines = nullptr;
  varray::CreateVArray(Lines, lines::MaxLines, 1, lines::LineElementSize, SwapFileName, MemoryBudget());
  const uint16_t Created = varray::VArrayResult();
  if (Created == varray::FileCreationError || Created == varray::FileWriteError) {
    RefuseSwapFile(std::string(Created == varray::FileCreationError ? "cannot create the swap file "
                                                                    : "cannot write the swap file ") +
                   SwapFileName + ": " + platform::FileFailureReason());
  }
  if (Created != 0) FatalError(MsgInsufficientMemory);
  return Lines;
}

}  // namespace

void QuilbyMain(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  const CommandLine Command = ParseCommandLine(argc, argv);
  // The usage line asked for with a "?" is given as it always was, whatever else the line holds.
  if (!Command.UsageAsked && Command.Wrong != Mistake::None) RefuseCommandLine(MistakeLines(Command));
  if (Command.Asked != Request::List) Answer(Command.Asked);
  const std::string First = Command.Positional.empty() ? "" : Command.Positional[0];
  // Known before the screen opens: a terminal screen then reads its keys elsewhere.
  platform::SetStandardInputIsText(First == StandardInputArg);
  // Checked before anything is opened, since the first file opened would take its place.
  if (platform::StandardInputIsText() && !platform::StandardInputOpen()) {
    platform::WriteErrorLine("quilby: standard input is closed");
    FatalError(MsgOpenFile);
  }

  platform::InitConsole();
  (void)varray::VArrayResult();  // the store starts with a clear result code

  for (const DriverEntry& Driver : Drivers) {
    if (graph::RegisterBGIdriver(Driver.Image) < 0) DriverFailure(Driver.Name);
  }

  // The library opens the window or the terminal (unless a test chose its device), and the keys
  // are read from whichever it opened.
  platform::JoinDisplay();
  int16_t GraphDriver = graph::Detect;
  int16_t GraphMode = 0;
  graph::InitGraph(GraphDriver, GraphMode, "");
  // Start-up goes on: the clear below ends the program inside the library when there is no screen.
  if (graph::GraphResult() != graph::grOk) {
    // The user asked for the usage line, and it needs no screen.
    if (Command.UsageAsked || First.empty()) ShowUsage();
    platform::WriteErrorLine("ERROR!");
    // The clear below ends the program with the library's own line; why there is no screen follows it.
    (void)platform::AddExitWork(TellWhyNoScreen);
  }
  graph::ClearDevice();
  graph::SetColor(graph::White);
  graph::SetBkColor(graph::Black);
  graph::SetFillStyle(graph::SolidFill, graph::Black);

  const uint16_t Rows = RowsPerScreenFor(platform::StartupTextRows(), graph::GetMaxY() + 1);

  if (Command.UsageAsked) ShowUsage();
  if (platform::MousePresent()) platform::EnableMouseButtons();

  if (First.empty()) ShowUsage();
  const bool FromStandardInput = platform::StandardInputIsText();
  if (FromStandardInput && platform::StandardInputIsTerminal()) RefuseTerminalInput();
  // The shown file's path, held here alone and handed to each piece that needs it; standard input
  // keeps its "-".
  const std::string Path = FromStandardInput ? First : FoundPath(First);
  const std::string Title = FromStandardInput ? std::string(StandardInputTitle) : Path;
  graph::SetCaption(Title);

  const std::string SwapFileName =
      Command.Positional.size() > 1 ? SwapFileNameFor(Command.Positional[1]) : std::string(SwapFileBaseName);
  CheckSwapFileName(SwapFileName, Path);

  // The mode is chosen here, once: the rest of the program asks the source it makes.
  std::unique_ptr<lines::LineSource> Source;
  lines::Fault Failure = lines::Fault::None;
  // The store and its swap file's record live until the end: the exit work disposes of them.
  varray::VArray* Lines = nullptr;
  platform::File SwapCopy;
  if (Command.WholeFile) {
    // The text stays in the file: no store, and no swap file.
    lines::IndexStart Start;
    Start.Path = Path;
    Start.FromStandardInput = FromStandardInput;
    Start.CopyFolder = platform::DirectoryPart(SwapFileName);
    Start.Encoding = Command.Encoding;
    Start.Colours = Command.Colours;
    Start.AsBytes = Command.Raw;
    Start.RowsPerScreen = Rows;
    Start.Post = platform::WakeInput;
    std::string Reason;
    Source = lines::StartIndexSource(Start, Failure, Reason);
    if (Source == nullptr) {
      if (!Reason.empty()) {
        graph::RestoreCrtMode();
        platform::WriteErrorLine("quilby: " + Reason);
      }
      RefuseInput(Failure, Path, FromStandardInput);
    }
  } else {
    Lines = CreateStore(SwapFileName);
    SwapCopy = Lines->SwapFile;
    DisposeOfStoreAtEveryEnd(&Lines, &SwapCopy);
    lines::StoreStart Start;
    Start.Path = Path;
    Start.FromStandardInput = FromStandardInput;
    Start.Encoding = Command.Encoding;
    Start.Colours = Command.Colours;
    Start.AsBytes = Command.Raw;
    Start.RowsPerScreen = Rows;
    Start.Store = Lines;
    Start.Post = platform::WakeInput;
    Start.GiveWay = [] { return platform::CodeQueued(EndsLoop); };
    bool EndAsked = false;
    Source = lines::StartStoreSource(Start, Failure, EndAsked);
    if (EndAsked) Shutdown();
    if (Source == nullptr) RefuseInput(Failure, Path, FromStandardInput);
  }
  StopSourceAtEveryEnd(Source.get());

  Lister L(*Source, Rows);
  L.Name = Title;
  if (Command.Follow) FollowFromStart(L);
  // The first screen as soon as its lines are there, before the rest of the set-up.
  CatchUp(L);
  if (!FromStandardInput) PreparePrint(L, Path);
  L.CutTitle = Title + std::string(Source->CutTitleEnd());
  // The caption keeps its text in a string of its own: given the longer text once now, it has the
  // room when the cut is found, long after start-up, and needs no memory then.
  graph::SetCaption(L.CutTitle);
  graph::SetCaption(L.Live.TitleCut ? L.CutTitle : Title);
  CommandLoop(L);
  Shutdown();
}

}  // namespace lister
