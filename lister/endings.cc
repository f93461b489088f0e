#include "lister/endings.h"

#include <string>

#include "platform/graph/graph.h"
#include "platform/os/console.h"
#include "platform/os/process.h"

namespace lister {
namespace {

// A signal handler erases the swap file through its copy, without reaching into the store, whose
// state a crash may have spoilt. The copy names the file only while its name is still this file's
// (platform::DeleteFile).
void EraseSwapFile(void* Swap) { (void)platform::DeleteFile(*static_cast<platform::File*>(Swap)); }

// The store erases its own file, and one it could not close stays.
void DisposeOfStore(void* Store) {
  varray::VArray** Lines = static_cast<varray::VArray**>(Store);
  if (*Lines != nullptr) varray::DisposeVArray(*Lines, true);
  // A swap file that could not be closed or erased is not the user's concern at this point.
  (void)varray::VArrayResult();
}

void StopSource(void* Source) { static_cast<lines::LineSource*>(Source)->Stop(); }

// The swap file's record once the store is made, for the name in a reason.
const platform::File* SwapRecord = nullptr;

}  // namespace

std::string_view MessageFor(lines::Fault Failure) {
  switch (Failure) {
    case lines::Fault::FileNotFound:
      return MsgFileNotFound;
    case lines::Fault::OpenFile:
      return MsgOpenFile;
    case lines::Fault::ReadFile:
      return MsgReadFile;
    case lines::Fault::CloseFile:
      return MsgCloseFile;
    case lines::Fault::WriteSwap:
      return MsgWriteSwap;
    case lines::Fault::ReadSwap:
      return MsgReadSwap;
    case lines::Fault::Memory:
    case lines::Fault::None:
      break;
  }
  return MsgInsufficientMemory;
}

void DisposeOfStoreAtEveryEnd(varray::VArray** Store, platform::File* Swap) {
  SwapRecord = Swap;
  // Run latest first: the store is disposed of (its file erased), then the copy finds nothing left.
  (void)platform::AddExitWork(EraseSwapFile, Swap, true);
  (void)platform::AddExitWork(DisposeOfStore, Store);
  platform::CatchFatalSignals();
}

void StopSourceAtEveryEnd(lines::LineSource* Source) { (void)platform::AddExitWork(StopSource, Source); }

void FatalError(std::string_view Message) {
  // The swap file stays for the user to look at.
  platform::RemoveExitWork(DisposeOfStore);
  platform::RemoveExitWork(EraseSwapFile);
  graph::RestoreCrtMode();
  graph::CloseGraph();
  platform::WriteErrorLine(Message);
  platform::Exit(1);
}

void FatalFault(const lines::LineSource& Source, lines::Fault Failure) {
  const std::string Reason = Source.FaultReason();
  if (!Reason.empty()) {
    graph::RestoreCrtMode();
    platform::WriteErrorLine({"quilby: ", Reason});
  } else if ((Failure == lines::Fault::WriteSwap || Failure == lines::Fault::ReadSwap) &&
             SwapRecord != nullptr) {
    // The store's last failure was its swap file's: the store reaches no other file.
    FatalErrorAbout(SwapRecord->Name, platform::FileFailureReason(), MessageFor(Failure));
  }
  FatalError(MessageFor(Failure));
}

void FatalErrorAbout(std::string_view File, std::string_view Reason, std::string_view Message) {
  if (!Reason.empty()) {
    graph::RestoreCrtMode();
    platform::WriteErrorLine({"quilby: ", File, ": ", Reason});
  }
  FatalError(Message);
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
  graph::RestoreCrtMode();
  platform::Exit(0);
}

void RefuseCommandLine(const std::vector<std::string>& Lines) {
  for (const std::string& Line : Lines) platform::WriteErrorLine(Line);
  platform::Exit(2);
}

void ShowUsage() {
  graph::RestoreCrtMode();
  platform::WriteLine(UsageLine);
  platform::Exit(0);
}

}  // namespace lister
