// The reader works on bit planes: for each colour on the screen it keeps, for every pixel, the
// byte of the 8 pixels starting there (bit 7 the pixel itself) that have that colour. A cell is
// then 8 such bytes, packed into one 64-bit mask and looked up among the glyphs' masks. Run
// building goes left to right along each pixel row, in steps of one cell, so that every phase of
// the 8-pixel grid is tried and the cells of one run are visited once.
#include "tests/support/screentext.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>

#include "platform/charset/font8x8.h"
#include "platform/charset/palette.h"

namespace testsupport {
namespace {

constexpr int CellPx = 8;
// A cell may reach past the right edge (a row drawn at x 1 loses its last pixel column there), as
// long as this many of its columns are on the screen.
constexpr int MinVisibleColumns = 4;
constexpr uint64_t FullMask = ~uint64_t{0};
constexpr int Blank = 0x20;
constexpr int FullBlock = 0xDB;
constexpr int NoChar = -1;

uint64_t GlyphMask(int Byte) {
  uint64_t Mask = 0;
  for (int Row = 0; Row < CellPx; ++Row) Mask = (Mask << 8) | platform::Font8x8[Byte][Row];
  return Mask;
}

struct GlyphIndex {
  std::unordered_map<uint64_t, uint8_t> ByMask;
  // RowSeen[r][b]: some glyph has the byte b in row r; most cells fail on their first rows.
  std::array<std::array<bool, 256>, CellPx> RowSeen{};
  // Solid[b]: b's glyph is a rectangle as wide or as tall as the cell (_, ▄, ▌, ─, ...): what
  // the edge of a filled rectangle or a line looks like.
  std::array<bool, 256> Solid{};
  // Rectangle[b]: b's glyph is one filled rectangle of any size (., -, |, ■ and the solid ones).
  std::array<bool, 256> Rectangle{};
};

// Whether Mask is one filled rectangle; if so, whether it is as wide or as tall as the cell.
bool IsRectangleMask(uint64_t Mask, bool* Solid) {
  std::array<uint8_t, CellPx> Rows;
  uint8_t Columns = 0;
  int FirstRow = -1, LastRow = -1;
  for (int Row = 0; Row < CellPx; ++Row) {
    Rows[Row] = static_cast<uint8_t>(Mask >> (8 * (CellPx - 1 - Row)));
    Columns |= Rows[Row];
    if (Rows[Row] != 0) {
      if (FirstRow < 0) FirstRow = Row;
      LastRow = Row;
    }
  }
  *Solid = false;
  if (FirstRow < 0) return false;
  for (int Row = FirstRow; Row <= LastRow; ++Row) {
    if (Rows[Row] != Columns) return false;
  }
  const unsigned Run = Columns >> __builtin_ctz(Columns);
  if ((Run & (Run + 1)) != 0) return false;  // the columns have a gap
  *Solid = Columns == 0xFF || (FirstRow == 0 && LastRow == CellPx - 1);
  return true;
}

const GlyphIndex& Glyphs() {
  static const GlyphIndex Index = [] {
    GlyphIndex I;
    for (int Byte = 0; Byte < 256; ++Byte) {
      const uint64_t Mask = GlyphMask(Byte);
      if (Mask == 0 || Mask == FullMask) continue;
      I.ByMask.emplace(Mask, static_cast<uint8_t>(Byte));  // the first byte wins a shared glyph
      for (int Row = 0; Row < CellPx; ++Row) I.RowSeen[Row][platform::Font8x8[Byte][Row]] = true;
      I.Rectangle[Byte] = IsRectangleMask(Mask, &I.Solid[Byte]);
    }
    return I;
  }();
  return Index;
}

// The bit plane of one colour: Bits[y * Width + x] holds pixels x..x+7 of row y.
struct Plane {
  int Colour = 0;
  std::vector<uint8_t> Bits;
};

Plane MakePlane(const Screen& S, int Colour) {
  Plane P;
  P.Colour = Colour;
  P.Bits.assign(static_cast<size_t>(S.Width) * S.Height, 0);
  for (int Y = 0; Y < S.Height; ++Y) {
    const uint8_t* Row = &S.Pixels[static_cast<size_t>(Y) * S.Width];
    uint8_t* Out = &P.Bits[static_cast<size_t>(Y) * S.Width];
    unsigned Window = 0;
    for (int X = 0; X < S.Width + CellPx - 1; ++X) {
      const unsigned Set = X < S.Width && Row[X] == Colour ? 1 : 0;
      Window = ((Window << 1) | Set) & 0xFF;
      const int Start = X - (CellPx - 1);
      if (Start >= 0 && Start < S.Width) Out[Start] = static_cast<uint8_t>(Window);
    }
  }
  return P;
}

bool CellFits(const Screen& S, int X, int Y) {
  return X >= 0 && Y >= 0 && X + MinVisibleColumns <= S.Width && Y + CellPx <= S.Height;
}

// Blank, FullBlock, a glyph's byte, or NoChar.
int CellCode(const Screen& S, const Plane& P, int X, int Y) {
  if (!CellFits(S, X, Y)) return NoChar;
  const GlyphIndex& G = Glyphs();
  uint64_t Mask = 0;
  bool Possible = true;
  for (int Row = 0; Row < CellPx; ++Row) {
    const uint8_t Bits = P.Bits[static_cast<size_t>(Y + Row) * S.Width + X];
    if (!G.RowSeen[Row][Bits]) Possible = false;
    Mask = (Mask << 8) | Bits;
  }
  if (Mask == 0) return Blank;
  if (Mask == FullMask) return FullBlock;
  if (!Possible) return NoChar;
  const auto It = G.ByMask.find(Mask);
  if (It == G.ByMask.end()) return NoChar;
  // In a cell cut by the screen's edge a solid glyph is only the visible piece of a larger area.
  if (X + CellPx > S.Width && G.Solid[It->second]) return NoChar;
  return It->second;
}

bool IsCharacter(int Code) { return Code != NoChar && Code != Blank && Code != FullBlock; }

struct Run {
  TextRun Text;
  int Characters = 0;   // cells that are neither blank nor full
  int FramePixels = 0;  // pixels of the run's colour on the 1-pixel frame around it
  bool OnlySolid = true;
};

// Reads the cells from (X, Y) on in steps of a cell; the run ends at its last character. A full
// cell ends it too unless AllowFull: where the colour is not known, a full cell is more likely
// the background than a block.
Run ReadRun(const Screen& S, const Plane& P, int X, int Y, bool KeepLeadingBlanks, bool AllowFull) {
  Run R;
  R.Text.X = X;
  R.Text.Y = Y;
  R.Text.Colour = P.Colour;
  size_t KeptLength = 0;
  for (int CellX = X; CellFits(S, CellX, Y); CellX += CellPx) {
    const int Code = CellCode(S, P, CellX, Y);
    if (Code == NoChar || (Code == FullBlock && !AllowFull)) break;
    if (!KeepLeadingBlanks && R.Text.Text.empty() && !IsCharacter(Code)) break;
    R.Text.Text.push_back(static_cast<char>(Code));
    if (IsCharacter(Code)) {
      ++R.Characters;
      KeptLength = R.Text.Text.size();
      if (!Glyphs().Solid[Code]) R.OnlySolid = false;
    }
  }
  R.Text.Text.resize(KeptLength);
  return R;
}

int CountFramePixels(const Screen& S, const Run& R) {
  const int Left = R.Text.X - 1;
  const int Right = R.Text.X + static_cast<int>(R.Text.Text.size()) * CellPx;
  const int Top = R.Text.Y - 1;
  const int Bottom = R.Text.Y + CellPx;
  const auto Is = [&](int X, int Y) {
    return X >= 0 && Y >= 0 && X < S.Width && Y < S.Height && PixelAt(S, X, Y) == R.Text.Colour;
  };
  int Count = 0;
  for (int X = Left; X <= Right; ++X) Count += Is(X, Top) + Is(X, Bottom);
  for (int Y = Top + 1; Y < Bottom; ++Y) Count += Is(Left, Y) + Is(Right, Y);
  return Count;
}

std::vector<int> ColoursOn(const Screen& S) {
  std::array<bool, 256> Seen{};
  for (const uint8_t Pixel : S.Pixels) Seen[Pixel] = true;
  std::vector<int> Colours;
  for (int C = 0; C < platform::PaletteColours; ++C) {
    if (Seen[C]) Colours.push_back(C);
  }
  return Colours;
}

// Which of two readings of the same place is the text: more characters, then the one whose
// colour borders it less (text stands on a background of another colour; its inverse reading
// stands on its own colour).
bool Better(const Run& A, const Run& B) {
  if (A.Characters != B.Characters) return A.Characters > B.Characters;
  if (A.FramePixels != B.FramePixels) return A.FramePixels < B.FramePixels;
  if (A.Text.Y != B.Text.Y) return A.Text.Y < B.Text.Y;
  if (A.Text.X != B.Text.X) return A.Text.X < B.Text.X;
  return A.Text.Colour < B.Text.Colour;
}

bool ValidScreen(const Screen& S) {
  return S.Width > 0 && S.Height > 0 &&
         S.Pixels.size() == static_cast<size_t>(S.Width) * static_cast<size_t>(S.Height);
}

}  // namespace

Screen MakeScreen(int Width, int Height, uint8_t Colour) {
  Screen S;
  S.Width = Width;
  S.Height = Height;
  S.Pixels.assign(static_cast<size_t>(Width) * Height, Colour);
  return S;
}

uint8_t PixelAt(const Screen& S, int X, int Y) {
  if (X < 0 || Y < 0 || X >= S.Width || Y >= S.Height) return 0;
  return S.Pixels[static_cast<size_t>(Y) * S.Width + X];
}

void DrawText(Screen* S, int X, int Y, uint8_t Colour, const std::string& Text) {
  for (size_t I = 0; I < Text.size(); ++I) {
    const uint8_t Byte = static_cast<uint8_t>(Text[I]);
    const int CellX = X + static_cast<int>(I) * CellPx;
    for (int Row = 0; Row < CellPx; ++Row) {
      for (int Column = 0; Column < CellPx; ++Column) {
        if ((platform::Font8x8[Byte][Row] & (0x80 >> Column)) == 0) continue;
        const int PX = CellX + Column;
        const int PY = Y + Row;
        if (PX < 0 || PY < 0 || PX >= S->Width || PY >= S->Height) continue;
        S->Pixels[static_cast<size_t>(PY) * S->Width + PX] = Colour;
      }
    }
  }
}

void FillRect(Screen* S, int X1, int Y1, int X2, int Y2, uint8_t Colour) {
  for (int Y = std::max(Y1, 0); Y <= std::min(Y2, S->Height - 1); ++Y) {
    for (int X = std::max(X1, 0); X <= std::min(X2, S->Width - 1); ++X) {
      S->Pixels[static_cast<size_t>(Y) * S->Width + X] = Colour;
    }
  }
}

std::vector<TextRun> ReadScreenText(const Screen& S) {
  if (!ValidScreen(S)) return {};
  std::vector<Run> Candidates;
  std::vector<bool> Visited(S.Pixels.size());
  for (const int Colour : ColoursOn(S)) {
    const Plane P = MakePlane(S, Colour);
    std::fill(Visited.begin(), Visited.end(), false);
    for (int Y = 0; Y + CellPx <= S.Height; ++Y) {
      for (int X = 0; CellFits(S, X, Y); ++X) {
        if (Visited[static_cast<size_t>(Y) * S.Width + X]) continue;
        if (!IsCharacter(CellCode(S, P, X, Y))) continue;
        Run R = ReadRun(S, P, X, Y, /*KeepLeadingBlanks=*/false, /*AllowFull=*/false);
        for (size_t I = 0; I < R.Text.Text.size(); ++I) {
          Visited[static_cast<size_t>(Y) * S.Width + X + I * CellPx] = true;
        }
        // A lone dot, dash or bar is as likely a small rectangle as a character.
        if (R.OnlySolid || (R.Characters == 1 && Glyphs().Rectangle[static_cast<uint8_t>(R.Text.Text[0])])) {
          continue;
        }
        R.FramePixels = CountFramePixels(S, R);
        Candidates.push_back(std::move(R));
      }
    }
  }

  std::sort(Candidates.begin(), Candidates.end(), Better);
  // Pixels covered by the character cells of the runs taken so far.
  std::vector<bool> Taken(S.Pixels.size());
  const auto ForEachCharacterCell = [&](const Run& R, auto&& Visit) {
    for (size_t I = 0; I < R.Text.Text.size(); ++I) {
      if (static_cast<uint8_t>(R.Text.Text[I]) == Blank) continue;
      const int CellX = R.Text.X + static_cast<int>(I) * CellPx;
      for (int Y = R.Text.Y; Y < R.Text.Y + CellPx; ++Y) {
        for (int X = CellX; X < std::min(CellX + CellPx, S.Width); ++X) {
          if (!Visit(static_cast<size_t>(Y) * S.Width + X)) return false;
        }
      }
    }
    return true;
  };
  std::vector<TextRun> Found;
  for (const Run& R : Candidates) {
    const bool Free = ForEachCharacterCell(R, [&](size_t At) { return !Taken[At]; });
    if (!Free) continue;
    ForEachCharacterCell(R, [&](size_t At) { return Taken[At] = true; });
    Found.push_back(R.Text);
  }
  std::sort(Found.begin(), Found.end(),
            [](const TextRun& A, const TextRun& B) { return A.Y != B.Y ? A.Y < B.Y : A.X < B.X; });
  return Found;
}

int CharAt(const Screen& S, int X, int Y, int Colour) {
  if (!ValidScreen(S) || Colour < 0 || Colour >= platform::PaletteColours) return NoChar;
  return CellCode(S, MakePlane(S, Colour), X, Y);
}

std::string TextAt(const Screen& S, int X, int Y, int Colour) {
  if (!ValidScreen(S)) return "";
  if (Colour >= 0) {
    if (Colour >= platform::PaletteColours) return "";
    return ReadRun(S, MakePlane(S, Colour), X, Y, /*KeepLeadingBlanks=*/true, /*AllowFull=*/true).Text.Text;
  }
  bool HaveBest = false;
  Run Best;
  for (const int C : ColoursOn(S)) {
    Run R = ReadRun(S, MakePlane(S, C), X, Y, /*KeepLeadingBlanks=*/true, /*AllowFull=*/false);
    if (R.Characters == 0) continue;
    R.FramePixels = CountFramePixels(S, R);
    if (!HaveBest || Better(R, Best)) {
      Best = std::move(R);
      HaveBest = true;
    }
  }
  return HaveBest ? Best.Text.Text : "";
}

bool ScreenFromRgb(const RgbImage& Image, const ScreenshotLayout& Layout, Screen* Out, std::string* Error) {
  if (Layout.ScaleX < 1 || Layout.ScaleY < 1 || Layout.OriginX < 0 || Layout.OriginY < 0 ||
      Image.Rgb.size() != static_cast<size_t>(Image.Width) * Image.Height * 3) {
    *Error = "bad screenshot layout or image";
    return false;
  }
  const int Width = Layout.Width > 0 ? Layout.Width : (Image.Width - Layout.OriginX) / Layout.ScaleX;
  const int Height = Layout.Height > 0 ? Layout.Height : (Image.Height - Layout.OriginY) / Layout.ScaleY;
  if (Width <= 0 || Height <= 0 || Layout.OriginX + Width * Layout.ScaleX > Image.Width ||
      Layout.OriginY + Height * Layout.ScaleY > Image.Height) {
    *Error = "the screen does not fit in the " + std::to_string(Image.Width) + "x" +
             std::to_string(Image.Height) + " screenshot";
    return false;
  }
  Screen S = MakeScreen(Width, Height);
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X) {
      const int IX = Layout.OriginX + X * Layout.ScaleX + Layout.ScaleX / 2;
      const int IY = Layout.OriginY + Y * Layout.ScaleY + Layout.ScaleY / 2;
      const uint8_t* P = &Image.Rgb[(static_cast<size_t>(IY) * Image.Width + IX) * 3];
      const uint32_t Rgb = (uint32_t{P[0]} << 16) | (uint32_t{P[1]} << 8) | P[2];
      const uint32_t* End = platform::Palette + platform::PaletteColours;
      const uint32_t* Hit = std::find(platform::Palette, End, Rgb);
      if (Hit == End) {
        char Message[128];
        std::snprintf(Message, sizeof Message,
                      "screen pixel (%d, %d) has colour %06X, which is not in the palette", X, Y,
                      static_cast<unsigned>(Rgb));
        *Error = Message;
        return false;
      }
      S.Pixels[static_cast<size_t>(Y) * Width + X] = static_cast<uint8_t>(Hit - platform::Palette);
    }
  }
  *Out = std::move(S);
  return true;
}

void PrintTo(const TextRun& Run, std::ostream* Out) {
  *Out << "{X " << Run.X << ", Y " << Run.Y << ", colour " << Run.Colour << ", \"" << Printable(Run.Text)
       << "\"}";
}

std::string Printable(const std::string& Text) {
  std::string Shown;
  for (const char Char : Text) {
    const uint8_t Byte = static_cast<uint8_t>(Char);
    if (Byte >= 0x20 && Byte < 0x7F && Byte != '\\') {
      Shown.push_back(Char);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02X", Byte);
      Shown += Escape;
    }
  }
  return Shown;
}

}  // namespace testsupport
