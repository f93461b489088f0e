#include "lister/endings.h"

#include <string>
#include <vector>

#include "lister/state.h"
#include "platform/graph/graph.h"
#include "platform/os/console.h"
#include "platform/os/services.h"
#include "varray/varray.h"

namespace lister {

void FatalError(std::string_view Message) {
  graph::RestoreCrtMode();
  graph::CloseGraph();
  platform::WriteLine(Message);
  platform::Exit(1);
}

void DriverFailure(std::string_view Name) {
  // The code is taken before leaving graphics mode so that nothing done there can replace it.
  std::string Message = graph::GraphErrorMsg(graph::GraphResult());
  graph::RestoreCrtMode();
  std::string Line(Name);
  Line += ": ";
  Line += Message;
  platform::WriteLine(Line);
  platform::Exit(1);
}

void Shutdown() {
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

void PrintFile() {
  // "--" keeps a file name that starts with "-" from being read as an option of lp.
  (void)platform::RunProgram("lp", {"--", FileName});
}

}  // namespace lister
