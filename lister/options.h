// The command line: quilby [OPTION]... FILE [SWAPDIR].
//
// Options are the arguments -h, --help, --version, --cp437, --raw, -R/--colours, -f/--follow and -a/--all,
// wherever they stand before an argument "--", which ends the options and is itself dropped. Short
// options combine as on any Linux command line ("-fa" is "-f -a"). Every other argument is a
// positional argument: FILE, then SWAPDIR; "-" alone is a positional argument (standard input), and
// after "--" so is any argument that starts with "-". Any other argument that starts with "-" is an
// unknown option, and a third positional argument is one too many: both are mistakes of the command
// line, which ends with exit code 2.
//
// A "?" in FILE, or in an argument where an option stands ("-?"), asks for the usage line, which is
// answered before any mistake is looked at.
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

// A command line that cannot be followed.
enum class Mistake { None, UnknownOption, TooManyArguments };

struct CommandLine {
  Request Asked = Request::List;
  TextEncoding Encoding = TextEncoding::Utf8;
  bool Follow = false;                  // follow the file from the first screen on
  bool WholeFile = false;               // every line of the file, through an index
  bool Raw = false;                     // a compressed input as its bytes, not decompressed
  bool Colours = false;                 // colour sequences in the text shown as colours
  std::vector<std::string> Positional;  // in the order given, at most FILE and SWAPDIR
  bool UsageAsked = false;              // a "?" in FILE or in an option's place
  Mistake Wrong = Mistake::None;        // the first mistake
  std::string Unknown;                  // the unknown option, as typed ("--bogus", or "-x" of "-fx")
};

CommandLine ParseCommandLine(int argc, char** argv);

// The lines that tell a mistake of the command line on standard error, each without its line end:
// what is wrong ("quilby: unknown option --bogus"), a hint where one helps, and the usage line.
std::vector<std::string> MistakeLines(const CommandLine& Line);

// The lines of the answer to Asked (Help or Version), each without its line end: for Help the
// usage line, the options and one line for each group of keys; for Version "quilby" and the
// version.
std::vector<std::string> AnswerLines(Request Asked);

}  // namespace lister

#endif  // QUILBY_LISTER_OPTIONS_H_
