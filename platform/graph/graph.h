// The graphics library: a screen of 16-colour pixels drawn with a fixed 8x8 font.
//
// The library keeps a framebuffer of colour indices (0..15, the EGA/VGA palette) and shows it on a
// device: a window on the desktop, the text terminal the program runs in when there is no desktop,
// or a memory device with no window for tests; the layer above chooses which (DeviceHooks). Five display
// drivers are held in memory as descriptors; each must be registered before InitGraph, which detects the
// adapter (VGA in 16 colours: 640x480 in a window, 8 pixels per cell in a terminal) or takes the driver and
// mode it is asked for.
//
// Every operation keeps a text plane beside the pixels: one character cell per 8x8 pixels, with a
// character and its two colours (textplane.h says how each operation changes it). The device is
// handed both; a window shows the pixels, a terminal the cells.
//
// Error reporting follows one rule: an operation that fails stores a code that GraphResult returns
// and clears. Drawing before a successful InitGraph, or after RestoreCrtMode, writes a "BGI Error"
// line on standard output and ends the program with exit code 1.
//
// Coordinates are pixels with (0,0) at the top left; rectangles are inclusive. Everything drawn is
// clipped at the screen's edge.
#ifndef QUILBY_PLATFORM_GRAPH_GRAPH_H_
#define QUILBY_PLATFORM_GRAPH_GRAPH_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class Device;
}

