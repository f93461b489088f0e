// Reads text back from a picture of the screen, for tests: a framebuffer of colour indices, or a
// screenshot of the window (RGB pixels at an integer scale) turned into one.
//
// Text is drawn with the 8x8 font of platform/charset/font8x8.h, one foreground colour per row, without
// painting the background under the glyphs. A cell of 8x8 pixels at (X, Y) therefore shows byte B
// in colour C exactly when its pixels of colour C are the set pixels of B's glyph. Rows can start
// at any pixel, so the reader tries every origin.
//
// Limits that follow from the pictures themselves: a cell with no pixel of the colour is a blank
// (read as a space; 00h, 20h and FFh look alike). A cell filled wholly with the colour cannot be
// told from the background or a filled rectangle, so it ends a run unless the caller names the
// colour (TextAt with a colour reads it as DBh). Runs made only of glyphs that are plain
// rectangles as wide or as tall as the cell (_, ▄, ▀, ▌, ▐, ─, │) are what the edges of bars and
// lines look like; ReadScreenText leaves them out, and a run of one character whose glyph is a
// plain rectangle (., -, |, ■). TextAt reads them all where the caller names the origin.
#ifndef QUILBY_TESTS_SUPPORT_SCREENTEXT_H_
#define QUILBY_TESTS_SUPPORT_SCREENTEXT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// A picture of the screen in colour indices (0..15), row by row from the top left.
struct Screen {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height entries
};

// RGB pixels, 3 bytes each, row by row from the top left.
struct RgbImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;  // Width * Height * 3 bytes
};

// Where the screen lies in a screenshot: its top-left pixel, how many screenshot pixels each
// screen pixel covers across and down, and the screen's size in screen pixels (0: as many as fit).
struct ScreenshotLayout {
  int OriginX = 0;
  int OriginY = 0;
  int ScaleX = 1;
  int ScaleY = 1;
  int Width = 0;
  int Height = 0;
};

// One row of text found on the screen: the pixel origin of its first character's cell, its
// colour, and its characters as code page 437 bytes.
struct TextRun {
  int X = 0;
  int Y = 0;
  int Colour = 0;
  std::string Text;

  bool operator==(const TextRun&) const = default;
};

// Shows a run in test failure messages (GoogleTest finds it by its name).
void PrintTo(const TextRun& Run, std::ostream* Out);

Screen MakeScreen(int Width, int Height, uint8_t Colour = 0);
uint8_t PixelAt(const Screen& S, int X, int Y);  // 0 outside the screen

// Draws Text with its first cell at (X, Y) in Colour the way the graphics library does (glyph
// pixels only, clipped at the edges), for tests that need a screen without the library.
void DrawText(Screen* S, int X, int Y, uint8_t Colour, const std::string& Text);
void FillRect(Screen* S, int X1, int Y1, int X2, int Y2, uint8_t Colour);  // inclusive corners

// Every run of text on the screen, ordered by Y, then X. A run starts and ends with a character
// that is not blank and holds the blanks between; where two readings of the same pixels compete
// (a row of text and its inverse, or a row and a shifted copy), the one with more characters wins.
std::vector<TextRun> ReadScreenText(const Screen& S);

// The text of the cells at (X, Y), (X + 8, Y), ... in Colour, up to the first cell that is not a
// character of that colour or the screen's right edge, trailing blanks removed. With Colour -1 the
// reader picks the colour whose reading from (X, Y) is the text (as ReadScreenText chooses).
// Leading blanks are kept, so that a row drawn at X reads exactly as drawn.
std::string TextAt(const Screen& S, int X, int Y, int Colour = -1);

// The byte whose glyph the 8x8 cell at (X, Y) shows in Colour: 0x20 for a blank cell, 0xDB for a
// full one, -1 when the cell shows no character.
int CharAt(const Screen& S, int X, int Y, int Colour);

// Turns a screenshot into colour indices through platform::Palette, reading each screen pixel at
// the centre of its block. Fails, with a message naming the first pixel, when the layout does not
// fit the image or a pixel's colour is not in the palette.
bool ScreenFromRgb(const RgbImage& Image, const ScreenshotLayout& Layout, Screen* Out, std::string* Error);

// Shows a CP437 string with its non-printable bytes as \xNN, for test failure messages.
std::string Printable(const std::string& Text);

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_SCREENTEXT_H_
