// Reading cells works in three passes over the framebuffer:
//   1. the area map: the length of every pixel's run of one colour across and down. A pixel
//      belongs to an area when one run is long (AreaAcross_px across or AreaAlong_px down) and the
//      other at least AreaShort_px, as in the margins of a filled rectangle; it is solid when both
//      runs are AreaAlong_px long, and wide when its run across is AreaAcross_px long. Beside it,
//      how many rows of eight pixels of one colour start at each pixel, so that a window all of one
//      colour is passed over at once;
//   2. for every cell, every origin within half a cell of its corner (64 origins, so every origin
//      of the screen belongs to exactly one cell): the 8x8 window there, split by colour into
//      64-bit masks, each mask looked up among the font's glyphs (by its visible part where the
//      screen's edge or an area cuts it);
//   3. per cell, the candidate that the row's neighbours agree on.
// A window's mask has bit 8r + (7 - c) for row r and column c, the font's layout read as one
// little-endian word.
#include "platform/terminal/termcells.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "platform/graph/cp437.h"
#include "platform/graph/font8x8.h"

namespace platform {
namespace {

// A run of block glyphs in a line of text is long across but never tall, so an area must be
// longer across than down.
constexpr int AreaAcross_px = 40;
constexpr int AreaAlong_px = 24;
constexpr int AreaShort_px = 3;
// A glyph that the screen's edge or an area cuts must still show this many pixels.
constexpr int LeastVisible_px = 40;
constexpr int Reach_px = TermCell_px / 2;  // origins -4..+3 from a cell's corner belong to it
constexpr int Neighbours = 8;              // cells either side whose agreement counts
constexpr int Colours = 16;

struct GlyphEntry {
  uint64_t Mask;
  uint8_t Byte;
};

// Every glyph that is not blank, sorted by mask. The font has no two glyphs alike except the
// blank ones, so the lookup is exact.
const std::vector<GlyphEntry>& Glyphs() {
  static const std::vector<GlyphEntry> Table = [] {
    std::vector<GlyphEntry> Entries;
    for (int Byte = 0; Byte < 256; ++Byte) {
      uint64_t Mask = 0;
      for (int Row = 0; Row < TermCell_px; ++Row) {
        Mask |= static_cast<uint64_t>(Font8x8[Byte][Row]) << (8 * Row);
      }
      if (Mask != 0) Entries.push_back({Mask, static_cast<uint8_t>(Byte)});
    }
    std::sort(Entries.begin(), Entries.end(),
              [](const GlyphEntry& A, const GlyphEntry& B) { return A.Mask < B.Mask; });
    return Entries;
  }();
  return Table;
}

// A glyph that the screen's edge or an area cuts: the only one whose visible part is Mask, or the
// only one of those that loses nothing to the cut; -1 when that leaves a choice.
int FindCutGlyph(uint64_t Mask, uint64_t Visible) {
  int Whole = -1, Wholes = 0, Fits = -1, Fitting = 0;
  for (const GlyphEntry& E : Glyphs()) {
    if ((E.Mask & Visible) != Mask) continue;
    ++Fitting;
    Fits = E.Byte;
    if ((E.Mask & ~Visible) == 0) {
      ++Wholes;
      Whole = E.Byte;
    }
  }
  // Only a glyph that nothing else could be counts: a guess would show a wrong character.
  if (Fitting == 1) return Fits;
  return Wholes == 1 ? Whole : -1;
}

int FindGlyph(uint64_t Mask) {
  const std::vector<GlyphEntry>& Table = Glyphs();
  auto At = std::lower_bound(Table.begin(), Table.end(), Mask,
                             [](const GlyphEntry& E, uint64_t M) { return E.Mask < M; });
  return At != Table.end() && At->Mask == Mask ? At->Byte : -1;
}

// Pixels that belong to an area: a run of one colour at least AreaAcross_px long across or
// AreaAlong_px down, and AreaShort_px the other way, as the margins of a filled rectangle are, while the
// strokes of glyphs (and a few full blocks in a row) are not. Solid pixels are area both ways: the inside of
// a filled rectangle, never a glyph. Wide pixels belong to a run at least AreaAcross_px long across: a
// rectangle's edge, never a column of block glyphs in the text.
constexpr uint8_t AreaFlag = 1, SolidFlag = 2, WideFlag = 4;

struct AreaMap {
  int Width = 0;
  std::vector<uint8_t> Flags;

