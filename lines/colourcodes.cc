/*
 * Walks a line's bytes, takes the colour codes out of it and gives each character left the colours
 * in force there. ShownCharacters offers every escape byte to ReadColourCode, which parses the
 * numbers and passes them one by one to Parameters, a small state machine that changes a
 * ColourState. RGB and 256-colour values are reduced to the 16 palette colours on the way. Bold is
 * kept apart from the foreground and joined to it only by Shown, so the order in which the two are
 * set does not matter.
 */
#include "lines/colourcodes.h"

#include <initializer_list>

#include "platform/charset/palette.h"

namespace lines {
namespace {

// A number grows no further once it is this large: every parameter beyond 255 means the same (none
// in range), and thirty digits must not overflow.
constexpr uint32_t LargeNumber = 100000;

// The nearest of the 16 colours to 0xRRGGBB, the lower index where two are as near.
uint8_t NearestColour(uint32_t Rgb) {
  const auto Part = [](uint32_t C, int Shift) { return static_cast<int>((C >> Shift) & 0xFF); };
  int Best = 0;
  long BestDistance = -1;
  for (int I = 0; I < platform::PaletteColours; ++I) {
    long Distance = 0;
    for (int Shift : {16, 8, 0}) {
      const long D = Part(Rgb, Shift) - Part(platform::Palette[I], Shift);
      Distance += D * D;
    }
    // The strict comparison is what keeps the lower index on a tie; -1 marks that nothing has been
    // measured yet.
    if (BestDistance < 0 || Distance < BestDistance) {
      Best = I;
      BestDistance = Distance;
    }
  }
  return static_cast<uint8_t>(Best);
}

// The colour of xterm's 256-colour number N: the 16 colours, a 6x6x6 cube and 24 greys.
uint8_t ColourOf256(uint32_t N) {
  if (N < 8) return static_cast<uint8_t>(platform::TerminalColourOrder[N]);
  if (N < 16) return static_cast<uint8_t>(platform::TerminalColourOrder[N - 8] + 8);
  if (N < 232) {
    const auto Level = [](uint32_t Step) { return Step == 0 ? 0u : 55 + 40 * Step; };
    const uint32_t Cube = N - 16;
    // For N = 208, Cube is 192, giving steps 5, 2 and 0 and so levels 255, 135 and 0.
    return NearestColour(Level(Cube / 36) << 16 | Level(Cube / 6 % 6) << 8 | Level(Cube % 6));
  }
  const uint32_t Grey = 8 + 10 * (N - 232);
  return NearestColour(Grey << 16 | Grey << 8 | Grey);
}

// Takes a code's parameters one at a time into State.
struct Parameters {
  ColourState& State;
  // After 38 or 48: which is set, and what of "5;N" or "2;R;G;B" has come.
  enum class Phase : uint8_t { Plain, Kind, Indexed, Red, Green, Blue } Now = Phase::Plain;
  bool Back = false;
  uint32_t Red = 0, Green = 0;

  void Set(uint8_t Colour) { (Back ? State.Back : State.Fore) = Colour; }

