// The window lives on a display thread of its own, which makes every SDL call: it creates the
// window, renderer and texture, runs SDL's event pump, and presents. The program's thread calls
// only SDL_PushEvent, which SDL allows from any thread. The display thread is
// started through the platform's threads: when none can be had the window does not open, and the
// display choice goes on to the terminal.
//
// Between the two threads, under one lock:
//   - a shadow copy of the framebuffer; drawing calls copy the rows they changed into it and mark it
//     changed. The display thread presents it when the frame pacer says (platform/input/framepacer.h):
//     at once when the program waits for input (Present), else when the drawing pauses, and during
//     long work at most one frame in a while;
//   - the queue of device events the display thread made from SDL's events, in arrival order, so
//     that keys typed while the program is busy are kept;
//   - the title, and the flags that stop the thread and end a wait.
// The display thread sleeps in SDL_WaitEvent(Timeout) and is woken by a user event that the other
// side pushes; the program's thread sleeps on a condition. Nothing spins. The program's state (the
// exit work, the stop request, the memory limits) is reached through the table the loader hands
// over (windowmodule.h).
//
// Every buffer of our own (the shadow, the display thread's copy of it, the title, the events) is
// taken when the window opens; after that nothing here allocates, and the module is built without
// exceptions. What SDL and the window system take for themselves cannot be checked from here, and
// under a tight memory limit they end the process (a fault in SDL's start-up, Xlib's exit on a
// failed allocation): the window therefore opens only when the process's limits leave the room
// that a window was measured to take (WindowAddressSpace_bytes, WindowData_bytes), else the display choice
// goes on without it.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/charset/palette.h"
#include "platform/input/device.h"
#include "platform/input/framepacer.h"
#include "platform/input/ring.h"
#include "platform/input/titletext.h"
#include "platform/os/thread.h"
#include "platform/window/sdlkeys.h"
#include "platform/window/windowmodule.h"

namespace platform {
namespace {

// While the keys are held back, the display thread looks for room this often at the latest.
constexpr int HeldBackLook_ms = 2;

constexpr int PreferredScale = 2;
// The display thread's stack. SDL's start-up, the event pump and presenting were measured to touch
// about 20 KB of it (the window's tests pass with 48 KB); the system's default of 8 MB would count
// in full against a memory limit, and under a data limit of a few MB left no room for the thread.
constexpr size_t DisplayStack_bytes = 256 * 1024;
// What opening the window adds to the process, measured under Xvfb with the stack above: SDL's
// video and X libraries, the connection to the server, the window's image, the renderer and its
// texture, and SDL's own tables. In address space about 14 MB (the libraries' mappings count);
// in data about 4 MB. With less left under the process's limits than these, with a margin, SDL
// or Xlib could end the process in the middle of starting.
constexpr int64_t WindowAddressSpace_bytes = 20ll << 20;
constexpr int64_t WindowData_bytes = 5ll << 20;
constexpr size_t FailureRoom = 256;

// Copies Text into To (Room bytes with its NUL), cut at a character's start if it is longer.
void CopyText(char* To, size_t Room, const char* Text, size_t Length) {
  if (Length >= Room) {
    Length = Room - 1;
    while (Length > 0 && (static_cast<unsigned char>(Text[Length]) & 0xC0) == 0x80) --Length;
  }
  std::memcpy(To, Text, Length);
  To[Length] = '\0';
}

enum class StartState { Idle, Starting, Running, Failed };

// The largest rectangle of the 4:3 picture that fits the window: an integer multiple of the
// picture's size where one fits, so that every pixel is scaled alike, else the largest 4:3 area.
SDL_Rect PictureRect(int WindowWidth, int WindowHeight, int PictureWidth, int PictureHeight) {
  const int Scale = std::min(WindowWidth / PictureWidth, WindowHeight / PictureHeight);
  int Width = Scale * PictureWidth;
  int Height = Scale * PictureHeight;
  if (Scale < 1) {
    Width = std::min(WindowWidth, WindowHeight * 4 / 3);
    Height = Width * 3 / 4;
  }
  return {(WindowWidth - Width) / 2, (WindowHeight - Height) / 2, Width, Height};
}

// The program's functions, from the loader.
const WindowHost* Host = nullptr;

// True when a limit that leaves Headroom bytes (-1: none) has room for Need; else notes why not.
bool RoomUnderLimit(const char* Limit, int64_t Headroom, int64_t Need) {
  if (Headroom < 0 || Headroom >= Need) return true;
  char Reason[FailureRoom];
  std::snprintf(Reason, sizeof Reason,
                "cannot open a window: the %s limit leaves %lld KB, a window needs %lld KB", Limit,
                static_cast<long long>(Headroom >> 10), static_cast<long long>(Need >> 10));
  Host->NoteFailure(Reason);
  return false;
}

// The value of the environment variable Name, or null when it is not set or empty.
const char* SetValue(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value != nullptr && Value[0] != '\0' ? Value : nullptr;
}

class SdlDevice final : public Device {
 public:
  bool Open(int Width_px, int Height_px) override;
  void Close() override;
  bool HasMouse() const override { return true; }
  void SetTitle(std::string_view Title) override;
  // The window shows the pixels; the text plane is not needed.
  void Update(const uint8_t* Pixels, const TextCell* Cells, int FirstRow_px, int LastRow_px) override;
  void Present() override;
  bool WaitEvent(DeviceEvent& Event, int Timeout_ms) override;
  void Wake() override;