  void Build(const uint8_t* Pixels, int W, int H) {
    Width = W;
    const size_t Size = static_cast<size_t>(W) * H;
    std::vector<uint16_t> Across(Size), Along(Size);
    std::vector<uint8_t> RowOfEight(Size);
    for (int Y = 0; Y < H; ++Y) {
      const size_t Row = static_cast<size_t>(Y) * W;
      for (int X = 0; X < W;) {
        int End = X + 1;
        while (End < W && Pixels[Row + End] == Pixels[Row + X]) ++End;
        for (int I = X; I < End; ++I) {
          Across[Row + I] = static_cast<uint16_t>(std::min(End - X, 0xFFFF));
          RowOfEight[Row + I] = End - I >= TermCell_px;
        }
        X = End;
      }
    }
    // Down[i]: rows from pixel i down whose eight pixels from there are all of i's colour.
    Down.assign(Size, 0);
    for (int Y = H - 1; Y >= 0; --Y)
      for (int X = 0; X < W; ++X) {
        const size_t At = static_cast<size_t>(Y) * W + X;
        if (!RowOfEight[At]) continue;
        const bool More = Y + 1 < H && Down[At + W] > 0 && Pixels[At + W] == Pixels[At];
        Down[At] = static_cast<uint8_t>(More ? std::min(Down[At + W] + 1, TermCell_px) : 1);
      }
    for (int X = 0; X < W; ++X)
      for (int Y = 0; Y < H;) {
        int End = Y + 1;
        while (End < H && Pixels[static_cast<size_t>(End) * W + X] == Pixels[static_cast<size_t>(Y) * W + X])
          ++End;
        for (int I = Y; I < End; ++I)
          Along[static_cast<size_t>(I) * W + X] = static_cast<uint16_t>(std::min(End - Y, 0xFFFF));
        Y = End;
      }
    Flags.resize(Size);
    for (size_t I = 0; I < Size; ++I) {
      const bool Area = (Across[I] >= AreaAcross_px && Along[I] >= AreaShort_px) ||
                        (Along[I] >= AreaAlong_px && Across[I] >= AreaShort_px);
      const bool Solid = Across[I] >= AreaAlong_px && Along[I] >= AreaAlong_px;
      const bool Wide = Across[I] >= AreaAcross_px && Along[I] >= AreaShort_px;
      Flags[I] =
          static_cast<uint8_t>((Area ? AreaFlag : 0) | (Solid ? SolidFlag : 0) | (Wide ? WideFlag : 0));
    }
  }

  uint8_t At(int X, int Y) const { return Flags[static_cast<size_t>(Y) * Width + X]; }
  // True when the 8x8 window at (X, Y), on the screen, is all of one colour.
  bool Uniform(int X, int Y) const { return Down[static_cast<size_t>(Y) * Width + X] >= TermCell_px; }

  std::vector<uint8_t> Down;
};

struct Candidate {
  uint8_t Offset;  // (dy + 4) * 8 + (dx + 4)
  uint8_t Char;
  uint8_t Fore;
  uint8_t Back;
  uint8_t OnCount;
  bool OnArea;  // most of its other pixels belong to an area: it may be a remnant of a glyph
};

int Distance(uint8_t Offset) { return std::abs(Offset % 8 - Reach_px) + std::abs(Offset / 8 - Reach_px); }

// The 8x8 window at (X, Y) split into one mask per colour; Present has bit i for colour i.
struct Window {
  uint64_t Masks[Colours] = {};
  uint16_t Present = 0;

  uint64_t Visible = 0;  // the window's pixels that lie on the screen
  uint64_t InArea = 0;   // those that belong to an area
  uint64_t InSolid = 0;  // those inside a filled rectangle
  uint64_t InWide = 0;   // those on a rectangle's edge or inside it

  // The area flags of the window's pixels; apart from Read, as most windows never need them.
  void ReadAreas(const AreaMap& Areas, int W, int H, int X, int Y) {
    InArea = InSolid = InWide = 0;
    for (int Row = 0; Row < TermCell_px; ++Row) {
      if (Y + Row < 0 || Y + Row >= H) continue;
      for (int Col = 0; Col < TermCell_px; ++Col) {
        if (X + Col < 0 || X + Col >= W) continue;
        const uint8_t Flags = Areas.At(X + Col, Y + Row);
        const uint64_t Bit = uint64_t{1} << (8 * Row + 7 - Col);
        if (Flags & AreaFlag) InArea |= Bit;
        if (Flags & SolidFlag) InSolid |= Bit;
        if (Flags & WideFlag) InWide |= Bit;
      }
    }
  }

