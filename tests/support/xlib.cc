// What the session asks of the X server itself: screenshots, the pointer's image (through XFixes)
// and the window manager's close request. Apart from the rest of the session code, whose names
// Xlib's macros (Status, None, Bool) would change.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/xsession.h"

namespace testsupport {
namespace {

// The 8-bit value of the channel that Mask selects in Pixel.
uint8_t Channel(unsigned long Pixel, unsigned long Mask) {
  if (Mask == 0) return 0;
  int Shift = 0;
  while ((Mask >> Shift & 1) == 0) ++Shift;
  const unsigned long Max = Mask >> Shift;
  return static_cast<uint8_t>(((Pixel & Mask) >> Shift) * 255 / Max);
}

// The area of the screen from (X, Y), Width x Height pixels (0: to the screen's edge), clipped to
// the screen, as the server shows it.
bool ScreenshotArea(const XSession& Session, int X, int Y, int Width, int Height, RgbImage* Out,
                    std::string* Error) {
  Display* Connection = XOpenDisplay(Session.DisplayName.c_str());
  if (Connection == nullptr) {
    *Error = "cannot connect to " + Session.DisplayName;
    return false;
  }
  const int ScreenWidth = DisplayWidth(Connection, DefaultScreen(Connection));
  const int ScreenHeight = DisplayHeight(Connection, DefaultScreen(Connection));
  const int X1 = std::max(X, 0), Y1 = std::max(Y, 0);
  const int X2 = Width > 0 ? std::min(X + Width, ScreenWidth) : ScreenWidth;
  const int Y2 = Height > 0 ? std::min(Y + Height, ScreenHeight) : ScreenHeight;
  if (X2 <= X1 || Y2 <= Y1) {
    *Error = "the window is not on the screen";
    XCloseDisplay(Connection);
    return false;
  }
  XImage* Image = XGetImage(Connection, DefaultRootWindow(Connection), X1, Y1, static_cast<unsigned>(X2 - X1),
                            static_cast<unsigned>(Y2 - Y1), AllPlanes, ZPixmap);
  if (Image == nullptr) {
    *Error = "the server gives no image of the screen";
    XCloseDisplay(Connection);
    return false;
  }
  RgbImage Shot;
  Shot.Width = X2 - X1;
  Shot.Height = Y2 - Y1;
  Shot.Rgb.resize(static_cast<size_t>(Shot.Width) * Shot.Height * 3);
  uint8_t* Rgb = Shot.Rgb.data();
  for (int Row = 0; Row < Shot.Height; ++Row) {
    for (int Column = 0; Column < Shot.Width; ++Column) {
      const unsigned long Pixel = XGetPixel(Image, Column, Row);
      *Rgb++ = Channel(Pixel, Image->red_mask);
      *Rgb++ = Channel(Pixel, Image->green_mask);
      *Rgb++ = Channel(Pixel, Image->blue_mask);
    }
  }
  XDestroyImage(Image);
  XCloseDisplay(Connection);
  *Out = std::move(Shot);
  return true;
}

}  // namespace

bool ScreenshotRoot(const XSession& Session, RgbImage* Out, std::string* Error) {
  return ScreenshotArea(Session, 0, 0, 0, 0, Out, Error);
}

bool ScreenshotWindow(const XSession& Session, const std::string& WindowId, RgbImage* Out,
                      std::string* Error) {
  WindowGeometry G;
  if (!GetWindowGeometry(Session, WindowId, &G, Error)) return false;
  if (G.Width <= 0 || G.Height <= 0) {
    *Error = "the window is not on the screen";
    return false;
  }
  return ScreenshotArea(Session, G.X, G.Y, G.Width, G.Height, Out, Error);
}

bool ReadWindowScreen(const XSession& Session, const std::string& WindowId, int Width_px, int Height_px,
                      Screen* Out, std::string* Error) {
  RgbImage Shot;
  if (!ScreenshotWindow(Session, WindowId, &Shot, Error)) return false;
  const int Scale = std::min(Shot.Width / Width_px, Shot.Height / Height_px);
  if (Scale < 1) {
    *Error = "the window is smaller than the screen";
    return false;
  }
  ScreenshotLayout Layout;
  Layout.OriginX = (Shot.Width - Scale * Width_px) / 2;
  Layout.OriginY = (Shot.Height - Scale * Height_px) / 2;
  Layout.ScaleX = Layout.ScaleY = Scale;
  Layout.Width = Width_px;
  Layout.Height = Height_px;
  return ScreenFromRgb(Shot, Layout, Out, Error);
}

bool PointerVisibleAt(const XSession& Session, int X, int Y, bool* Visible, std::string* Error) {
  Display* Connection = XOpenDisplay(Session.DisplayName.c_str());
  if (Connection == nullptr) {
    *Error = "cannot connect to " + Session.DisplayName;
    return false;
  }
  // Moved on the same connection that asks for the image, so that the server has moved it (and
  // changed the cursor for the window under it) before it answers.
  XWarpPointer(Connection, 0, DefaultRootWindow(Connection), 0, 0, 0, 0, X, Y);
  XSync(Connection, 0);
  int EventBase = 0, ErrorBase = 0;
  XFixesCursorImage* Image = nullptr;
  if (XFixesQueryExtension(Connection, &EventBase, &ErrorBase)) Image = XFixesGetCursorImage(Connection);
  if (Image == nullptr) {
    *Error = "the server gives no cursor image (XFixes)";
    XCloseDisplay(Connection);
    return false;
  }
  // Each pixel is ARGB in an unsigned long; alpha is the top byte of its 32 bits.
  *Visible = false;
  for (size_t I = 0; I < size_t{Image->width} * Image->height; ++I) {
    if ((Image->pixels[I] >> 24 & 0xFF) != 0) *Visible = true;
  }
  XFree(Image);
  XCloseDisplay(Connection);
  return true;
}

bool RequestWindowClose(const XSession& Session, const std::string& WindowId, std::string* Error) {
  Display* Connection = XOpenDisplay(Session.DisplayName.c_str());
  if (Connection == nullptr) {
    *Error = "cannot connect to " + Session.DisplayName;
    return false;
  }
  const Window Target = static_cast<Window>(std::strtoul(WindowId.c_str(), nullptr, 0));
  XEvent Message{};
  Message.xclient.type = ClientMessage;
  Message.xclient.window = Target;
  Message.xclient.message_type = XInternAtom(Connection, "WM_PROTOCOLS", 0);
  Message.xclient.format = 32;
  Message.xclient.data.l[0] = static_cast<long>(XInternAtom(Connection, "WM_DELETE_WINDOW", 0));
  Message.xclient.data.l[1] = CurrentTime;
  const bool Sent = XSendEvent(Connection, Target, 0, NoEventMask, &Message) != 0;
  XSync(Connection, 0);
  XCloseDisplay(Connection);
  if (!Sent) *Error = "the close request could not be sent";
  return Sent;
}

}  // namespace testsupport