namespace graph {

// Result codes.
enum : int16_t {
  grOk = 0,
  grNoInitGraph = -1,
  grNotDetected = -2,
  grFileNotFound = -3,
  grInvalidDriver = -4,
  grNoLoadMem = -5,
  grNoScanMem = -6,
  grNoFloodMem = -7,
  grFontNotFound = -8,
  grNoFontMem = -9,
  grInvalidMode = -10,
  grError = -11,
  grIOerror = -12,
  grInvalidFont = -13,
  grInvalidFontNum = -14,
};

// Drivers, as InitGraph takes and returns them.
enum : int16_t {
  Detect = 0,
  CGA = 1,
  MCGA = 2,
  EGA = 3,
  EGA64 = 4,
  EGAMono = 5,
  IBM8514 = 6,
  HercMono = 7,
  ATT400 = 8,
  VGA = 9,
  PC3270 = 10,
};

// Modes of each driver.
enum : int16_t {
  CGAC0 = 0,
  CGAC1 = 1,
  CGAC2 = 2,
  CGAC3 = 3,
  CGAHi = 4,  // 320x200, 640x200
  MCGAC0 = 0,
  MCGAC1 = 1,
  MCGAC2 = 2,
  MCGAC3 = 3,
  MCGAMed = 4,
  MCGAHi = 5,  // ..., 640x200, 640x480
  EGALo = 0,
  EGAHi = 1,  // 640x200, 640x350
  EGA64Lo = 0,
  EGA64Hi = 1,
  EGAMonoHi = 3,   // 640x350
  HercMonoHi = 0,  // 720x348
  ATT400C0 = 0,
  ATT400C1 = 1,
  ATT400C2 = 2,
  ATT400C3 = 3,
  ATT400Med = 4,
  ATT400Hi = 5,  // 640x400
  VGALo = 0,
  VGAMed = 1,
  VGAHi = 2,     // 640x200, 640x350, 640x480
  PC3270Hi = 0,  // 720x350
};

// Colours of the 16-colour palette.
enum : uint16_t {
  Black,
  Blue,
  Green,
  Cyan,
  Red,
  Magenta,
  Brown,
  LightGray,
  DarkGray,
  LightBlue,
  LightGreen,
  LightCyan,
  LightRed,
  LightMagenta,
  Yellow,
  White,
};

constexpr uint16_t EmptyFill = 0;
constexpr uint16_t SolidFill = 1;
constexpr uint16_t NormalPut = 0;

// A display driver held in the program's memory.
struct DriverImage;
extern const DriverImage CgaDriverImage;     // CGA, also MCGA
extern const DriverImage EgaVgaDriverImage;  // EGA and VGA
extern const DriverImage HercDriverImage;    // Hercules monochrome
extern const DriverImage AttDriverImage;     // AT&T 400-line
extern const DriverImage Pc3270DriverImage;  // IBM 3270 PC

// Registers a driver. Returns its driver number (>= 0), or a negative code that GraphResult also
// gives: grInvalidDriver for an image that is not a driver, grError after InitGraph.
int16_t RegisterBGIdriver(const DriverImage* Driver);

// Enters graphics mode. GraphDriver Detect lets the library choose the adapter and mode and returns
// them; any other driver uses the given mode. PathToDriver is where driver files would be read from;
// drivers are only ever taken from memory. On failure GraphResult is not grOk (grNotDetected when no
// display can be opened) and the library stays uninitialised.
void InitGraph(int16_t& GraphDriver, int16_t& GraphMode, const std::string& PathToDriver);

int16_t GraphResult();
std::string GraphErrorMsg(int16_t ErrorCode);

void ClearDevice();  // clears to the background colour; current position (0,0)
void SetColor(uint16_t Color);
uint16_t GetColor();
void SetBkColor(uint16_t Color);
uint16_t GetBkColor();
void SetFillStyle(uint16_t Pattern, uint16_t Color);
void Bar(int X1, int Y1, int X2, int Y2);  // filled with the fill colour, no outline
void MoveTo(int X, int Y);
int GetX();
int GetY();
int GetMaxX();
int GetMaxY();

// Draws the bytes of Text as code-page-437 characters, in the drawing colour, with the top-left
// corner of the first character at the current position; pixels of a glyph that are off are left
// alone. The current x advances by TextWidth(Text); y does not change.
void OutText(std::string_view Text);
int TextHeight(std::string_view Text);  // 8
int TextWidth(std::string_view Text);   // 8 per character

// Bytes needed to save the rectangle with GetImage: a small header, one byte per pixel and the
// rectangle's text cells (see textplane.h). PutImage puts the cells back with the pixels.
uint32_t ImageSize(int X1, int Y1, int X2, int Y2);
void GetImage(int X1, int Y1, int X2, int Y2, void* BitMap);
// Puts a saved image back with its top-left corner at (X, Y). BitBlt must be NormalPut (a copy);
// any other operation sets grError and draws nothing.
void PutImage(int X, int Y, const void* BitMap, uint16_t BitBlt);

// Leaves graphics mode: the window closes or the terminal is put back as it was, and text goes to
// standard output again. A second call does nothing. Drawing afterwards is an error (see the top
// of this file).
void RestoreCrtMode();
// Releases the library's memory and leaves graphics mode if RestoreCrtMode has not. The library is
// then as at program start: no driver registered, not initialised, the display as the device.
void CloseGraph();

// -- Beyond the classic interface --

// The device that InitGraph opens. Null (the default) leaves the choice to DeviceHooks::OpenDefault.
// Tests pass a memory device. Must be called before InitGraph; CloseGraph closes and forgets it, so
// the device must live until CloseGraph.
void UseDevice(platform::Device* Device);

// What the library calls around the device it opens, set by the display layer: OpenDefault gives
// the device when none was chosen (null, or returning null: InitGraph fails with grNotDetected),
// Opened is told of every device once it is open and the library is in graphics mode, and Closing
// just before the library closes it. Any of them may be null. CloseGraph keeps them.
struct DeviceHooks {
  platform::Device* (*OpenDefault)(int& Width_px, int& Height_px) = nullptr;
  void (*Opened)(platform::Device* Dev) = nullptr;
  void (*Closing)() = nullptr;
};
void UseDeviceHooks(const DeviceHooks& Hooks);

// A device whose screen follows its display (the terminal) was asked for another size: the screen
// takes the size the device wants now, all colour 0 in its text plane and pixels, the current
// position (0,0); GetMaxX and GetMaxY tell the new size from then on. True when the screen was
// cleared so (the caller draws it all again; a device that could not take the size keeps the old
// one, cleared); false when nothing changed: the size is the same, or the memory for a larger one
// cannot be had, and what was drawn stays. Colours and the fill are kept.
bool FollowScreenSize();

// The window's title (the shown file's name); a device without a title ignores it.
void SetCaption(std::string_view Caption);

// The framebuffer: (GetMaxX()+1) x (GetMaxY()+1) colour indices, row by row; null before InitGraph.
// The device is handed the text plane with it (device.h).
// It stays readable after RestoreCrtMode, until CloseGraph.
const uint8_t* FrameBuffer();

}  // namespace graph

#endif  // QUILBY_PLATFORM_GRAPH_GRAPH_H_
