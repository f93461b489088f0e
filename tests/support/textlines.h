// Text files read back for tests by the reader's own line rules: every line of a file, one at a
// time through TakeLine (platform/os/textfile.h), as the one reference for the tests of the line
// reader, the line index and the loader. A header alone, so that every test of the os layer and
// above, and the fuzz targets, have it with the platform library they link already.
#ifndef QUILBY_TESTS_SUPPORT_TEXTLINES_H_
#define QUILBY_TESTS_SUPPORT_TEXTLINES_H_

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/linerules.h"
#include "platform/os/textfile.h"

namespace testsupport {

// The lines of File from where its reading stands to its end, at most MostLines of them. Where the
// file has no data yet (a pipe, a FIFO) the reader waits on its descriptor; a Live file is never
// at its end, so it is not for those. With DropMark, a byte order mark that starts the first line
// is no part of it, and a mark that the end of the file (or a Ctrl-Z) follows leaves no line, as the
// loader has it.
inline std::vector<std::string> TakeAllLines(platform::TextFile& File, bool DropMark = false,
                                             size_t MostLines = SIZE_MAX) {
  std::vector<std::string> Lines;
  platform::LineSpan Line;
  bool First = true;
  while (Lines.size() < MostLines) {
    const platform::LineRead Read = platform::TakeLine(File, Line);
    if (Read == platform::LineRead::End) break;
    if (Read != platform::LineRead::Whole) {
      pollfd Poll{File.Handle, POLLIN, 0};
      (void)poll(&Poll, 1, -1);
      continue;
    }
    std::string Text(reinterpret_cast<const char*>(Line.Text), Line.Length);
    const bool Marked = DropMark && First && platform::StartsWithByteOrderMark(Line.Text, Line.Length);
    First = false;
    if (Marked) {
      Text.erase(0, platform::ByteOrderMarkBytes);
      if (Text.empty() && !File.LineEnded) continue;
    }
    Lines.push_back(std::move(Text));
  }
  return Lines;
}

// The lines of the file at Path, as TakeAllLines gives them; none when it cannot be opened.
inline std::vector<std::string> ReadTextLines(const std::string& Path, bool DropMark = false) {
  const auto File = std::make_unique<platform::TextFile>();  // its buffer is too big for a stack
  if (!platform::OpenText(*File, Path)) return {};
  std::vector<std::string> Lines = TakeAllLines(*File, DropMark);
  platform::CloseText(*File);
  return Lines;
}

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_TEXTLINES_H_