 private:
  // Display thread.
  static void* RunThread(void* Self);
  void Run();
  bool Start(SDL_Window*& Window, SDL_Renderer*& Renderer, SDL_Texture*& Texture);
  void Handle(const SDL_Event& Event, bool& Redraw);
  // True while the ring has no room for the codes one more input event may make.
  bool InputHeldBack();
  void Show(SDL_Renderer* Renderer, SDL_Texture* Texture);
  bool Fail(const char* Reason);        // notes why the window could not start; false
  bool FailSdl();                       // Fail with SDL's own reason
  void Push(const DeviceEvent& Event);  // with Lock held
  void Signal();                        // with Lock held: wakes the display thread

  platform::Lock Lock;
  Condition Changed;
  Thread Display;

  // Guarded by Lock.
  StartState State = StartState::Idle;
  char Failure[FailureRoom] = "";
  int Width = 0;
  int Height = 0;
  uint8_t* Shadow = nullptr;   // Width x Height, taken at open
  uint8_t* Picture = nullptr;  // the display thread's copy of it, the same size
  size_t PictureBytes = 0;
  FramePacer Pacer;
  bool Stop = false;
  bool SignalPending = false;
  char Title[TitleRoom] = "Quilby";
  bool TitleChanged = false;
  // Events made and not yet read, in a ring taken once: nothing allocates after the window opens.
  EventRing Events;
  bool QuitSeen = false;
  bool Woken = false;

