// The whole file as a source of lines (--all): every line of a file of any size and every
// character of every line, read from the file when shown through the line index
// (lines/lineindex.h), which is built beside the keys. Nothing of the text is copied into memory.
//
// The input may be a file on disk, standard input, a stream (a pipe, a FIFO: copied as it comes
// into a file with no name in CopyFolder, which the index reads, lines/feeder.h) or a device that
// tells no size (indexed until its reads end). A compressed input, a file on disk too, is read as a
// stream is: its text is copied as it is decompressed, and the index reads the copy. The first 16 KB are
// counted on the starting thread, so the first screen needs no other; the searcher's thread starts the
// build's threads and the find's beside it.
//
// Its view rules are a screenful's (lines/source.h); a line has no length limit, and a row gives
// at most MaxRowCharacters characters, with More telling whether its line goes on.
#ifndef QUILBY_LINES_INDEXSOURCE_H_
#define QUILBY_LINES_INDEXSOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lines/linetext.h"
#include "lines/source.h"

namespace lines {

struct IndexStart {
  std::string Path;  // the file's path; unused with FromStandardInput
  bool FromStandardInput = false;
  std::string CopyFolder = ".";  // where a stream's copy is made (empty: ".")
  TextEncoding Encoding = TextEncoding::Utf8;
  bool Colours = false;         // the colour codes of the text are read (lines/colourcodes.h)
  bool AsBytes = false;         // a compressed input is shown as its bytes, not decompressed
  uint16_t RowsPerScreen = 23;  // the first screen's lines are news as soon as they are in
  PostNews Post = nullptr;      // may be null: then nobody is told
};

// Opens the input and starts its index. Null when it cannot start, with Failure set (FileNotFound
// or OpenFile for an input that cannot be opened, ReadFile for one whose size cannot be had or
// that cannot be read, Memory for no memory or thread for the index, or a stream's copy that
// cannot be made) and Reason the line to write on standard error first, when there is one to
// tell ("cannot make the copy of the input in DIR: REASON").
std::unique_ptr<LineSource> StartIndexSource(const IndexStart& Start, Fault& Failure, std::string& Reason);

}  // namespace lines

#endif  // QUILBY_LINES_INDEXSOURCE_H_
