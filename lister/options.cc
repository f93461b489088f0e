/*
 * Turns argv into a CommandLine record and supplies the lines of text for help, version and
 * mistakes; printing them and ending the program are left to the caller. Parsing goes through
 * every argument even after a mistake, which is only noted in the record, so a later "?" still
 * sets UsageAsked and the caller can let it win. One flag in the parser, cleared by "--", decides
 * whether a leading "-" still means an option.
 */
#include "lister/options.h"

#include <string_view>

#include "lister/endings.h"

#ifndef QUILBY_VERSION
#error "QUILBY_VERSION is given by the build, from the project's version"
#endif

namespace lister {
namespace {

// AnswerLines puts UsageLine ahead of these and gives one output line per element, in this order.
// A description that wraps is therefore two elements, the second carrying its own indent.
constexpr const char* HelpLines[] = {
    "       quilby [--cp437] [--raw] [-R] [-f] [-a] FILE [SWAPDIR]",
    "Shows the text file FILE; its swap file QUILBY.SWP goes in the directory part of SWAPDIR.",
    "A FILE of - is standard input (a pipe or a file).",
    "Options:",
    "  -h, --help    this text",
    "  --version     the program's version",
    "  --cp437       every byte as its PC character (code page 437), not UTF-8",
    "  --raw         a compressed FILE as its bytes, not its text",
    "  -R, --colours the text's colour codes (ESC [ ... m) shown as its colours",
    "  -f, --follow  follow FILE from the start, as F does",
    "  -a, --all     every line of FILE and all of each line, of a file of any size",
    "  --            ends the options",
    "Keys:",
    "  Up, Ctrl-E, Ctrl-W / Down, Ctrl-X, Ctrl-Z    one line up / down",
    "  PgUp, Ctrl-R / PgDn, Ctrl-C                  one page up / down",
    "  Left, Ctrl-A / Right, Ctrl-F                 20 columns left / right (columns 1 to 128)",
    "  Home, Ctrl-PgUp, Ctrl-Q R / End, Ctrl-PgDn, Ctrl-Q C",
    "                                               top / bottom of the file, back to column 1",
    "  Ctrl-K 0..9                                  set marker 0..9 to the current position",
    "  Ctrl-Q 0..9                                  go back to marker 0..9",
    "  Ins / Del                                    next / previous text colour (1 to 15)",
    "  /, Ctrl-Q F                                  find a text: type it, Enter finds, Esc closes",
    "  Tab (in the find prompt)                     a regular expression / a plain text",
    "  F3, Ctrl-L, n / Shift-F3, N                  next / previous line with the last text",
    "  :, Ctrl-G                                    go to a line: N, N%, +N, -N",
    "  &                                            only the lines with a text (!TEXT: without it;",
    "                                               an empty text: all lines again)",
    "  F1, Alt-H, left mouse button                 the panel of keys",
    "  F                                            follow: keep to the end as lines come; any key stops",
    "  Alt-P, Ctrl-K P                              print the file",
    "  Esc, right mouse button, Ctrl-Break          end; in a terminal Ctrl-\\ is Ctrl-Break",
    "  mouse wheel                                  three lines up or down",
};

}  // namespace

namespace {

// Positional arguments the command line takes: FILE and SWAPDIR.
constexpr size_t MaxPositional = 2;

// Takes the letter Letter of a group of short options; false when it is no option.
bool TakeShortOption(char Letter, CommandLine& Line) {
  switch (Letter) {
    case 'h':
      // Asked changes only while it is still List: in "--version -h" the h finds Version there and
      // leaves it, yet counts as a known option.
      if (Line.Asked == Request::List) Line.Asked = Request::Help;
      return true;
    case 'a':
      Line.WholeFile = true;
      return true;
    case 'f':
      Line.Follow = true;
      return true;
    case 'R':
      Line.Colours = true;
      return true;
    default:
      return false;
  }
}

// Takes the long option Arg ("--" and its name); false when it is no option.
bool TakeLongOption(std::string_view Arg, CommandLine& Line) {
  if (Arg == "--help") {
    if (Line.Asked == Request::List) Line.Asked = Request::Help;
  } else if (Arg == "--version") {
    if (Line.Asked == Request::List) Line.Asked = Request::Version;
  } else if (Arg == "--all") {
    Line.WholeFile = true;
  } else if (Arg == "--follow") {
    Line.Follow = true;
  } else if (Arg == "--raw") {
    Line.Raw = true;
  } else if (Arg == "--colours") {
    Line.Colours = true;
  } else if (Arg == "--cp437") {
    Line.Encoding = TextEncoding::Cp437;
  } else {
    return false;
  }
  return true;
}

// Keeps the first mistake only. Unknown is copied into a string of Line's own, which matters
// because the short option's caller passes a view of a temporary that is gone after the call.
void NoteMistake(CommandLine& Line, Mistake Wrong, std::string_view Unknown = {}) {
  if (Line.Wrong != Mistake::None) return;
  Line.Wrong = Wrong;
  Line.Unknown = Unknown;
}

}  // namespace

// For "-fx a b c", f sets Follow, x is noted as the unknown option "-x", a and b become
// positional, and c is one too many but leaves the earlier mistake standing.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine Line;
  bool Options = true;
  for (int I = 1; I < argc; ++I) {
    const std::string_view Arg = argv[I];
    // Only the first "--" is dropped; by a second one Options is false, so it is stored as a
    // positional argument.
    if (Options && Arg == "--") {
      Options = false;
    } else if (Options && Arg.size() > 1 && Arg[0] == '-') {
      // "-?" sets UsageAsked here and is then also noted as an unknown option; QuilbyMain passes
      // over the mistake when the usage line was asked for.
      if (Arg.find('?') != std::string_view::npos) Line.UsageAsked = true;
      if (Arg[1] == '-') {
        if (!TakeLongOption(Arg, Line)) NoteMistake(Line, Mistake::UnknownOption, Arg);
        continue;
      }
      // The loop goes on past an unknown letter, so "-xf" still sets Follow.
      for (const char Letter : Arg.substr(1)) {
        if (!TakeShortOption(Letter, Line))
          NoteMistake(Line, Mistake::UnknownOption, std::string{'-', Letter});
      }
    } else if (Line.Positional.size() < MaxPositional) {
      // Tested before the argument is added, so an empty list means this one is FILE; a "?" in
      // SWAPDIR asks for nothing.
      if (Line.Positional.empty() && Arg.find('?') != std::string_view::npos) Line.UsageAsked = true;
      Line.Positional.emplace_back(Arg);
    } else {
      NoteMistake(Line, Mistake::TooManyArguments);
    }
  }
  return Line;
}

// Line must hold a mistake: whatever is not UnknownOption, None included, is told as too many
// arguments.
std::vector<std::string> MistakeLines(const CommandLine& Line) {
  std::vector<std::string> Lines;
  if (Line.Wrong == Mistake::UnknownOption) {
    Lines.push_back("quilby: unknown option " + Line.Unknown);
  } else {
    // One screen shows one file; a list of them is shown one after another.
    Lines.emplace_back("quilby: too many arguments");
    Lines.emplace_back("quilby: one FILE at a time; for several in turn: ls FILES | xargs -n 1 quilby");
  }
  Lines.emplace_back(UsageLine);
  return Lines;
}

// Every request but Version gets the help text, so the caller has to deal with List before
// calling.
std::vector<std::string> AnswerLines(Request Asked) {
  if (Asked == Request::Version) return {std::string("quilby ") + QUILBY_VERSION};
  std::vector<std::string> Lines = {std::string(UsageLine)};
  for (const char* Text : HelpLines) Lines.emplace_back(Text);
  return Lines;
}

}  // namespace lister