  // Display thread only.
  uint32_t WakeEventType = 0;
  KeyMapper Keys;
  KeyCodeList Codes;  // one SDL event's key codes
  uint8_t HeldButtons = 0;
};

bool SdlDevice::Open(int Width_px, int Height_px) {
  Held Guard(Lock);
  if (State == StartState::Running) return true;
  if (!RoomUnderLimit("address space", Host->AddressSpaceHeadroom(), WindowAddressSpace_bytes) ||
      !RoomUnderLimit("data", Host->DataHeadroom(), WindowData_bytes))
    return false;
  const size_t Bytes = static_cast<size_t>(Width_px) * static_cast<size_t>(Height_px);
  if (Bytes != PictureBytes) {
    std::free(Shadow);
    std::free(Picture);
    Shadow = static_cast<uint8_t*>(std::malloc(Bytes));
    Picture = static_cast<uint8_t*>(std::malloc(Bytes));
    PictureBytes = Bytes;
    if (Shadow == nullptr || Picture == nullptr) {
      std::free(Shadow);
      std::free(Picture);
      Shadow = Picture = nullptr;
      PictureBytes = 0;
      Host->NoteFailure("cannot open a window: no memory for its picture");
      return false;
    }
  }
  std::memset(Shadow, 0, Bytes);
  State = StartState::Starting;
  Width = Width_px;
  Height = Height_px;
  Pacer = FramePacer{};
  Stop = SignalPending = QuitSeen = Woken = false;
  ClearRing(Events);
  Failure[0] = '\0';
  const char* Reason = "cannot open a window: no thread for the display";
  if (StartThread(Display, RunThread, this, DisplayStack_bytes)) {
    while (State == StartState::Starting) Wait(Changed, Guard);
    if (State == StartState::Running) return true;
    Reason = Failure;
  }
  State = StartState::Idle;
  Guard.Release();
  JoinThread(Display);
  Host->NoteFailure(Reason);
  return false;
}

void SdlDevice::Close() {
  {
    Held Guard(Lock);
    if (State != StartState::Running) return;
    Stop = true;
    Signal();
  }
  JoinThread(Display);
  Held Guard(Lock);
  State = StartState::Idle;
  ClearRing(Events);
}

void SdlDevice::SetTitle(std::string_view Text) {
  Held Guard(Lock);
  (void)MakeTitleText(Text, Title, sizeof Title);
  TitleChanged = true;
  Signal();
}

void SdlDevice::Update(const uint8_t* Pixels, const TextCell*, int FirstRow_px, int LastRow_px) {
  Held Guard(Lock);
  if (State != StartState::Running) return;
  const size_t From = static_cast<size_t>(FirstRow_px) * Width;
  const size_t To = static_cast<size_t>(LastRow_px + 1) * Width;
  std::memcpy(Shadow + From, Pixels + From, To - From);
  (void)NoteChange(Pacer, MonotonicNow_us());
  Signal();
}

void SdlDevice::Present() {
  Held Guard(Lock);
  if (!AskForFrame(Pacer)) return;  // everything updated is on the glass already
  Signal();
}

bool SdlDevice::WaitEvent(DeviceEvent& Event, int Timeout_ms) {
  Held Guard(Lock);
  const auto Ready = [this] { return !RingEmpty(Events) || QuitSeen || Woken; };
  if (Timeout_ms > 0 && !Ready()) {
    const int64_t Deadline_us = MonotonicNow_us() + int64_t{Timeout_ms} * 1000;
    while (!Ready())
      if (!WaitUntil(Changed, Guard, Deadline_us)) break;
  }
  if (TakeFromRing(Events, Event)) {
    // The display thread may be holding the keys back until there is room again.
    if (RingRoom(Events) == KeyCodeList::Room) WakeAll(Changed);
    return true;
  }
  if (QuitSeen) {
    Event = {DeviceEventKind::Quit, 0, 0};
    return true;
  }
  Woken = false;
  return false;
}

void SdlDevice::Wake() {
  Held Guard(Lock);
  Woken = true;
  WakeAll(Changed);
}

void SdlDevice::Push(const DeviceEvent& Event) {
  AddToRing(Events, Event);
  WakeAll(Changed);
}

void SdlDevice::Signal() {
  if (State != StartState::Running || SignalPending) return;
  SDL_Event Wakeup{};
  Wakeup.type = WakeEventType;
  if (SDL_PushEvent(&Wakeup) == 1) SignalPending = true;
}

void* SdlDevice::RunThread(void* Self) {
  static_cast<SdlDevice*>(Self)->Run();
  return nullptr;
}

bool SdlDevice::Start(SDL_Window*& Window, SDL_Renderer*& Renderer, SDL_Texture*& Texture) {
  // SIGINT is the program's Ctrl-Break, not a request to quit.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click that focuses the window is also a click.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The picture is drawn by SDL's software renderer straight into the window system's own shared
  // memory image (no GPU-backed window surface under it). A 640x480 picture scaled by a whole
  // number with nearest neighbours is a few milliseconds of copying per frame, and only input
  // changes it; an OpenGL renderer would first load and start a GL driver, which costs about
  // 100 ms and 80 MB at start-up with a software GL and still tens of MB with a GPU driver. Neither
  // way waits for vertical sync (no frame is held back behind the display), and a compositing
  // desktop shows each whole frame either way. As normal hints, SDL_RENDER_DRIVER and
  // SDL_FRAMEBUFFER_ACCELERATION in the environment still choose otherwise.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Only the video drivers of the displays that are named are tried: any other would only say on
  // standard error why it cannot start (libwayland looks for a display nobody named), or open an
  // invisible screen. SDL_VIDEODRIVER in the environment still chooses otherwise.
  const char* X = SetValue("DISPLAY");
  const char* Wayland = SetValue("WAYLAND_DISPLAY");
  // A Wayland display named without a path lies in XDG_RUNTIME_DIR; libwayland complains of it
  // not being set on standard error, and cannot connect.
  if (Wayland != nullptr && Wayland[0] != '/' && SetValue("XDG_RUNTIME_DIR") == nullptr) {
    if (X == nullptr) {
      char Reason[FailureRoom];
      std::snprintf(Reason, sizeof Reason, "WAYLAND_DISPLAY %s cannot be opened: XDG_RUNTIME_DIR is not set",
                    Wayland);
      return Fail(Reason);
    }
    Wayland = nullptr;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, Wayland == nullptr ? "x11" : X == nullptr ? "wayland" : "wayland,x11");
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_Init(SDL_INIT_VIDEO) != 0) {
    // The named displays' drivers could not start, which is to say their displays cannot be reached.
    char Reason[FailureRoom];
    if (Wayland == nullptr && X != nullptr) {
      std::snprintf(Reason, sizeof Reason, "DISPLAY %s cannot be opened", X);
    } else if (X == nullptr && Wayland != nullptr) {
      std::snprintf(Reason, sizeof Reason, "WAYLAND_DISPLAY %s cannot be opened", Wayland);
    } else if (X != nullptr) {
      std::snprintf(Reason, sizeof Reason, "neither WAYLAND_DISPLAY %s nor DISPLAY %s can be opened", Wayland,
                    X);
    } else {
      std::snprintf(Reason, sizeof Reason, "cannot open a window: %s", SDL_GetError());
    }
    return Fail(Reason);
  }
  // Without a display SDL quietly picks an invisible driver; a window there could never be seen
  // or typed into. It counts only when the user asked for it.
  const char* Driver = SDL_GetCurrentVideoDriver();
  const char* Asked = std::getenv("SDL_VIDEODRIVER");
  if (Driver != nullptr && (std::strcmp(Driver, "offscreen") == 0 || std::strcmp(Driver, "dummy") == 0) &&
      (Asked == nullptr || std::strstr(Asked, Driver) == nullptr))
    return Fail("cannot open a window: SDL has no visible display to open it on");
  WakeEventType = SDL_RegisterEvents(1);
  if (WakeEventType == static_cast<uint32_t>(-1)) return FailSdl();