  void Take(uint32_t N) {
    switch (Now) {
      case Phase::Plain:
        break;
      case Phase::Kind:
        // Any other kind is dropped and the next number is read as an ordinary one: "38;7;1" sets
        // bold.
        Now = N == 5 ? Phase::Indexed : N == 2 ? Phase::Red : Phase::Plain;
        return;
      case Phase::Indexed:
        // An index out of range is still consumed, so it cannot be taken for a code of its own.
        if (N <= 255) Set(ColourOf256(N));
        Now = Phase::Plain;
        return;
      case Phase::Red:
        Red = N;
        Now = Phase::Green;
        return;
      case Phase::Green:
        Green = N;
        Now = Phase::Blue;
        return;
      case Phase::Blue:
        // The range check comes before the packing, as a larger part would spill into its
        // neighbour's bits.
        if (Red <= 255 && Green <= 255 && N <= 255) Set(NearestColour(Red << 16 | Green << 8 | N));
        Now = Phase::Plain;
        return;
    }
    const auto Colour = [](uint32_t Terminal) {
      return static_cast<uint8_t>(platform::TerminalColourOrder[Terminal]);
    };
    if (N == 0) {
      State = ColourState{};
    } else if (N == 1) {
      State.Bold = true;
    } else if (N == 22) {
      State.Bold = false;
    } else if (N >= 30 && N <= 37) {
      State.Fore = Colour(N - 30);
    } else if (N == 39) {
      State.Fore = TextColour;
    } else if (N >= 40 && N <= 47) {
      State.Back = Colour(N - 40);
    } else if (N == 49) {
      State.Back = ScreenColour;
    } else if (N >= 90 && N <= 97) {
      State.Fore = Colour(N - 90) + 8;
    } else if (N >= 100 && N <= 107) {
      State.Back = Colour(N - 100) + 8;
    } else if (N == 38 || N == 48) {
      Back = N == 48;
      Now = Phase::Kind;
    }
  }
};

}  // namespace

CharColours ColourState::Shown() const {
  CharColours Colours{Fore, Back};
  if (Bold) {
    // Colours 8 to 15 are bright already and stay as they are.
    if (Fore < 8) Colours.Fore = Fore + 8;
    if (Fore == TextColour) Colours.Fore = BrightTextColour;
  }
  return Colours;
}

uint8_t ForeIndex(uint8_t Fore, uint8_t Text) {
  if (Fore == TextColour) return Text;
  if (Fore == BrightTextColour) return Text < 8 ? Text + 8 : Text;
  return Fore;
}

size_t ReadColourCode(const uint8_t* P, const uint8_t* End, ColourState& State, bool& Unfinished) {
  Unfinished = false;
  const size_t Have = static_cast<size_t>(End - P);
  const size_t Most = Have < MaxColourCodeBytes ? Have : MaxColourCodeBytes;
  if (Most < 2) {
    Unfinished = Most < MaxColourCodeBytes;
    return 0;
  }
  if (P[0] != Escape || P[1] != '[') return 0;
  // The parameters act on a copy, which becomes State only once the code is whole.
  ColourState Next = State;
  // Made anew for each code, so a colour cut short, as in "38;5m", changes nothing and does not
  // carry over.
  Parameters Taking{Next};
  uint32_t Number = 0;
  for (size_t I = 2; I < Most; ++I) {
    const uint8_t C = P[I];
    if (C >= '0' && C <= '9') {
      if (Number < LargeNumber) Number = Number * 10 + (C - '0');
    } else if (C == ';' || C == 'm') {
      // An empty parameter arrives as 0, so "1;m" sets bold and then resets everything.
      Taking.Take(Number);
      Number = 0;
      if (C == 'm') {
        State = Next;
        return I + 1;
      }
    } else {
      return 0;
    }
  }
  // More bytes can help only if all at hand were read and the limit was not reached.
  Unfinished = Most == Have && Have < MaxColourCodeBytes;
  return 0;
}

size_t ShownCharacters(const uint8_t* Chars, size_t Count, size_t From, size_t Max, uint8_t* Out,
                       CharColours* Colours) {
  ColourState State;
  size_t Column = 1, Written = 0;
  const uint8_t* const End = Chars + Count;
  for (const uint8_t* P = Chars; P < End && Written < Max;) {
    if (*P == Escape) {
      bool Unfinished;
      const size_t Code = ReadColourCode(P, End, State, Unfinished);
      if (Code > 0) {
        P += Code;
        continue;
      }
    }
    // Codes before From are still applied, so the first character written has its right colours;
    // only characters advance Column.
    if (Column >= From) {
      if (Colours != nullptr) Colours[Written] = State.Shown();
      Out[Written++] = *P;
    }
    ++Column;
    ++P;
  }
  return Written;
}

}  // namespace lines
