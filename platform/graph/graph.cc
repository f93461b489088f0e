// The graphics library's state is module-level, as the classic interface implies: one screen, one
// current position, one drawing colour. Its life has three phases:
//   not initialised  - nothing to draw on; drawing calls end the program ("Graphics not initialized")
//   graphics mode    - a device is open and the framebuffer is shown on it
//   text mode again  - after RestoreCrtMode; the device is closed, drawing calls end the program
//                      ("Not in graphics mode"); the framebuffer is kept for whoever wants to read it
// CloseGraph returns to the first phase with nothing registered, so that one process can go through
// the whole life more than once.
//
// Beside the framebuffer the library keeps the screen's text plane (textplane.h), changed by the same
// operations, so that a device that shows text is handed the characters that were drawn.
//
// Every drawing call tells the device which framebuffer rows it changed; the device decides when to
// show them, and the input layer asks it to show them now before it waits. Which device opens when
// none was chosen, and who reads input from it, is the business of the layer above (DeviceHooks).
//
// The library owns the device it opened: it closes it on RestoreCrtMode, on CloseGraph and, as exit
// work, however the program ends; CloseGraph also forgets the device chosen with UseDevice.
#include "platform/graph/graph.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/charset/font8x8.h"
#include "platform/graph/graphdrivers.h"
#include "platform/graph/textplane.h"
#include "platform/input/device.h"
#include "platform/os/console.h"
#include "platform/os/memory.h"
#include "platform/os/process.h"

