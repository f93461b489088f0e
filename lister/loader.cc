#include "lister/loader.h"

#include "lister/endings.h"
#include "lister/linetext.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/os/console.h"
#include "platform/os/process.h"
#include "platform/os/services.h"
#include "platform/os/status.h"
#include "platform/os/textfile.h"
#include "varray/varray.h"

namespace lister {

TextEncoding FileEncoding = TextEncoding::Utf8;
bool FileCut = false;

namespace {

// The input file with its read buffer; too large for the stack, and open only while loading.
platform::TextFile Input;

}  // namespace

void LoadFile(const std::string& Name) {
  // On this file system a name cut to 8.3, cut short or upper-cased would name another file, so
  // the path the search found is kept as it is.
  FileName = Name;
  ViewState.FirstColumn = 1;
  ViewState.TopLine = 1;
  ViewState.LineCount = 0;

  (void)platform::IoResult();  // nothing earlier may be taken for a failure of this file
  const bool Opened = platform::StandardInputIsText() ? platform::OpenStandardInput(Input)
                                                      : platform::OpenText(Input, FileName);
  if (!Opened || platform::IoResult() != 0) FatalError(MsgOpenFile);
  // A read that gives way to a stop request ends the file early; the program then ends as usual.
  const auto EndIfStopped = [] {
    if (platform::StopRequested()) Shutdown();
  };
  if (platform::TextFileSize(Input) < 0) FatalError(MsgReadFile);
  if (FileEncoding == TextEncoding::Utf8) {
    platform::SkipLeadingBytes(Input, ByteOrderMark, sizeof ByteOrderMark);
    EndIfStopped();
    if (platform::IoResult() != 0) FatalError(MsgReadFile);
  }

  const uint16_t Rows = ViewState.RowsPerScreen;
  while (!platform::EofText(Input) && ViewState.LineCount < MaxLines) {
    // The end test may read ahead; a failure there counts as the end and must not pass unseen.
    EndIfStopped();
    if (platform::IoResult() != 0) FatalError(MsgReadFile);
    const uint8_t* Raw = nullptr;
    const size_t Length = platform::ReadLine(Input, Raw);
    EndIfStopped();
    if (platform::IoResult() != 0) FatalError(MsgReadFile);
    LineBuffer.Length = static_cast<uint8_t>(MakeLineText(Raw, Length, FileEncoding, LineBuffer.Chars));
    // Only the length and the characters mean something; the bytes behind them are left alone.
    varray::PutElementPrefix(Lines, ViewState.LineCount, 0, &LineBuffer,
                             static_cast<uint16_t>(1 + LineBuffer.Length));
    if (varray::VArrayResult() != 0) FatalError(MsgWriteSwap);
    ++ViewState.LineCount;
    if (ViewState.LineCount == Rows) RedrawScreen();
  }
  // Whether lines were left unread; asking may read ahead, as the loop's own test does.
  FileCut = ViewState.LineCount == MaxLines && !platform::EofText(Input);
  EndIfStopped();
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
