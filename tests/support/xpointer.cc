// The pointer's image as the X server shows it, through XFixes, and the window manager's close
// request. Apart from the rest of the session code, whose names Xlib's macros (Status, None, Bool)
// would change.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "tests/support/xsession.h"

namespace testsupport {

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