  int PictureWidth, PictureHeight, Scale = 1;
  char Caption[TitleRoom];
  {
    Held Guard(Lock);
    PictureWidth = Width;
    PictureHeight = Width * 3 / 4;
    std::memcpy(Caption, Title, sizeof Caption);
    TitleChanged = false;
  }
  SDL_Rect Usable;
  if (SDL_GetDisplayUsableBounds(0, &Usable) == 0 && PreferredScale * PictureWidth <= Usable.w &&
      PreferredScale * PictureHeight <= Usable.h)
    Scale = PreferredScale;
  Window = SDL_CreateWindow(Caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, Scale * PictureWidth,
                            Scale * PictureHeight, SDL_WINDOW_RESIZABLE);
  if (Window == nullptr) return FailSdl();
  SDL_SetWindowMinimumSize(Window, PictureWidth / 2, PictureHeight / 2);
  // The screen has no mouse pointer of its own: buttons are read, the pointer is never shown over
  // the picture. Outside the window the desktop's pointer is as it was.
  SDL_ShowCursor(SDL_DISABLE);
  Renderer = SDL_CreateRenderer(Window, -1, 0);
  if (Renderer == nullptr) return FailSdl();
  // Palettized textures are refused by the renderers; the shadow goes through the palette into
  // 32-bit pixels instead.
  Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, PictureWidth,
                              Height);
  if (Texture == nullptr) return FailSdl();
  SDL_SetTextureScaleMode(Texture, SDL_ScaleModeNearest);
  // One frame now, black: the window system's image for the window, and whatever else a frame
  // takes, is had while the window opens, before the program sizes its own memory from what is
  // left, and not at the first picture, where a shortage would end the process inside Xlib.
  SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
  if (SDL_RenderClear(Renderer) != 0) return FailSdl();
  SDL_RenderPresent(Renderer);
  SDL_StartTextInput();
  return true;
}

