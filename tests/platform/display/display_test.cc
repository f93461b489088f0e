// The display layer's join of the graphics library to the input layer, on the memory device.
#include "platform/display/display.h"

#include <gtest/gtest.h>

#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/memorydevice/memorydevice.h"
#include "tests/support/graphmode.h"

namespace {

// Each case draws through the graphics library and reads keys through the input layer, both on
// Dev, which outlives the CloseGraph in TearDown.
class DisplayTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::OpenGraphMode(&Dev)); }
  void TearDown() override { graph::CloseGraph(); }
  platform::MemoryDevice Dev;
};

TEST_F(DisplayTest, PresentsWhenInputIsAwaitedAfterDrawing) {
  // Two keys allow two reads with no drawing between them, so the count goes from 0 to 1 and stays
  // there.
  Dev.QueueKeys({0x011B, 0x1C0D});
  graph::OutText("x");
  EXPECT_EQ(Dev.Presents(), 0) << "drawing alone does not present on the memory device";
  EXPECT_EQ(platform::ReadKey(), 0x011B);
  EXPECT_EQ(Dev.Presents(), 1);
  EXPECT_EQ(platform::ReadKey(), 0x1C0D);
  EXPECT_EQ(Dev.Presents(), 1) << "nothing new to show";
}

TEST_F(DisplayTest, ReadsGiveCtrlBreakOnceTheLibraryHasClosedTheDevice) {
  // This key is still waiting when the device closes, yet the read gives KeyCtrlBreak in its
  // place.
  Dev.QueueKey(0x011B);
  graph::RestoreCrtMode();
  EXPECT_FALSE(Dev.IsOpen());
  EXPECT_EQ(platform::ReadKey(), platform::KeyCtrlBreak);
}

}  // namespace
