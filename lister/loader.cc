#include "lister/loader.h"

#include <cstring>

#include "lister/endings.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/services.h"
#include "platform/status.h"
#include "platform/textfile.h"
#include "varray/varray.h"

namespace lister {
namespace {

constexpr int TabSize = 8;

// The input file with its read buffer; too large for the stack, and open only while loading.
platform::TextFile Input;
uint8_t RawLine[platform::MaxRawLine];
uint8_t ExpandedLine[platform::MaxExpandedLine];

// Puts the raw line of Length bytes, its tabs expanded and cut to the stored length, into
// LineBuffer. Called for every line of the file, so it allocates nothing.
void FillLineBuffer(size_t Length) {
  const size_t Expanded = platform::ExpandTabs(RawLine, Length, ExpandedLine, TabSize);
  const size_t Stored = Expanded < MaxLineLength ? Expanded : MaxLineLength;
  LineBuffer.Length = static_cast<uint8_t>(Stored);
  // The whole field goes across: a copy of fixed size is a few vector moves, where one of the
  // line's own length costs as much as the rest of the line's way into the store. Characters past
  // Length are never read.
  std::memcpy(LineBuffer.Chars, ExpandedLine, MaxLineLength);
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
    const size_t Length = platform::ReadLine(Input, RawLine);
    if (platform::IoResult() != 0) FatalError(MsgReadFile);
    FillLineBuffer(Length);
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