void SdlDevice::Run() {
  SDL_Window* Window = nullptr;
  SDL_Renderer* Renderer = nullptr;
  SDL_Texture* Texture = nullptr;
  const bool Started = Start(Window, Renderer, Texture);
  {
    Held Guard(Lock);
    State = Started ? StartState::Running : StartState::Failed;
    std::memcpy(Picture, Shadow, PictureBytes);
    WakeAll(Changed);
  }
  bool Redraw = Started;
  while (Started) {
    int Timeout = -1;
    {
      Held Guard(Lock);
      if (Stop) break;
      if (TitleChanged) {
        SDL_SetWindowTitle(Window, Title);
        TitleChanged = false;
      }
      const int64_t Now_us = MonotonicNow_us();
      const int64_t Due_us = FrameDueIn_us(Pacer, Now_us);
      if (Due_us == 0) {
        std::memcpy(Picture, Shadow, PictureBytes);
        TakeFrame(Pacer);
        NoteFrameShown(Pacer, Now_us);
        Redraw = true;
      } else if (Due_us > 0) {
        Timeout = static_cast<int>((Due_us + 999) / 1000);  // SDL waits in whole milliseconds
      }
    }
    if (Redraw) {
      Show(Renderer, Texture);
      Redraw = false;
      continue;
    }
    SDL_Event Event;
    if (InputHeldBack()) {
      // The program is behind: keys typed meanwhile wait in SDL's own queue (which holds tens of
      // thousands) until it has taken some, so that none is dropped. The window's own events, the
      // wake and the frames go on.
      SDL_PumpEvents();
      while (SDL_PeepEvents(&Event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_KEYDOWN - 1) == 1 ||
             SDL_PeepEvents(&Event, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_LASTEVENT) == 1)
        Handle(Event, Redraw);
      Held Guard(Lock);
      const int Wait_ms = Timeout >= 0 && Timeout < HeldBackLook_ms ? Timeout : HeldBackLook_ms;
      (void)WaitUntil(Changed, Guard, MonotonicNow_us() + int64_t{Wait_ms} * 1000);
      continue;
    }
    if (SDL_WaitEventTimeout(&Event, Timeout) == 0) continue;
    do Handle(Event, Redraw);
    while (!InputHeldBack() && SDL_PollEvent(&Event));
  }
  if (Texture != nullptr) SDL_DestroyTexture(Texture);
  if (Renderer != nullptr) SDL_DestroyRenderer(Renderer);
  if (Window != nullptr) SDL_DestroyWindow(Window);
  // SDL stays initialised until the process ends. SDL_Quit would unload the X extension and D-Bus
  // libraries that SDL opened, which keep allocations of their own to the end; unloaded, those
  // show up as leaks that no one can name or suppress. The window itself is gone.
  SDL_PumpEvents();
}

bool SdlDevice::InputHeldBack() {
  Held Guard(Lock);
  return RingRoom(Events) < KeyCodeList::Room;
}

