// Opens the window and prints the code of every key and mouse button it reads, one per line in
// hexadecimal, for the tests that type into it in a private X server. It draws a white bar first,
// so that a test can see when the window shows its first screen. It ends after Esc, or when the
// reads keep giving 0000h (the end was asked for from outside).
#include <csignal>
#include <cstdio>

#include "platform/display/display.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"

int main() {
  // Started from a test in the background, the program would inherit SIGINT ignored; as a program
  // started from a terminal it must see it.
  std::signal(SIGINT, SIG_DFL);
  platform::JoinDisplay();
  for (const graph::DriverImage* Image :
       {&graph::CgaDriverImage, &graph::EgaVgaDriverImage, &graph::HercDriverImage, &graph::AttDriverImage,
        &graph::Pc3270DriverImage})
    if (graph::RegisterBGIdriver(Image) < 0) return 2;
  graph::SetCaption("keyecho");
  int16_t Driver = graph::Detect, Mode = 0;
  graph::InitGraph(Driver, Mode, "");
  if (graph::GraphResult() != graph::grOk) return 3;
  graph::SetFillStyle(graph::SolidFill, graph::White);
  graph::Bar(0, 0, graph::GetMaxX(), 39);
  if (platform::MousePresent()) platform::EnableMouseButtons();
  int Breaks = 0;
  for (;;) {
    const platform::KeyCode Code = platform::ReadKeyOrButton();
    std::printf("%04X\n", Code);
    std::fflush(stdout);
    if (Code == 0x011B) break;
    Breaks = Code == platform::KeyCtrlBreak ? Breaks + 1 : 0;
    if (Breaks == 3) break;
  }
  graph::RestoreCrtMode();
  return 0;
}