namespace graph {
namespace {

enum class Phase { NotInitialised, Graphics, TextAgain };

// The image header: width and height in pixels, 16 bits each, little-endian.
constexpr uint32_t ImageHeaderBytes = 4;
using platform::Cell_px;  // a glyph of the font fills one cell

Phase State = Phase::NotInitialised;
int16_t Result = grOk;
bool Registered[PC3270 + 1] = {};
platform::Device* ChosenDevice = nullptr;
DeviceHooks Hooks;
platform::Device* OpenDevice = nullptr;
std::string Caption;

uint8_t* Pixels = nullptr;  // Width_px x Height_px, from platform::Allocate
size_t PixelRoom = 0;       // bytes at Pixels, at least Width_px x Height_px
TextPlane Plane;
int Width_px = 0;
int Height_px = 0;

uint16_t DrawColour = White;
uint16_t BackColour = Black;
uint16_t FillPattern = SolidFill;
uint16_t FillColour = White;
int CurrentX = 0;
int CurrentY = 0;

// Ends the program unless the screen is in graphics mode.
void RequireGraphics() {
  if (State == Phase::Graphics) return;
  platform::WriteErrorLine(State == Phase::TextAgain ? "BGI Error:  Not in graphics mode"
                                                     : "BGI Error: Graphics not initialized (use InitGraph)");
  platform::Exit(1);
}

uint8_t Index(uint16_t Colour) { return static_cast<uint8_t>(Colour & 0x0F); }

// Rows FirstRow..LastRow changed (unclipped; nothing when they lie off the screen), the text plane
// included: it is brought up to date before this is called.
void Changed(int FirstRow, int LastRow) {
  FirstRow = std::max(FirstRow, 0);
  LastRow = std::min(LastRow, Height_px - 1);
  if (FirstRow > LastRow) return;
  OpenDevice->Update(Pixels, Plane.Cells, FirstRow, LastRow);
}

void FillRect(int X1, int Y1, int X2, int Y2, uint8_t Colour) {
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, Width_px - 1);
  Y2 = std::min(Y2, Height_px - 1);
  if (X1 > X2 || Y1 > Y2) return;
  uint8_t* const First = &Pixels[static_cast<size_t>(Y1) * Width_px + X1];
  if (X1 == 0 && X2 == Width_px - 1) {
    // Whole rows lie end to end: one fill (a cleared screen is a single memset).
    std::memset(First, Colour, static_cast<size_t>(Y2 - Y1 + 1) * Width_px);
  } else {
    for (int Y = Y1; Y <= Y2; ++Y)
      std::memset(First + static_cast<size_t>(Y - Y1) * Width_px, Colour, X2 - X1 + 1);
  }
  Changed(Y1, Y2);
}

// A glyph row as a pixel mask: entry B has the byte of each pixel whose bit is set in B all ones,
// in memory order (bit 7, the leftmost pixel, at the lowest address). With it a glyph row is drawn
// by one 8-byte merge instead of eight tests and stores.
constexpr std::array<uint64_t, 256> MakeRowMasks() {
  std::array<uint64_t, 256> Masks{};
  for (int Bits = 0; Bits < 256; ++Bits) {
    for (int Col = 0; Col < Cell_px; ++Col) {
      if ((Bits & (0x80 >> Col)) == 0) continue;
      const int Byte = std::endian::native == std::endian::little ? Col : Cell_px - 1 - Col;
      Masks[Bits] |= uint64_t{0xFF} << (8 * Byte);
    }
  }
  return Masks;
}
constexpr std::array<uint64_t, 256> RowMasks = MakeRowMasks();

// Draws glyph C into the cell whose top left pixel is Cell, framebuffer rows Stride bytes apart,
// the whole cell on the screen: the pixels of set bits take the colour (Colours holds it in every
// byte), the others are left alone. The glyph's rows are read before any pixel is written, since
// pixel stores may alias anything and would make the compiler read them again.
void DrawWholeGlyph(uint8_t* Cell, size_t Stride, uint8_t C, uint64_t Colours) {
  uint8_t Glyph[Cell_px];
  std::memcpy(Glyph, platform::Font8x8[C], sizeof Glyph);
  uint64_t AnyBits;
  std::memcpy(&AnyBits, Glyph, sizeof AnyBits);
  if (AnyBits == 0) return;  // a blank glyph (a space) changes nothing
  for (int GlyphRow = 0; GlyphRow < Cell_px; ++GlyphRow, Cell += Stride) {
    const uint64_t Mask = RowMasks[Glyph[GlyphRow]];
    uint64_t Shown;
    std::memcpy(&Shown, Cell, sizeof Shown);
    Shown ^= (Shown ^ Colours) & Mask;
    std::memcpy(Cell, &Shown, sizeof Shown);
  }
}

// The same for a cell that lies partly off the screen: pixel by pixel, each one clipped. Kept out
// of line: it is rare, and inlined its counters would crowd the merge loop out of registers.
[[gnu::noinline]] void DrawClippedGlyph(int X, int Y, uint8_t C, uint8_t Colour) {
  // The cell's rows and columns that lie on the screen, half-open.
  const int FirstCol = std::max(0, -X), EndCol = std::min(Cell_px, Width_px - X);
  const int FirstRow = std::max(0, -Y), EndRow = std::min(Cell_px, Height_px - Y);
  for (int GlyphRow = FirstRow; GlyphRow < EndRow; ++GlyphRow) {
    const uint8_t Bits = platform::Font8x8[C][GlyphRow];
    uint8_t* const Row = &Pixels[static_cast<size_t>(Y + GlyphRow) * Width_px];
    for (int Col = FirstCol; Col < EndCol; ++Col)
      if (Bits & (0x80 >> Col)) Row[X + Col] = Colour;
  }
}

void Order(int& Low, int& High) {
  if (Low > High) std::swap(Low, High);
}

void CloseDevice() {
  if (OpenDevice == nullptr) return;
  if (Hooks.Closing != nullptr) Hooks.Closing();
  OpenDevice->Close();
  OpenDevice = nullptr;
}

// Exit work: a device's machinery (the window's thread, the terminal's raw mode) must not outlive
// the program, however it ends.
void CloseDeviceAtExit() { CloseDevice(); }

void Fail(int16_t Code) { Result = Code; }

// Frees the framebuffer and the text plane.
void DropScreen() {
  platform::Release(Pixels, PixelRoom);
  PixelRoom = 0;
  DropPlane(Plane);
}

// Room in the framebuffer for Bytes pixels: the memory is kept while it has room, and a framebuffer
// that cannot have more stays as it was (false).
bool PixelRoomFor(size_t Bytes) {
  if (Bytes <= PixelRoom) return true;
  auto* Larger = static_cast<uint8_t*>(platform::Allocate(Bytes));
  if (Larger == nullptr) return false;
  if (Pixels != nullptr)
    std::memcpy(Larger, Pixels, static_cast<size_t>(Width_px) * static_cast<size_t>(Height_px));
  platform::Release(Pixels, PixelRoom);
  Pixels = Larger;
  PixelRoom = Bytes;
  return true;
}

}  // namespace

int16_t RegisterBGIdriver(const DriverImage* Driver) {
  if (State != Phase::NotInitialised) {
    Fail(grError);
    return grError;
  }
  if (Driver == nullptr || Driver->Magic != DriverImageMagic) {
    Fail(grInvalidDriver);
    return grInvalidDriver;
  }
  for (int16_t Number : Driver->Drivers)
    if (Number != 0) Registered[Number] = true;
  return Driver->Drivers[0];
}

