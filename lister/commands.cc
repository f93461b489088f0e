#include "lister/commands.h"

#include <string_view>

#include "lister/endkeys.h"
#include "lister/events.h"
#include "lister/filter.h"
#include "lister/find.h"
#include "lister/goto.h"
#include "lister/help.h"
#include "lister/print.h"
#include "lister/view.h"
#include "platform/charset/textrules.h"

namespace lister {
namespace {

// An action is a plain procedure; EndLoop is the marker for the codes that end the loop, and the
// prefixes read their second key themselves.
using Action = void (*)(Lister&);
void EndLoop(Lister&) {}
void PrefixK(Lister& L);
void PrefixQ(Lister& L);
// A notch of the mouse wheel moves the view three lines.
constexpr int WheelLines = 3;
void WheelUp(Lister& L) {
  for (int N = 0; N < WheelLines; ++N) LineUp(L);
}
void WheelDown(Lister& L) {
  for (int N = 0; N < WheelLines; ++N) LineDown(L);
}

struct Command {
  uint8_t Code;
  Action Run;
};

// Codes with low byte 0, by high byte.
constexpr Command ExtendedCommands[] = {
    {0x00, EndLoop},       // Ctrl-Break
    {0x19, PrintFile},     // Alt-P
    {0x23, ShowHelp},      // Alt-H
    {0x3B, ShowHelp},      // F1
    {0x3D, FindNext},      // F3
    {0x47, GoTop},         // Home
    {0x48, LineUp},        // Up
    {0x49, PageUp},        // PgUp
    {0x4B, ScrollLeft},    // Left
    {0x4D, ScrollRight},   // Right
    {0x4F, GoToEnd},       // End
    {0x50, LineDown},      // Down
    {0x51, PageDown},      // PgDn
    {0x52, NextColour},    // Ins
    {0x53, PrevColour},    // Del
    {0x56, FindPrevious},  // Shift-F3
    {0x76, GoToEnd},       // Ctrl-PgDn
    {0x84, GoTop},         // Ctrl-PgUp
    {platform::ButtonRight, EndLoop},
    {platform::ButtonLeft, ShowHelp},
    {platform::KeyWheelUp >> 8, WheelUp},
    {platform::KeyWheelDown >> 8, WheelDown},
};

// Codes with a character, by character.
constexpr Command CharacterCommands[] = {
    {0x01, ScrollLeft},      // Ctrl-A
    {0x03, PageDown},        // Ctrl-C
    {0x05, LineUp},          // Ctrl-E
    {0x06, ScrollRight},     // Ctrl-F
    {0x07, OpenGoToLine},    // Ctrl-G
    {0x0B, PrefixK},         // Ctrl-K
    {0x0C, FindNext},        // Ctrl-L
    {0x11, PrefixQ},         // Ctrl-Q
    {0x12, PageUp},          // Ctrl-R
    {0x17, LineUp},          // Ctrl-W
    {0x18, LineDown},        // Ctrl-X
    {0x1A, LineDown},        // Ctrl-Z
    {0x1B, EndLoop},         // Esc
    {0x26, OpenFilter},      // &
    {0x2F, OpenFind},        // /
    {0x3A, OpenGoToLine},    // :
    {0x46, StartFollowing},  // F
    {0x4E, FindPrevious},    // N
    {0x6E, FindNext},        // n
};

template <size_t N>
Action Find(const Command (&Table)[N], uint8_t Code) {
  for (const Command& Entry : Table) {
    if (Entry.Code == Code) return Entry.Run;
  }
  return nullptr;
}

constexpr uint8_t FoldedP = 0x10;
constexpr uint8_t FoldedR = 0x12;
constexpr uint8_t FoldedC = 0x03;
constexpr uint8_t FoldedF = 0x06;

bool IsDigit(uint8_t C) { return C >= '0' && C <= '9'; }

void PrefixK(Lister& L) {
  const uint8_t C = ReadBoxCode(L, false) & 0xFF;
  const uint8_t F = FoldKey(C);
  if (IsDigit(F)) {
    SetMarker(L, C - '0');
  } else if (F == FoldedP) {
    PrintFile(L);
  }
}

void PrefixQ(Lister& L) {
  const uint8_t C = ReadBoxCode(L, false) & 0xFF;
  const uint8_t F = FoldKey(C);
  if (IsDigit(F)) {
    GotoMarker(L, C - '0');
  } else if (F == FoldedR) {
    GoTop(L);
  } else if (F == FoldedC) {
    GoToEnd(L);
  } else if (F == FoldedF) {
    OpenFind(L);
  }
}

// The command for Code: a code with low byte 0 by its high byte, any other by its character.
Action CommandOf(platform::KeyCode Code) {
  const uint8_t Character = Code & 0xFF;
  return Character == 0 ? Find(ExtendedCommands, Code >> 8) : Find(CharacterCommands, Character);
}

}  // namespace

bool EndsLoop(platform::KeyCode Code) { return CommandOf(Code) == EndLoop; }

bool Dispatch(Lister& L, platform::KeyCode Code) {
  const Action Run = CommandOf(Code);
  if (Run == nullptr) return true;
  if (Run == EndLoop) return false;
  Run(L);
  return true;
}

void CommandLoop(Lister& L) {
  while (Dispatch(L, NextCode(L))) AfterCommand(L);
}

uint8_t FoldKey(uint8_t C) {
  const uint8_t U = platform::UpCase(C);
  return U >= 'A' && U <= 'Z' ? U - 0x40 : U;
}

void SetMarker(Lister& L, uint8_t N) {
  Marker& M = L.MarkerTable[N];
  M.Set = true;
  M.FirstColumn = L.ViewState.FirstColumn;
  M.TopLine = L.Filter.FileLineOf(L.ViewState.TopLine);
}

void GotoMarker(Lister& L, uint8_t N) {
  const Marker& M = L.MarkerTable[N];
  if (!M.Set) {
    // In place: a notice must not allocate.
    char Text[] = "Marker 0 not set";
    Text[7] = static_cast<char>('0' + N);
    ShowNotice(L, std::string_view(Text, sizeof Text - 1));
    return;
  }
  L.ViewState.FirstColumn = M.FirstColumn;
  // A marker's line that the filter hides shows with all lines.
  bool Shown;
  const uint32_t Line = L.Filter.ShownLineOf(M.TopLine, Shown);
  if (!Shown) {
    ShowAllLines(L, M.TopLine);
    return;
  }
  L.ViewState.TopLine = Line;
  RedrawScreen(L);
}

}  // namespace lister
