/*
 * Answers two questions from one constant table: which image serves a driver number, and what size
 * and colour count a mode of that driver has. Both lookups go through one linear search by driver
 * number and turn an unknown number into null. The pointers they hand out lead into constants that
 * live as long as the program, so a caller may keep them and frees nothing.
 */
#include "platform/graph/graphdrivers.h"

#include "platform/graph/graph.h"

namespace graph {

const DriverImage CgaDriverImage = {DriverImageMagic, "CGA", {CGA, MCGA, 0, 0}};
const DriverImage EgaVgaDriverImage = {DriverImageMagic, "EGAVGA", {EGA, EGA64, EGAMono, VGA}};
const DriverImage HercDriverImage = {DriverImageMagic, "HERC", {HercMono, 0, 0, 0}};
const DriverImage AttDriverImage = {DriverImageMagic, "ATT", {ATT400, 0, 0, 0}};
const DriverImage Pc3270DriverImage = {DriverImageMagic, "PC3270", {PC3270, 0, 0, 0}};

namespace {

struct DriverModes {
  int16_t Driver;
  const DriverImage* Image;
  ModeGeometry Modes[6];
  // Entries of Modes in use; the rest are zero-filled (EGAMono uses 1 of 6), so a search must stop
  // here or mode 0 could match a filler without a size.
  int ModeCount;
};

// Every colour index is kept in the framebuffer whatever the mode offers; Colours records what the
// adapter itself could show.
const DriverModes Drivers[] = {
    {CGA,
     &CgaDriverImage,
     {{CGAC0, 320, 200, 4},
      {CGAC1, 320, 200, 4},
      {CGAC2, 320, 200, 4},
      {CGAC3, 320, 200, 4},
      {CGAHi, 640, 200, 2}},
     5},
    {MCGA,
     &CgaDriverImage,
     {{MCGAC0, 320, 200, 4},
      {MCGAC1, 320, 200, 4},
      {MCGAC2, 320, 200, 4},
      {MCGAC3, 320, 200, 4},
      {MCGAMed, 640, 200, 2},
      {MCGAHi, 640, 480, 2}},
     6},
    {EGA, &EgaVgaDriverImage, {{EGALo, 640, 200, 16}, {EGAHi, 640, 350, 16}}, 2},
    {EGA64, &EgaVgaDriverImage, {{EGA64Lo, 640, 200, 16}, {EGA64Hi, 640, 350, 4}}, 2},
    {EGAMono, &EgaVgaDriverImage, {{EGAMonoHi, 640, 350, 2}}, 1},
    {HercMono, &HercDriverImage, {{HercMonoHi, 720, 348, 2}}, 1},
    {ATT400,
     &AttDriverImage,
     {{ATT400C0, 320, 200, 4},
      {ATT400C1, 320, 200, 4},
      {ATT400C2, 320, 200, 4},
      {ATT400C3, 320, 200, 4},
      {ATT400Med, 640, 200, 2},
      {ATT400Hi, 640, 400, 2}},
     6},
    {VGA, &EgaVgaDriverImage, {{VGALo, 640, 200, 16}, {VGAMed, 640, 350, 16}, {VGAHi, 640, 480, 16}}, 3},
    {PC3270, &Pc3270DriverImage, {{PC3270Hi, 720, 350, 2}}, 1},
};

const DriverModes* FindDriver(int16_t Driver) {
  for (const DriverModes& Entry : Drivers)
    if (Entry.Driver == Driver) return &Entry;
  return nullptr;
}

}  // namespace

const DriverImage* ImageFor(int16_t Driver) {
  const DriverModes* Entry = FindDriver(Driver);
  return Entry != nullptr ? Entry->Image : nullptr;
}

const ModeGeometry* FindMode(int16_t Driver, int16_t Mode) {
  const DriverModes* Entry = FindDriver(Driver);
  if (Entry == nullptr) return nullptr;
  // Only this driver's own entries are compared, so a mode number that another driver also uses
  // cannot bring in that driver's geometry.
  for (int I = 0; I < Entry->ModeCount; ++I)
    if (Entry->Modes[I].Mode == Mode) return &Entry->Modes[I];
  return nullptr;
}

}  // namespace graph
