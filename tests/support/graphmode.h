// Graphics mode as the program's start-up opens it, for the tests and fuzz targets that draw: the
// display joined to the input layer, the EGA/VGA driver registered and the mode detected, on the
// test's own device or on the display's choice.
#ifndef QUILBY_TESTS_SUPPORT_GRAPHMODE_H_
#define QUILBY_TESTS_SUPPORT_GRAPHMODE_H_

#include <cstdint>

#include "platform/display/display.h"
#include "platform/graph/graph.h"

namespace testsupport {

// Whether the library is in graphics mode on Device (null: on what the display opens). Device
// must live until graph::CloseGraph.
inline bool OpenGraphMode(platform::Device* Device = nullptr) {
  graph::UseDevice(Device);
  platform::JoinDisplay();
  if (graph::RegisterBGIdriver(&graph::EgaVgaDriverImage) < 0) return false;
  int16_t Driver = graph::Detect, Mode = 0;
  graph::InitGraph(Driver, Mode, "");
  return graph::GraphResult() == graph::grOk;
}

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_GRAPHMODE_H_
