#include "lister/loader.h"

#include "lister/endings.h"
#include "lister/linetext.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/os/bytecopy.h"
#include "platform/os/console.h"
#include "platform/os/process.h"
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
  ViewState.FirstColumn = 1;
  ViewState.TopLine = 1;
  ViewState.LineCount = 0;

  (void)platform::IoResult();  // nothing earlier may be taken for a failure of this file
  const bool Opened =
      platform::StandardInputIsText() ? platform::OpenStandardInput(Input) : platform::OpenText(Input, Name);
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
  // A line's element is the whole line buffer: its length, its characters and, behind them, what
  // longer lines before it left there. Beyond the longest line so far the buffer holds zeros, so
  // only its first Used bytes need copying: the store writes the zeros where they are missing.
  LineBuffer = StoredLine{};
  uint16_t Used = 1;
  // A plain line at least as long as the longest so far has nothing behind its characters but
  // zeros, so it goes into its element straight from the reader's buffer. The line buffer's first
  // Stale characters are then out of date: they are those at StaleFrom, in the reader's buffer,
  // which stay where they are until the file is next read, and are copied in before then or before
  // a line needs the buffer.
  size_t Stale = 0;
  const uint8_t* StaleFrom = nullptr;
  const auto BringBufferUpToDate = [&] {
    platform::CopyInPieces(LineBuffer.Chars, StaleFrom, Stale);
    Stale = 0;
  };
  // After a long line that went in as the longest so far, the next lines are copied into their
  // elements by the pass that finds them: in a file of such lines (as when every line is cut to the
  // longest a line can be), the next one most likely is one too. Other lines are found many at a
  // time and then copied, which costs less per line than a pass for each.
  constexpr size_t LongLine = 48;
  bool LongestBefore = false;
  // Lines go into the store in batches, each written in place into the elements of one page (so
  // that no put can fail), and none beyond the first screen while it is not drawn yet (it reads
  // the store). Lines are taken from the reader's buffer without a read, so none can fail or give
  // way to a stop request; a line that is not whole in the buffer is read on its own.
  constexpr size_t BatchLines = 64;
  platform::LineSpan Batch[BatchLines];
  while (ViewState.LineCount < MaxLines) {
    EndIfStopped();  // a stop request that came while the lines in the buffer were stored
    uint16_t Following;
    uint8_t* const First = varray::BeginPutInPlace(Lines, ViewState.LineCount, 0, Following);
    if (First == nullptr) {
      (void)varray::VArrayResult();
      FatalError(MsgWriteSwap);
    }
    size_t Most = MaxLines - ViewState.LineCount;
    if (Most > size_t{Following} + 1) Most = size_t{Following} + 1;
    if (Most > BatchLines) Most = BatchLines;
    if (ViewState.LineCount < Rows && Most > size_t{Rows} - ViewState.LineCount)
      Most = Rows - ViewState.LineCount;
    const bool Copied = LongestBefore;
    size_t Found;
    if (Copied) {
      size_t Tail;
      Found = platform::TakeBufferedLinesCopying(Input, Batch, Most, First + 1, LineElementSize,
                                                 MaxLineLength, Used - 1u, Tail);
      // The start of a line that is not whole in the buffer is its element's until the line's put.
      if (Tail != 0)
        varray::EndPutInPlace(Lines, First + Found * LineElementSize, static_cast<uint16_t>(1 + Tail));
    } else {
      Found = platform::TakeBufferedLines(Input, Batch, Most);
    }
    // A line read on its own (the one at the end of the reader's buffer, most often) goes through
    // the line buffer; it leaves the choice of way for the lines after it as it was.
    bool OnItsOwn = false;
    if (Found == 0) {
      BringBufferUpToDate();  // the read overwrites the buffer
      // The end test may read ahead; a failure or a stop there counts as the end and is looked at
      // after the loop.
      if (!platform::NextLine(Input, Batch[0])) break;
      EndIfStopped();
      if (platform::IoResult() != 0) FatalError(MsgReadFile);
      Found = 1;
      OnItsOwn = true;
    }
    for (size_t I = 0; I < Found; ++I) {
      const platform::LineSpan& Line = Batch[I];
      uint8_t* const Element = First + I * LineElementSize;
      const size_t Kept = Line.Length < MaxLineLength ? Line.Length : MaxLineLength;
      if (Line.Plain && 1 + Kept >= Used) {
        if (!Copied) platform::CopyInPieces(Element + 1, Line.Text, Kept);
        Element[0] = static_cast<uint8_t>(Kept);
        varray::EndPutInPlace(Lines, Element, static_cast<uint16_t>(1 + Kept));
        LongestBefore = Kept >= LongLine;
        Used = static_cast<uint16_t>(1 + Kept);
        Stale = Kept;
        StaleFrom = Line.Text;
        LineBuffer.Length = static_cast<uint8_t>(Kept);
      } else {
        // What the copying pass wrote of the line is the element's until the line buffer replaces it.
        if (Copied) varray::EndPutInPlace(Lines, Element, static_cast<uint16_t>(1 + Kept));
        BringBufferUpToDate();
        const size_t Count = Line.Plain
                                 ? MakePlainLineText(Line.Text, Line.Length, LineBuffer.Chars)
                                 : MakeLineText(Line.Text, Line.Length, FileEncoding, LineBuffer.Chars);
        LineBuffer.Length = static_cast<uint8_t>(Count);
        if (1 + Count > Used) Used = static_cast<uint16_t>(1 + Count);
        platform::CopyInPieces(Element, reinterpret_cast<const uint8_t*>(&LineBuffer), Used);
        varray::EndPutInPlace(Lines, Element, Used);
        if (!OnItsOwn) LongestBefore = false;
      }
      ++ViewState.LineCount;
    }
    if (ViewState.LineCount == Rows) {
      BringBufferUpToDate();
      RedrawScreen();
    }
  }
  BringBufferUpToDate();
  // Whether lines were left unread; asking may read ahead. A failed read or a stop there, or one
  // that ended the loop, counts as the end and must not pass unseen.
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
