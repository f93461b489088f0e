#include "lister/loader.h"

#include "lister/endings.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/os/services.h"
#include "platform/os/status.h"
#include "platform/os/textfile.h"
#include "varray/varray.h"

namespace lister {
namespace {

constexpr int TabSize = 8;

// The input file with its read buffer; too large for the stack, and open only while loading.
platform::TextFile Input;

// Puts the raw line of Length bytes at Raw, its tabs expanded and cut to the stored length, into
// LineBuffer. Expansion stops at the stored length: it only ever appends, so the characters it
// writes up to there are those of the full expansion to MaxExpandedLine, which would then be cut.
// Called for every line of the file, so it allocates nothing.
void FillLineBuffer(const uint8_t* Raw, size_t Length) {
  LineBuffer.Length =
      static_cast<uint8_t>(platform::ExpandTabs(Raw, Length, LineBuffer.Chars, MaxLineLength, TabSize));
}

}  // namespace

void LoadFile(const std::string& Name) {
  // On this file system a name cut to 8.3 or upper-cased would name another file, so the path the
  // search found is kept as it is.
  FileName = Name.substr(0, MaxPathLength);
  ViewState.FirstColumn = 1;
  ViewState.TopLine = 1;
  ViewState.LineCount = 0;

  (void)platform::IoResult();  // nothing earlier may be taken for a failure of this file
  if (!platform::OpenText(Input, FileName) || platform::IoResult() != 0) FatalError(MsgOpenFile);
  if (platform::TextFileSize(Input) < 0) FatalError(MsgReadFile);

  const uint16_t Rows = ViewState.RowsPerScreen;
  while (!platform::EofText(Input) && ViewState.LineCount < MaxLines) {
    // The end test may read ahead; a failure there counts as the end and must not pass unseen.
    if (platform::IoResult() != 0) FatalError(MsgReadFile);
    const uint8_t* Raw = nullptr;
    const size_t Length = platform::ReadLine(Input, Raw);
    if (platform::IoResult() != 0) FatalError(MsgReadFile);
    FillLineBuffer(Raw, Length);
    varray::PutElement(Lines, ViewState.LineCount, 0, &LineBuffer);
    if (varray::VArrayResult() != 0) FatalError(MsgWriteSwap);
    ++ViewState.LineCount;
    if (ViewState.LineCount == Rows) RedrawScreen();
  }
  if (platform::IoResult() != 0) FatalError(MsgReadFile);

  if (ViewState.LineCount < Rows) {
    ViewState.LastTopLine = ViewState.LineCount;
    RedrawScreen();
  } else {
    ViewState.LastTopLine = ViewState.LineCount - Rows + 1;
  }

  if (!platform::CloseText(Input) || platform::IoResult() != 0) FatalError(MsgCloseFile);
  MarkerTable = {};
}

}  // namespace lister
