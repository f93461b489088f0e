#include "lister/prompt.h"

#include <algorithm>

#include "lister/events.h"
#include "lister/saveunder.h"
#include "platform/graph/graph.h"
#include "platform/input/keycode.h"

namespace lister {
namespace {

// The box: like the notice, white on red with a margin of one cell, as wide as its longest label,
// ShownCharacters, the cursor and a blank cell need, so that it keeps its place while the text
// grows and when Tab changes the label. A longer text shows its end. On a screen too small for
// that it takes the whole width (or height) without a margin. It sits on whole cells, so that a
// terminal shows it where the window does.
constexpr int ShownCharacters = 40;
constexpr uint8_t PromptCursor = '_';
constexpr int PromptMargin_px = 8;
constexpr uint16_t PromptBoxColour = graph::Red;
constexpr uint16_t PromptTextColour = graph::White;

constexpr uint8_t KeyTab = 0x09;
constexpr uint8_t KeyEnter = 0x0D;
constexpr uint8_t KeyEsc = 0x1B;
constexpr uint8_t KeyBackspace = 0x08;
constexpr uint8_t KeyCtrlBackspace = 0x7F;  // a character, but not one to type into a text

// What the prompt says when it refuses a key, rather than drop it or cut the text without a word.
constexpr std::string_view TooLongNotice = "The text holds at most 255 characters";
constexpr std::string_view NoPcCharacterNotice = "That character is not in the PC character set";
constexpr std::string_view BadUtf8Notice = "The terminal sent bytes that are not UTF-8";
static_assert(MaxFindLength == 255, "the notice names the longest text");

struct Box {
  int Left, Top, Right, Bottom;
  int TextX, TextY;
  int Cells;  // character cells inside the margins
  int Blank;  // cells kept blank after the cursor: one, or none on a screen too small
};

Box PlacePrompt(const PromptLabels& Labels) {
  const int LabelCells = static_cast<int>(std::max(Labels.Plain.size(), Labels.Regex.size()));
  const int PromptCells = LabelCells + ShownCharacters + 2;
  const int Screen_px = graph::GetMaxX() + 1;
  const int ScreenHeight_px = graph::GetMaxY() + 1;
  const int MarginX = Screen_px >= PromptCells * Cell_px + 2 * PromptMargin_px ? PromptMargin_px : 0;
  const int MarginY = ScreenHeight_px >= Cell_px + 2 * PromptMargin_px ? PromptMargin_px : 0;
  const int Cells = MarginX > 0 ? PromptCells : Screen_px / Cell_px;
  const int Width = Cells * Cell_px + 2 * MarginX;
  const int Height = Cell_px + 2 * MarginY;
  Box B;
  B.Left = (Screen_px - Width) / 2 / Cell_px * Cell_px;
  B.Top = (ScreenHeight_px - Height) / 2 / Cell_px * Cell_px;
  B.Right = B.Left + Width - 1;
  B.Bottom = B.Top + Height - 1;
  B.TextX = B.Left + MarginX;
  B.TextY = B.Top + MarginY;
  B.Cells = Cells;
  B.Blank = MarginX > 0 ? 1 : 0;
  return B;
}

// Draws the box with the label, the end of Text that fits and the cursor.
void DrawPrompt(const Box& B, std::string_view Label, const FindText& Text) {
  uint8_t Shown[MaxFindLength + 64];
  int Length = 0;
  const int LabelCells = std::min(static_cast<int>(Label.size()), B.Cells);
  for (int I = 0; I < LabelCells; ++I) Shown[Length++] = static_cast<uint8_t>(Label[I]);
  const int Room = B.Cells - LabelCells - 1 - B.Blank;
  const int Kept = Room < 0 ? 0 : (Text.Length < Room ? Text.Length : Room);
  for (int I = Text.Length - Kept; I < Text.Length; ++I) Shown[Length++] = Text.Chars[I];
  Shown[Length++] = PromptCursor;

  graph::SetFillStyle(graph::SolidFill, PromptBoxColour);
  graph::Bar(B.Left, B.Top, B.Right, B.Bottom);
  graph::SetColor(PromptTextColour);
  graph::MoveTo(B.TextX, B.TextY);
  graph::OutText(std::string_view(reinterpret_cast<const char*>(Shown), Length));
}

bool IsTextCharacter(uint8_t C) { return C >= 0x20 && C != KeyCtrlBackspace; }

}  // namespace

PromptEnd RunPrompt(Lister& L, const PromptLabels& Labels, FindText& Text) {
  const Box B = PlacePrompt(Labels);
  SavedArea Under = SaveUnder(B.Left, B.Top, B.Right, B.Bottom);

  FindText Typed = Text;
  if (Labels.Regex.empty()) Typed.Kind = FindKind::Plain;
  PromptEnd End = PromptEnd::Closed;
  for (;;) {
    DrawPrompt(B, Typed.Kind == FindKind::Regex ? Labels.Regex : Labels.Plain, Typed);
    const platform::KeyCode Code = ReadBoxCode(L, true);
    const uint8_t C = Code & 0xFF;
    if (C == 0) {
      // Ctrl-Break gives way here too, so that an end asked for from outside reaches the loop.
      if (Code == platform::KeyCtrlBreak || (Code >> 8) >= platform::ButtonAll) break;
      if (Code == platform::KeyNoPcCharacter) ShowNotice(L, NoPcCharacterNotice);
      if (Code == platform::KeyBadUtf8) ShowNotice(L, BadUtf8Notice);
    } else if (C == KeyEsc) {
      break;
    } else if (C == KeyEnter) {
      Text = Typed;
      End = PromptEnd::Taken;
      break;
    } else if (C == KeyTab) {
      if (!Labels.Regex.empty())
        Typed.Kind = Typed.Kind == FindKind::Regex ? FindKind::Plain : FindKind::Regex;
    } else if (C == KeyBackspace) {
      if (Typed.Length > 0) --Typed.Length;
    } else if (IsTextCharacter(C)) {
      if (Typed.Length == MaxFindLength) {
        ShowNotice(L, TooLongNotice);
      } else {
        Typed.Chars[Typed.Length++] = C;
      }
    }
  }

  RestoreUnder(L, Under, WithoutImage::RedrawView);
  return End;
}

}  // namespace lister