  void Read(const uint8_t* Pixels, int W, int H, int X, int Y) {
    for (uint16_t P = Present; P != 0; P &= P - 1) Masks[std::countr_zero(P)] = 0;
    Present = 0;
    Visible = 0;
    for (int Row = 0; Row < TermCell_px; ++Row) {
      if (Y + Row < 0 || Y + Row >= H) continue;
      const uint8_t* Line = Pixels + static_cast<size_t>(Y + Row) * W;
      for (int Col = 0; Col < TermCell_px; ++Col) {
        if (X + Col < 0 || X + Col >= W) continue;
        const uint8_t Colour = Line[X + Col] & 0x0F;
        const uint64_t Bit = uint64_t{1} << (8 * Row + 7 - Col);
        Masks[Colour] |= Bit;
        Visible |= Bit;
        Present |= static_cast<uint16_t>(1u << Colour);
      }
    }
  }

  // The most common colour other than Except (-1: any); 0 when there is none.
  uint8_t Commonest(int Except) const {
    int Best = -1, BestCount = 0;
    for (uint16_t P = Present; P != 0; P &= P - 1) {
      const int Colour = std::countr_zero(P);
      const int Count = std::popcount(Masks[Colour]);
      if (Colour != Except && Count > BestCount) {
        Best = Colour;
        BestCount = Count;
      }
    }
    return Best < 0 ? 0 : static_cast<uint8_t>(Best);
  }
};

// The commonest colour of the 3x3 cells around a cell: the background its text stands on.
uint8_t CommonestAround(const uint8_t* Pixels, int W, int H, int Col, int Row) {
  int Counts[Colours] = {};
  const int X0 = std::max((Col - 1) * TermCell_px, 0), X1 = std::min((Col + 2) * TermCell_px, W);
  const int Y0 = std::max((Row - 1) * TermCell_px, 0), Y1 = std::min((Row + 2) * TermCell_px, H);
  for (int Y = Y0; Y < Y1; ++Y) {
    const uint8_t* Line = Pixels + static_cast<size_t>(Y) * W;
    for (int X = X0; X < X1; ++X) ++Counts[Line[X] & 0x0F];
  }
  return static_cast<uint8_t>(std::max_element(std::begin(Counts), std::end(Counts)) - std::begin(Counts));
}

void AppendUtf8(char32_t Code, std::string& Out) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// The ANSI colour number of each PC colour 0..7 (the PC has blue where ANSI has red).
constexpr int AnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ForeSgr(uint8_t Colour) { return Colour < 8 ? 30 + AnsiOf[Colour] : 90 + AnsiOf[Colour - 8]; }
int BackSgr(uint8_t Colour) { return Colour < 8 ? 40 + AnsiOf[Colour] : 100 + AnsiOf[Colour - 8]; }

}  // namespace

void ReadCells(const uint8_t* Pixels, int Width_px, int Height_px, std::vector<TermCell>& Cells) {
  const int Columns = Width_px / TermCell_px, Rows = Height_px / TermCell_px;
  Cells.assign(static_cast<size_t>(Columns) * Rows, TermCell{});
  if (Columns == 0 || Rows == 0) return;
  AreaMap Areas;
  Areas.Build(Pixels, Width_px, Height_px);

  std::vector<std::vector<Candidate>> Found(Columns);
  std::vector<uint64_t> Offsets(Columns);  // bit o: the cell has a candidate at offset o
  std::vector<const Candidate*> Chosen(Columns);
  std::vector<int> ChosenVotes(Columns);
  std::vector<uint8_t> Backgrounds(Columns);
  struct Placed {
    bool Valid = false;
    int Left = 0, Top = 0, Votes = 0;
  };
  std::vector<Placed> Previous(Columns);  // the glyphs chosen in the row above
  Window Win;
  for (int Row = 0; Row < Rows; ++Row) {
    for (int Col = 0; Col < Columns; ++Col) {
      Found[Col].clear();
      Offsets[Col] = 0;
      const uint8_t Background = CommonestAround(Pixels, Width_px, Height_px, Col, Row);
      Backgrounds[Col] = Background;
      for (int Dy = -Reach_px; Dy < Reach_px; ++Dy)
        for (int Dx = -Reach_px; Dx < Reach_px; ++Dx) {
          const int X = Col * TermCell_px + Dx, Y = Row * TermCell_px + Dy;
          // Most windows are plain background: nothing to read there.
          if (X >= 0 && Y >= 0 && X + TermCell_px <= Width_px && Y + TermCell_px <= Height_px &&
              Areas.Uniform(X, Y) && Pixels[static_cast<size_t>(Y) * Width_px + X] == Background)
            continue;
          Win.Read(Pixels, Width_px, Height_px, X, Y);
          const bool Plain = Win.Visible == ~uint64_t{0} && std::popcount(Win.Present) <= 2;
          bool AreasRead = false;
          for (uint16_t P = Win.Present; P != 0; P &= P - 1) {
            const int Colour = std::countr_zero(P);
            const uint64_t Mask = Win.Masks[Colour];
            // One colour all over is a full block unless it is the background around it (a
            // column of full blocks is an area, yet each of them still a glyph).
            const bool Full = Mask == Win.Visible;
            if (Full && Colour == Background) continue;
            // Whole and in two colours, nothing can hide part of a glyph: the exact lookup decides.
            if (Plain && !Full && FindGlyph(Mask) < 0) continue;
            if (!AreasRead) {
              Win.ReadAreas(Areas, Width_px, Height_px, X, Y);
              AreasRead = true;
            }
            if (Full ? Mask == Win.InSolid : (Mask & ~Win.InArea) == 0) continue;
            // A corner of a filled rectangle beside the text it covers is the rectangle's colour
            // in that cell, not a full block.
            if (Full && (Mask & ~Win.InArea) == 0 && (Mask & Win.InWide) != 0) continue;
            // The screen's edge may cut a glyph, and an area in a third colour (a rectangle
            // filled over the text) may hide part of it.
            const uint8_t Back = Full ? Background : Win.Commonest(Colour);
            const uint64_t Shown = Win.Visible & ~(Win.InArea & ~Mask & ~Win.Masks[Back]);
            int Byte = -1;
            if (Shown == ~uint64_t{0})
              Byte = FindGlyph(Mask);
            else if (std::popcount(Shown) >= LeastVisible_px)
              Byte = FindCutGlyph(Mask, Shown);
            if (Byte < 0) continue;
            // More than half the pixels around it are a filled rectangle: a glyph in the colour
            // of the background around the cell is that background showing beside the
            // rectangle's edge (the gaps between words just above a bar), not text.
            const bool OnArea =
                2 * std::popcount(~Mask & Win.Visible & Win.InArea) > std::popcount(~Mask & Win.Visible);
            if (OnArea && Colour == Background) continue;
            const uint8_t Offset = static_cast<uint8_t>((Dy + Reach_px) * 8 + Dx + Reach_px);
            Found[Col].push_back({Offset, static_cast<uint8_t>(Byte), static_cast<uint8_t>(Colour), Back,
                                  static_cast<uint8_t>(std::popcount(Mask)), OnArea});
            Offsets[Col] |= uint64_t{1} << Offset;
          }
        }
    }
    const auto Votes = [&](int Col, uint8_t Offset) {
      int Count = 0;
      for (int N = std::max(Col - Neighbours, 0); N <= std::min(Col + Neighbours, Columns - 1); ++N)
        Count += (Offsets[N] >> Offset) & 1;
      return Count;
    };
    // Cells anywhere in the row with a glyph at Offset, this one included.
    const auto RowVotes = [&](int Col, uint8_t Offset) {
      int Count = 0;
      for (int N = 0; N < Columns; ++N) Count += N != Col && ((Offsets[N] >> Offset) & 1);
      return Count + 1;
    };
    // Better: more neighbours agree, then nearer the corner, then on the background around (a
    // lower half block, not an upper one in the inverse colours), then fewer pixels on.
    const auto Better = [&](int Col, const Candidate& A, const Candidate& B) {
      const int VA = Votes(Col, A.Offset), VB = Votes(Col, B.Offset);
      if (VA != VB) return VA > VB;
      if (Distance(A.Offset) != Distance(B.Offset)) return Distance(A.Offset) < Distance(B.Offset);
      const bool OnA = A.Back == Backgrounds[Col], OnB = B.Back == Backgrounds[Col];
      if (OnA != OnB) return OnA;
      return A.OnCount < B.OnCount;
    };
    // The left edge of a candidate's window, relative to the row's first cell.
    const auto Left = [](int Col, const Candidate& C) { return Col * TermCell_px + C.Offset % 8 - Reach_px; };
    for (int Col = 0; Col < Columns; ++Col) {
      Chosen[Col] = nullptr;
      // Text on a filled rectangle comes in strings; what is left of a glyph that a rectangle
      // covered stands alone.
      for (const Candidate& C : Found[Col])
        if ((!C.OnArea || RowVotes(Col, C.Offset) >= 2) &&
            (Chosen[Col] == nullptr || Better(Col, C, *Chosen[Col])))
          Chosen[Col] = &C;
      ChosenVotes[Col] = Chosen[Col] != nullptr ? Votes(Col, Chosen[Col]->Offset) : 0;
    }
    // A pixel shows in one glyph only: where the windows of two neighbours overlap, the one that
    // fewer neighbours agree with gives way to its best candidate clear of the other, or to none.
    for (int Col = 0; Col + 1 < Columns; ++Col) {
      if (Chosen[Col] == nullptr || Chosen[Col + 1] == nullptr) continue;
      if (Left(Col + 1, *Chosen[Col + 1]) >= Left(Col, *Chosen[Col]) + TermCell_px) continue;
      const bool RightGives = ChosenVotes[Col + 1] <= ChosenVotes[Col];
      const int Loser = RightGives ? Col + 1 : Col;
      const int Other = RightGives ? Col : Col + 1;
      const Candidate* Replacement = nullptr;
      for (const Candidate& C : Found[Loser]) {
        const bool Clear = RightGives ? Left(Loser, C) >= Left(Other, *Chosen[Other]) + TermCell_px
                                      : Left(Loser, C) + TermCell_px <= Left(Other, *Chosen[Other]);
        if (Clear && (Replacement == nullptr || Better(Loser, C, *Replacement))) Replacement = &C;
      }
      Chosen[Loser] = Replacement;
    }
    // The same between rows: a glyph of this row that overlaps one chosen in the row above gives
    // way to it unless more of its neighbours agree with it, when the one above goes.
    for (int Col = 0; Col < Columns; ++Col) {
      if (Chosen[Col] == nullptr) continue;
      const int MyLeft = Left(Col, *Chosen[Col]);
      const int MyTop = Row * TermCell_px + Chosen[Col]->Offset / 8 - Reach_px;
      for (int Above = std::max(Col - 1, 0);
           Above <= std::min(Col + 1, Columns - 1) && Chosen[Col] != nullptr; ++Above) {
        const Placed& P = Previous[Above];
        if (!P.Valid || MyTop >= P.Top + TermCell_px || MyLeft >= P.Left + TermCell_px ||
            P.Left >= MyLeft + TermCell_px)
          continue;
        if (ChosenVotes[Col] <= P.Votes) {
          Chosen[Col] = nullptr;
        } else {
          TermCell& Lost = Cells[static_cast<size_t>(Row - 1) * Columns + Above];
          Win.Read(Pixels, Width_px, Height_px, Above * TermCell_px, (Row - 1) * TermCell_px);
          Lost = TermCell{};
          Lost.Back = Win.Commonest(-1);
          Previous[Above].Valid = false;
        }
      }
    }
    for (int Col = 0; Col < Columns; ++Col) {
      TermCell& Cell = Cells[static_cast<size_t>(Row) * Columns + Col];
      Placed& P = Previous[Col];
      P.Valid = Chosen[Col] != nullptr;
      if (P.Valid) {
        P.Left = Left(Col, *Chosen[Col]);
        P.Top = Row * TermCell_px + Chosen[Col]->Offset / 8 - Reach_px;
        P.Votes = ChosenVotes[Col];
      }
      if (Chosen[Col] == nullptr) {
        Win.Read(Pixels, Width_px, Height_px, Col * TermCell_px, Row * TermCell_px);
        Cell.Back = Win.Commonest(-1);
        continue;
      }
      Cell.Char = Chosen[Col]->Char;
      Cell.Fore = Chosen[Col]->Fore;
      Cell.Back = Chosen[Col]->Back;
    }
  }
}

void AppendCellChanges(const std::vector<TermCell>& Shown, const std::vector<TermCell>& Wanted, int Columns,
                       int Rows, std::string& Out) {
  const bool All = Shown.size() != Wanted.size();
  int CursorRow = -1, CursorCol = -1;
  int Fore = -1, Back = -1;  // the terminal's colours are not known at the start
  for (int Row = 0; Row < Rows; ++Row)
    for (int Col = 0; Col < Columns; ++Col) {
      const size_t At = static_cast<size_t>(Row) * Columns + Col;
      const TermCell& Cell = Wanted[At];
      if (!All && Shown[At] == Cell) continue;
      if (Row != CursorRow || Col != CursorCol)
        Out += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Col + 1) + "H";
      if (Cell.Fore != Fore || Cell.Back != Back) {
        Out += "\x1b[" + std::to_string(ForeSgr(Cell.Fore)) + ";" + std::to_string(BackSgr(Cell.Back)) + "m";
        Fore = Cell.Fore;
        Back = Cell.Back;
      }
      AppendUtf8(Cp437ToUnicode(Cell.Char), Out);
      CursorRow = Row;
      CursorCol = Col + 1 < Columns ? Col + 1 : -1;  // at the last column the terminal may wrap
    }
}

}  // namespace platform
