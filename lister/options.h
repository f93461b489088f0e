// The command line: quilby [OPTION]... FILE [SWAPDIR].
//
// Options are the arguments -h, --help, --version, --cp437, --raw, -R/--colours, -f/--follow and -a/--all,
// wherever they stand before an argument "--", which ends the options and is itself dropped. Every other
// argument, one that starts with "-" included, is a positional argument with its usual meaning: FILE, then
// SWAPDIR; any further ones are ignored.
#ifndef QUILBY_LISTER_OPTIONS_H_
#define QUILBY_LISTER_OPTIONS_H_

#include <string>
#include <vector>

#include "lines/linetext.h"

namespace lister {

using lines::TextEncoding;

// What the command line asks for: the listing itself, or one of the answers given before any
// screen is opened. When both -h/--help and --version are given, the first of them counts.
enum class Request { List, Help, Version };

struct CommandLine {
  Request Asked = Request::List;
  TextEncoding Encoding = TextEncoding::Utf8;
  bool Follow = false;                  // follow the file from the first screen on
  bool WholeFile = false;               // every line of the file, through an index
  bool Raw = false;                     // a compressed input as its bytes, not decompressed
  bool Colours = false;                 // colour sequences in the text shown as colours
  std::vector<std::string> Positional;  // in the order given
};

CommandLine ParseCommandLine(int argc, char** argv);

// The lines of the answer to Asked (Help or Version), each without its line end: for Help the
// usage line, the options and one line for each group of keys; for Version "quilby" and the
// version.
std::vector<std::string> AnswerLines(Request Asked);

}  // namespace lister

#endif  // QUILBY_LISTER_OPTIONS_H_