void InitGraph(int16_t& GraphDriver, int16_t& GraphMode, const std::string&) {
  if (State == Phase::Graphics) {
    Fail(grError);
    return;
  }
  int16_t Driver = GraphDriver;
  int16_t Mode = GraphMode;
  if (Driver == Detect) {
    // Every screen this library opens is a VGA in its best mode.
    Driver = VGA;
    Mode = VGAHi;
  }
  if (Driver < 0 || Driver > PC3270) {
    Fail(grInvalidDriver);
    return;
  }
  if (ImageFor(Driver) == nullptr || !Registered[Driver]) {
    // The driver would have to come from a file, and drivers are only ever taken from memory.
    Fail(grFileNotFound);
    return;
  }
  const ModeGeometry* Geometry = FindMode(Driver, Mode);
  if (Geometry == nullptr) {
    Fail(grInvalidMode);
    return;
  }
  // Without a chosen device: the window, else the terminal, whose size is its own.
  int Width = Geometry->Width_px;
  int Height = Geometry->Height_px;
  platform::Device* Dev = ChosenDevice;
  if (Dev != nullptr ? !Dev->Open(Width, Height)
                     : Hooks.OpenDefault == nullptr || (Dev = Hooks.OpenDefault(Width, Height)) == nullptr) {
    Fail(grNotDetected);
    return;
  }
  // The screen's memory, now that its size is known; without it there is no screen to draw on.
  DropScreen();
  const size_t Bytes = static_cast<size_t>(Width) * static_cast<size_t>(Height);
  if (!PixelRoomFor(Bytes) || !SizePlane(Plane, Width, Height)) {
    DropScreen();
    Dev->Close();
    Fail(grNoLoadMem);
    return;
  }
  std::memset(Pixels, 0, Bytes);
  OpenDevice = Dev;
  (void)platform::AddExitWork(CloseDeviceAtExit);
  Width_px = Width;
  Height_px = Height;
  DrawColour = White;
  BackColour = Black;
  FillPattern = SolidFill;
  FillColour = White;
  CurrentX = CurrentY = 0;
  State = Phase::Graphics;
  Result = grOk;
  if (!Caption.empty()) Dev->SetTitle(Caption);
  if (Hooks.Opened != nullptr) Hooks.Opened(Dev);
  GraphDriver = Driver;
  GraphMode = Mode;
}

int16_t GraphResult() {
  int16_t Code = Result;
  Result = grOk;
  return Code;
}

void ClearDevice() {
  RequireGraphics();
  BarCells(Plane, 0, 0, Width_px - 1, Height_px - 1, Index(BackColour));
  FillRect(0, 0, Width_px - 1, Height_px - 1, Index(BackColour));
  CurrentX = CurrentY = 0;
}

void SetColor(uint16_t Color) {
  RequireGraphics();
  DrawColour = Color;
}

uint16_t GetColor() {
  RequireGraphics();
  return DrawColour;
}

void SetBkColor(uint16_t Color) {
  RequireGraphics();
  BackColour = Color;
}

uint16_t GetBkColor() {
  RequireGraphics();
  return BackColour;
}

void SetFillStyle(uint16_t Pattern, uint16_t Color) {
  RequireGraphics();
  if (Pattern != EmptyFill && Pattern != SolidFill) {
    Fail(grError);
    return;
  }
  FillPattern = Pattern;
  FillColour = Color;
}

void Bar(int X1, int Y1, int X2, int Y2) {
  RequireGraphics();
  Order(X1, X2);
  Order(Y1, Y2);
  const uint8_t Colour = Index(FillPattern == EmptyFill ? BackColour : FillColour);
  BarCells(Plane, X1, Y1, X2, Y2, Colour);
  FillRect(X1, Y1, X2, Y2, Colour);
}

void MoveTo(int X, int Y) {
  RequireGraphics();
  CurrentX = X;
  CurrentY = Y;
}

int GetX() {
  RequireGraphics();
  return CurrentX;
}

int GetY() {
  RequireGraphics();
  return CurrentY;
}

int GetMaxX() {
  RequireGraphics();
  return Width_px - 1;
}

int GetMaxY() {
  RequireGraphics();
  return Height_px - 1;
}

void OutText(std::string_view Text) {
  RequireGraphics();
  const uint8_t Colour = Index(DrawColour);
  const uint64_t Colours = Colour * 0x0101010101010101ULL;
  const bool RowsOnScreen = CurrentY >= 0 && CurrentY <= Height_px - Cell_px;
  const int End = CurrentX + TextWidth(Text);
  const size_t Stride = static_cast<size_t>(Width_px);
  uint8_t* const RowStart = RowsOnScreen ? Pixels + static_cast<size_t>(CurrentY) * Stride : nullptr;
  const int LastWholeX = Width_px - Cell_px;
  int X = CurrentX;
  // Cells are drawn up to the first that starts past the right edge; the rest cannot show.
  for (size_t N = 0; N < Text.size() && X < Width_px; ++N, X += Cell_px) {
    if (X <= -Cell_px) continue;
    const auto C = static_cast<uint8_t>(Text[N]);
    if (RowsOnScreen && X >= 0 && X <= LastWholeX) {
      DrawWholeGlyph(RowStart + X, Stride, C, Colours);
    } else {
      DrawClippedGlyph(X, CurrentY, C, Colour);
    }
  }
  TextCells(Plane, CurrentX, CurrentY, Text, Colour);
  if (!Text.empty() && CurrentX < Width_px && End > 0) Changed(CurrentY, CurrentY + Cell_px - 1);
  CurrentX = End;
}

