// When a device puts what was drawn on the glass. Drawing marks the screen changed; a frame goes
//   - as soon as the drawing has paused for a moment after the first change (FirstQuiet_us for
//     the first screen, Quiet_us after it), so that the first screen goes out the moment it is
//     drawn and a redraw goes out whole;
//   - during long work, at most one every FrameGap_us, the changes between coalesced;
//   - at once when the program is about to wait for input (AskForFrame).
// The device keeps the pacer under its own lock and asks it with a clock of its own choosing, in
// microseconds. Inline and without state of its own: the window module takes it in as it is.
#ifndef QUILBY_PLATFORM_INPUT_FRAMEPACER_H_
#define QUILBY_PLATFORM_INPUT_FRAMEPACER_H_

#include <algorithm>
#include <cstdint>

namespace platform {

// A pause in drawing this long ends a redraw; far shorter than anyone can see, far longer than the
// gap between two rows of one redraw (a few microseconds).
constexpr int64_t Quiet_us = 300;
// The same for the first screen, which the program draws in one go from lines in memory while the
// rest of the file loads: nothing comes between its rows, and every microsecond of this wait is a
// microsecond before anything shows.
constexpr int64_t FirstQuiet_us = 100;
// At most one frame this often while the program works without waiting for input (60 a second).
constexpr int64_t FrameGap_us = 16000;

struct FramePacer {
  bool Dirty = false;          // drawn since the last frame
  bool FrameAsked = false;     // the program is about to wait: the frame goes now
  bool AnyFrame = false;       // a frame has gone since the device opened
  int64_t FirstChange_us = 0;  // of the changes not yet shown
  int64_t LastChange_us = 0;
  int64_t LastFrame_us = 0;
};

// Drawing changed the screen. True for the first change since the last frame: whoever sends the
// frames may be asleep until then.
inline bool NoteChange(FramePacer& Pacer, int64_t Now_us) {
  const bool First = !Pacer.Dirty;
  if (First) Pacer.FirstChange_us = Now_us;
  Pacer.Dirty = true;
  Pacer.LastChange_us = Now_us;
  return First;
}

// The program is about to wait for input. False when nothing new is drawn: no frame is needed.
inline bool AskForFrame(FramePacer& Pacer) {
  if (!Pacer.Dirty) return false;
  Pacer.FrameAsked = true;
  return true;
}

// Microseconds until the next frame is due: 0 for now, -1 when nothing waits to be shown.
inline int64_t FrameDueIn_us(const FramePacer& Pacer, int64_t Now_us) {
  if (!Pacer.Dirty) return -1;
  if (Pacer.FrameAsked) return 0;
  int64_t Due_us = std::min(Pacer.LastChange_us + (Pacer.AnyFrame ? Quiet_us : FirstQuiet_us),
                            Pacer.FirstChange_us + FrameGap_us);
  if (Pacer.AnyFrame) Due_us = std::max(Due_us, Pacer.LastFrame_us + FrameGap_us);
  return Now_us < Due_us ? Due_us - Now_us : 0;
}

// What is drawn has been taken for a frame: changes from now on wait for the next one.
inline void TakeFrame(FramePacer& Pacer) { Pacer.Dirty = Pacer.FrameAsked = false; }

// The frame taken went to the glass; the next keeps its distance from it.
inline void NoteFrameShown(FramePacer& Pacer, int64_t Now_us) {
  Pacer.AnyFrame = true;
  Pacer.LastFrame_us = Now_us;
}

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_FRAMEPACER_H_
