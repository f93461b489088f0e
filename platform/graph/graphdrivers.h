// The display drivers that the graphics library holds in memory, and the geometry of their modes.
// Internal to the graphics library.
#ifndef QUILBY_PLATFORM_GRAPH_GRAPHDRIVERS_H_
#define QUILBY_PLATFORM_GRAPH_GRAPHDRIVERS_H_

#include <cstdint>

namespace graph {

struct ModeGeometry {
  int16_t Mode;
  int Width_px;
  int Height_px;
  int Colours;
};

// Identifies a real driver image; anything else handed to RegisterBGIdriver is refused.
constexpr uint32_t DriverImageMagic = 0x51424749;  // "QBGI"

struct DriverImage {
  uint32_t Magic;
  const char* Name;
  int16_t Drivers[4];  // the driver numbers this image serves, 0-terminated
};

// The image that serves Driver, or null for a driver number the library does not know.
const DriverImage* ImageFor(int16_t Driver);

// The geometry of Mode under Driver, or null when the driver has no such mode.
const ModeGeometry* FindMode(int16_t Driver, int16_t Mode);

}  // namespace graph

#endif  // QUILBY_PLATFORM_GRAPH_GRAPHDRIVERS_H_