void SdlDevice::Handle(const SDL_Event& Event, bool& Redraw) {
  Codes.Count = 0;
  Held Guard(Lock);
  if (Event.type == WakeEventType) {
    SignalPending = false;
    return;
  }
  switch (Event.type) {
    case SDL_QUIT:
      QuitSeen = true;
      Host->RequestStop();  // a load or the print's wait, which read no input, gives way too
      WakeAll(Changed);
      break;
    case SDL_WINDOWEVENT:
      if (Event.window.event == SDL_WINDOWEVENT_CLOSE) {
        QuitSeen = true;
        Host->RequestStop();
        WakeAll(Changed);
      } else if (Event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 Event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                 Event.window.event == SDL_WINDOWEVENT_SHOWN) {
        Redraw = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
      MapKeyEvent(Keys, Event, Codes);
      for (size_t I = 0; I < Codes.Count; ++I) Push({DeviceEventKind::Key, Codes.Codes[I], 0});
      break;
    case SDL_MOUSEWHEEL:
      MapWheelEvent(Event, Codes);
      for (size_t I = 0; I < Codes.Count; ++I) Push({DeviceEventKind::Key, Codes.Codes[I], 0});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (MapButtonEvent(HeldButtons, Event)) Push({DeviceEventKind::Buttons, 0, HeldButtons});
      break;
    default:
      break;
  }
}

bool SdlDevice::Fail(const char* Reason) {
  Held Guard(Lock);
  CopyText(Failure, sizeof Failure, Reason, std::strlen(Reason));
  return false;
}

bool SdlDevice::FailSdl() {
  char Reason[FailureRoom];
  std::snprintf(Reason, sizeof Reason, "cannot open a window: %s", SDL_GetError());
  return Fail(Reason);
}

void SdlDevice::Show(SDL_Renderer* Renderer, SDL_Texture* Texture) {
  void* Texels = nullptr;
  int Pitch = 0;
  if (SDL_LockTexture(Texture, nullptr, &Texels, &Pitch) == 0) {
    int TextureWidth = 0;
    SDL_QueryTexture(Texture, nullptr, nullptr, &TextureWidth, nullptr);
    const size_t Width_px = static_cast<size_t>(TextureWidth);
    const size_t Rows_px = Width_px > 0 ? PictureBytes / Width_px : 0;
    const uint8_t* From = Picture;
    for (size_t Row = 0; Row < Rows_px; ++Row) {
      uint32_t* Line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(Texels) + Row * Pitch);
      for (size_t Col = 0; Col < Width_px; ++Col) Line[Col] = 0xFF000000u | Palette[*From++ & 0x0F];
    }
    SDL_UnlockTexture(Texture);
  }
  int OutputWidth = 0, OutputHeight = 0, TextureWidth = 0;
  SDL_GetRendererOutputSize(Renderer, &OutputWidth, &OutputHeight);
  SDL_QueryTexture(Texture, nullptr, nullptr, &TextureWidth, nullptr);
  const SDL_Rect Target = PictureRect(OutputWidth, OutputHeight, TextureWidth, TextureWidth * 3 / 4);
  SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
  SDL_RenderClear(Renderer);
  SDL_RenderCopy(Renderer, Texture, nullptr, &Target);
  SDL_RenderPresent(Renderer);
}

SdlDevice* Window = nullptr;

}  // namespace

namespace {

void CloseWindowAtExit() {
  if (Window != nullptr) Window->Close();
}

}  // namespace

}  // namespace platform

extern "C" platform::Device* QuilbyWindowModuleDevice(const platform::WindowHost* Given) {
  using namespace platform;
  if (Window == nullptr) {
    Host = Given;
    // Never destroyed: it may be needed until the very end, and its thread is stopped at exit.
    Window = new (std::nothrow) SdlDevice;
    if (Window == nullptr) {
      Given->NoteFailure("cannot open a window: no memory for it");
      return nullptr;
    }
    (void)Host->AddExitWork(CloseWindowAtExit, false);
  }
  return Window;
}