int TextHeight(std::string_view) { return Cell_px; }

int TextWidth(std::string_view Text) { return Cell_px * static_cast<int>(Text.size()); }

uint32_t ImageSize(int X1, int Y1, int X2, int Y2) {
  Order(X1, X2);
  Order(Y1, Y2);
  return ImageHeaderBytes + static_cast<uint32_t>(X2 - X1 + 1) * static_cast<uint32_t>(Y2 - Y1 + 1) +
         CellImageBytes(X1, Y1, X2, Y2);
}

void GetImage(int X1, int Y1, int X2, int Y2, void* BitMap) {
  RequireGraphics();
  Order(X1, X2);
  Order(Y1, Y2);
  const int Width = X2 - X1 + 1;
  const int Height = Y2 - Y1 + 1;
  uint8_t* Out = static_cast<uint8_t*>(BitMap);
  Out[0] = static_cast<uint8_t>(Width);
  Out[1] = static_cast<uint8_t>(Width >> 8);
  Out[2] = static_cast<uint8_t>(Height);
  Out[3] = static_cast<uint8_t>(Height >> 8);
  Out += ImageHeaderBytes;
  // Pixels off the screen are saved as colour 0; PutImage clips them away again.
  for (int Y = Y1; Y <= Y2; ++Y)
    for (int X = X1; X <= X2; ++X) {
      const bool On = X >= 0 && Y >= 0 && X < Width_px && Y < Height_px;
      *Out++ = On ? Pixels[static_cast<size_t>(Y) * Width_px + X] : 0;
    }
  // The cells follow the pixels.
  SaveCells(Plane, X1, Y1, X2, Y2, Out);
}

void PutImage(int X, int Y, const void* BitMap, uint16_t BitBlt) {
  RequireGraphics();
  // Only a copy is kept of the classic put operations: nothing draws with the others.
  if (BitBlt != NormalPut) {
    Fail(grError);
    return;
  }
  const uint8_t* In = static_cast<const uint8_t*>(BitMap);
  const int Width = In[0] | (In[1] << 8);
  const int Height = In[2] | (In[3] << 8);
  In += ImageHeaderBytes;
  for (int Row = 0; Row < Height; ++Row, In += Width) {
    const int PY = Y + Row;
    if (PY < 0 || PY >= Height_px) continue;
    const int FirstCol = std::max(0, -X), EndCol = std::min(Width, Width_px - X);
    if (FirstCol < EndCol)
      std::memcpy(&Pixels[static_cast<size_t>(PY) * Width_px + X + FirstCol], In + FirstCol,
                  EndCol - FirstCol);
  }
  PutCells(Plane, X, Y, In);
  Changed(Y, Y + Height - 1);
}

bool FollowScreenSize() {
  if (State != Phase::Graphics) return false;
  int Width = 0, Height = 0;
  if (!OpenDevice->WantedSize(Width, Height) || Width < Cell_px || Height < Cell_px ||
      (Width == Width_px && Height == Height_px))
    return false;
  const size_t Bytes = static_cast<size_t>(Width) * static_cast<size_t>(Height);
  // The memory first: a screen that cannot have it keeps its size, and the device with it.
  if (!PixelRoomFor(Bytes) || !ResizePlane(Plane, Width, Height)) return false;
  if (OpenDevice->Resize(Width, Height)) {
    Width_px = Width;
    Height_px = Height;
  } else {
    // The device keeps its size: so does the screen, cleared all the same.
    (void)ResizePlane(Plane, Width_px, Height_px);
  }
  std::memset(Pixels, 0, static_cast<size_t>(Width_px) * static_cast<size_t>(Height_px));
  CurrentX = CurrentY = 0;
  return true;
}

void RestoreCrtMode() {
  if (State != Phase::Graphics) return;
  CloseDevice();
  State = Phase::TextAgain;
}

void CloseGraph() {
  CloseDevice();
  State = Phase::NotInitialised;
  Result = grOk;
  std::fill(std::begin(Registered), std::end(Registered), false);
  ChosenDevice = nullptr;
  Caption.clear();
  DropScreen();
  Width_px = Height_px = 0;
}

void UseDevice(platform::Device* Device) { ChosenDevice = Device; }

void UseDeviceHooks(const DeviceHooks& With) { Hooks = With; }

void SetCaption(std::string_view Text) {
  Caption = Text;
  if (OpenDevice != nullptr) OpenDevice->SetTitle(Caption);
}

const uint8_t* FrameBuffer() { return Pixels; }

}  // namespace graph
