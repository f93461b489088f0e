#include "lister/print.h"

#include <string>
#include <vector>

#include "lister/endings.h"
#include "lister/endkeys.h"
#include "lister/events.h"
#include "platform/input/input.h"
#include "platform/os/childprocess.h"

namespace lister {
namespace {

const std::string PrintCommand = "lp";
constexpr std::string_view NoPrintCommand = "Cannot print: lp not found";

struct Feed {
  lines::LineSource* Source;
  lines::Fault Failure = lines::Fault::None;
};

const uint8_t* NextBlock(void* Context, size_t& Count) {
  Feed& F = *static_cast<Feed*>(Context);
  if (F.Failure != lines::Fault::None) return nullptr;
  const uint8_t* Block = F.Source->NextPrintBlock(Count, F.Failure);
  return F.Failure != lines::Fault::None ? nullptr : Block;
}

// Asked all through the print's wait: whoever presses Esc meanwhile wants out now, not once lp is
// done.
bool PrintGivesWay() { return platform::CodeQueued(EndsLoop); }

}  // namespace

void PreparePrint(Lister& L, const std::string& Path) {
  // "--" keeps a file name that starts with "-" from being read as an option of lp.
  L.PrintArgs = {"--", Path};
}

void PrintFile(Lister& L) {
  int Outcome;
  if (L.Source.PrintsByName()) {
    // The arguments were made at start-up: a print, long after it, must not allocate.
    if (L.PrintArgs.empty()) return;
    Outcome = platform::RunProgram(PrintCommand, L.PrintArgs, nullptr, PrintGivesWay);
  } else {
    // No file to name: lp prints what it reads.
    L.Source.RewindPrint();
    Feed F{&L.Source};
    const platform::ChildInput Input{NextBlock, &F};
    Outcome = platform::RunProgram(PrintCommand, {}, &Input, PrintGivesWay);
    if (F.Failure != lines::Fault::None) FatalFault(L.Source, F.Failure);
  }
  // A print that could not even start would otherwise look like one that went to the printer. It
  // waited for nothing, so a code already queued is the notice's.
  if (Outcome == platform::ProgramNotFound) {
    ShowNotice(L, NoPrintCommand);
    return;
  }
  // The wait gave way to an ending code, which is still queued; lp finishes on its own.
  if (platform::CodeQueued(EndsLoop)) Shutdown();
}

}  // namespace lister
