// The input layer on the memory device: the order of keys and buttons, the button combinations,
// the reads' difference, the sticky quit, and the signals that stand for Ctrl-Break and the end.
#include "platform/input/input.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input/device.h"
#include "platform/input/inputlink.h"
#include "platform/memorydevice/memorydevice.h"

namespace {

using platform::KeyCode;
using platform::KeyCtrlBreak;
using platform::ReadKey;
using platform::ReadKeyOrButton;

// The program would keep a signal ignored that it inherited ignored; these tests need them caught.
const bool SignalsDefault = [] {
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) signal(Signal, SIG_DFL);
  return true;
}();

constexpr KeyCode Esc = 0x011B, LetterA = 0x1E61, LetterB = 0x3062, Down = 0x5000;
constexpr uint8_t L = platform::ButtonMaskLeft, R = platform::ButtonMaskRight, C = platform::ButtonMaskCentre;

// The input layer reads from a device once it is attached, as the display layer attaches every
// device the graphics library opens.
platform::Device* Attached = nullptr;

void OpenOn(platform::Device* Dev) {
  ASSERT_TRUE(Dev->Open(640, 480));
  platform::AttachInput(Dev);
  Attached = Dev;
}

void CloseInput() {
  if (Attached == nullptr) return;
  platform::DetachInput();
  Attached->Close();
  Attached = nullptr;
}

class InputTest : public testing::Test {
 protected:
  void SetUp() override {
    OpenOn(&Dev);
    platform::EnableMouseButtons();
  }
  void TearDown() override { CloseInput(); }
  platform::MemoryDevice Dev;
};

// Everything the device holds when a read looks is waiting: every key goes before every button,
// even a button that came first; keys keep their order among themselves, and buttons theirs.
TEST_F(InputTest, AWaitingKeyWinsOverAWaitingButton) {
  Dev.QueueButtons(L);
  Dev.QueueKey(Esc);
  Dev.QueueButtons(R);
  Dev.QueueKey(LetterA);
  Dev.QueueButtons(L | R);
  EXPECT_EQ(ReadKeyOrButton(), Esc);
  EXPECT_EQ(ReadKeyOrButton(), LetterA);
  EXPECT_EQ(ReadKeyOrButton(), 0xEF00);
  EXPECT_EQ(ReadKeyOrButton(), 0xEE00);
  // A key that arrives meanwhile (Ctrl-Break from SIGINT) still goes first.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
  EXPECT_EQ(ReadKeyOrButton(), 0xED00);
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak) << "the script ran out: the window was closed";
}

// A button with no key behind it comes when it is read; it does not wait for a key.
TEST_F(InputTest, AButtonAloneIsReadAtOnce) {
  Dev.QueueButtons(R);
  EXPECT_EQ(ReadKeyOrButton(), 0xEE00);
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
}

TEST_F(InputTest, ReadKeyLeavesButtonsQueued) {
  Dev.QueueButtons(R);
  Dev.QueueButtons(L);
  Dev.QueueKey(LetterB);
  EXPECT_EQ(ReadKey(), LetterB);
  EXPECT_EQ(ReadKeyOrButton(), 0xEE00);
  EXPECT_EQ(ReadKeyOrButton(), 0xEF00);
}

TEST_F(InputTest, KeysKeepTheirOrder) {
  std::vector<KeyCode> Typed;
  for (int I = 0; I < 100; ++I) Typed.push_back(static_cast<KeyCode>(I % 2 ? Down : 0x0200 + I));
  for (KeyCode Code : Typed) Dev.QueueKey(Code);
  for (KeyCode Code : Typed) ASSERT_EQ(ReadKeyOrButton(), Code);
}

// A resize is a code in its place among the keys, one for every resize taken while it waits to be
// read, so that a storm of them (more than the queue holds) leaves room for every key.
TEST_F(InputTest, AResizeIsOneCodeAmongTheKeysForEveryResizeBeforeItIsRead) {
  Dev.QueueKey(LetterA);
  for (int N = 0; N < 500; ++N) Dev.QueueResize(8 * (20 + N % 50), 8 * (5 + N % 30));
  Dev.QueueKey(LetterB);
  Dev.QueueResize(640, 200);
  // Everything the device holds is taken at once, as while the program is busy.
  EXPECT_FALSE(platform::CodeQueued([](KeyCode Code) { return Code == Esc; }));
  EXPECT_EQ(ReadKey(), LetterA);
  EXPECT_EQ(ReadKey(), platform::KeyResize);
  EXPECT_EQ(ReadKey(), LetterB);
  EXPECT_EQ(ReadKey(), KeyCtrlBreak) << "the script's end: the last resize went with the first code";
  int Width = 0, Height = 0;
  EXPECT_TRUE(Dev.WantedSize(Width, Height));
  EXPECT_EQ(Width, 640);
  EXPECT_EQ(Height, 200);
}

TEST_F(InputTest, CombinationCodeNamesTheLargestSetHeldOnceAllAreUp) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Masks;  // the buttons held after each change
    std::vector<KeyCode> Codes;
  } Cases[] = {
      {"left", {L, 0}, {0xEF00}},
      {"right", {R, 0}, {0xEE00}},
      {"centre", {C, 0}, {0xEC00}},
      {"both, released one by one", {L, L | R, R, 0}, {0xED00}},
      {"left+centre", {C, C | L, L, 0}, {0xEB00}},
      {"right+centre", {R, R | C, 0}, {0xEA00}},
      {"all three", {L, L | C, L | C | R, C | R, R, 0}, {0xE900}},
      {"first of equal size wins", {L, L | R, R, R | C, C, 0}, {0xED00}},
      {"two clicks", {L, 0, R, 0}, {0xEF00, 0xEE00}},
      {"no code while a button is held", {L, L | R, L}, {}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    CloseInput();
    platform::MemoryDevice Fresh;
    OpenOn(&Fresh);
    platform::EnableMouseButtons();
    for (uint8_t Mask : Each.Masks) Fresh.QueueButtonState(Mask);
    for (KeyCode Code : Each.Codes) EXPECT_EQ(ReadKeyOrButton(), Code);
    EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
    CloseInput();
  }
}

TEST(InputMouse, ButtonsAreDroppedUntilEnabled) {
  platform::MemoryDevice Dev;
  EXPECT_FALSE(platform::MousePresent()) << "no screen yet";
  OpenOn(&Dev);
  EXPECT_TRUE(platform::MousePresent());
  Dev.QueueButtons(L);
  Dev.QueueKey(LetterA);
  EXPECT_EQ(ReadKeyOrButton(), LetterA);
  platform::EnableMouseButtons();
  Dev.QueueButtons(R);
  EXPECT_EQ(ReadKeyOrButton(), 0xEE00) << "the left button went before enabling";
  CloseInput();

  platform::MemoryDevice NoMouse(false);
  OpenOn(&NoMouse);
  EXPECT_FALSE(platform::MousePresent());
  CloseInput();
}

TEST_F(InputTest, QuitIsStickyAfterWhatCameBefore) {
  Dev.QueueKey(LetterA);
  Dev.QueueButtons(L);
  Dev.QueueKey(Esc);
  EXPECT_EQ(ReadKey(), LetterA);
  EXPECT_EQ(ReadKey(), Esc);
  Dev.QueueQuit();
  Dev.QueueKey(LetterB);  // after the close: never read
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  EXPECT_EQ(ReadKeyOrButton(), 0xEF00) << "the button that came before the close";
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
}

TEST_F(InputTest, AQuitLastsUntilTheNextInitGraph) {
  Dev.QueueKeys({LetterA});
  Dev.QueueQuit();
  Dev.QueueKeys({LetterB, Esc});
  EXPECT_EQ(ReadKey(), LetterA);
  // The keys still with the device do not count any more.
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
  EXPECT_EQ(Dev.Pending(), 3u) << "the close and the two keys behind it stay with the device";
  CloseInput();
  platform::MemoryDevice Next;
  OpenOn(&Next);
  Next.QueueKey(Down);
  EXPECT_EQ(ReadKey(), Down);
  CloseInput();  // Next ends here
}

TEST_F(InputTest, ReadsAfterTheScreenIsGoneGiveCtrlBreak) {
  Dev.QueueKey(LetterA);
  CloseInput();
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
}

TEST_F(InputTest, SigintIsCtrlBreakInItsTurnAndDoesNotKill) {
  Dev.QueueKey(LetterA);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(ReadKeyOrButton(), KeyCtrlBreak);
  EXPECT_EQ(ReadKeyOrButton(), LetterA) << "Ctrl-Break is a key, not the end";
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
}

TEST_F(InputTest, SigtermAndSighupAskForTheEnd) {
  for (int Signal : {SIGTERM, SIGHUP}) {
    CloseInput();
    platform::MemoryDevice Fresh;
    OpenOn(&Fresh);
    Fresh.QueueKeys({LetterA, LetterB});
    ASSERT_EQ(raise(Signal), 0);
    EXPECT_EQ(ReadKey(), KeyCtrlBreak) << Signal;
    EXPECT_EQ(ReadKey(), KeyCtrlBreak) << Signal;
    CloseInput();
  }
}

// A device whose reads block, as the window's do, until an event is pushed or Wake is called, or
// the timeout passes; it records a wait that ran to its timeout.
class BlockingDevice final : public platform::Device {
 public:
  bool Open(int, int) override { return true; }
  void Close() override {}
  bool HasMouse() const override { return false; }
  void SetTitle(std::string_view) override {}
  void Update(const uint8_t*, const platform::TextCell*, int, int) override {}
  void Present() override {}
  bool WaitEvent(platform::DeviceEvent& Event, int Timeout_ms) override {
    std::unique_lock<std::mutex> Guard(Lock);
    if (Timeout_ms > 0 && !Woken && Events.empty() &&
        !Changed.wait_for(Guard, std::chrono::milliseconds(Timeout_ms),
                          [this] { return Woken || !Events.empty(); }))
      GaveUp = true;
    if (!Events.empty()) {
      Event = Events.front();
      Events.erase(Events.begin());
      return true;
    }
    Woken = false;
    return false;
  }
  void Wake() override {
    std::lock_guard<std::mutex> Guard(Lock);
    Woken = true;
    Changed.notify_all();
  }
  void PushKey(KeyCode Code) { Push({{platform::DeviceEventKind::Key, Code, 0}}); }
  void PushButtons(uint8_t Mask) {
    Push({{platform::DeviceEventKind::Buttons, 0, Mask}, {platform::DeviceEventKind::Buttons, 0, 0}});
  }
  void Push(std::initializer_list<platform::DeviceEvent> More) {
    std::lock_guard<std::mutex> Guard(Lock);
    Events.insert(Events.end(), More);
    Changed.notify_all();
  }
  bool TimedOut() {
    std::lock_guard<std::mutex> Guard(Lock);
    return std::exchange(GaveUp, false);
  }

  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<platform::DeviceEvent> Events;
  bool Woken = false;
  bool GaveUp = false;
};

TEST(InputWaiting, SignalEndsAReadThatIsWaiting) {
  BlockingDevice Dev;
  OpenOn(&Dev);
  std::thread Sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGINT);
  });
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  Sender.join();
  {
    std::lock_guard<std::mutex> Guard(Dev.Lock);
    EXPECT_FALSE(Dev.GaveUp) << "the signal did not wake the wait";
  }
  std::thread Typist([&Dev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Dev.PushKey(Esc);
  });
  EXPECT_EQ(ReadKey(), Esc);
  Typist.join();
  CloseInput();
}

// A generous bound for waits that another thread ends: reaching it means the wake never came.
constexpr int Bound_ms = 10000;

TEST(InputWaiting, AWakeFromAnotherThreadEndsTheWaitWithoutACode) {
  BlockingDevice Dev;
  OpenOn(&Dev);
  std::thread Other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::WakeInput();
  });
  EXPECT_FALSE(platform::WaitForCode(Bound_ms));
  Other.join();
  EXPECT_FALSE(Dev.TimedOut()) << "the wake did not end the wait";

  // A wake before the wait ends the next one at once, and only that one.
  platform::WakeInput();
  EXPECT_FALSE(platform::WaitForCode(Bound_ms));
  EXPECT_FALSE(Dev.TimedOut());
  EXPECT_FALSE(platform::WaitForCode(30));
  EXPECT_TRUE(Dev.TimedOut()) << "the second wait ran to its timeout";

  // A code already waiting is told first; the wake is kept for the wait after it.
  platform::WakeInput();
  Dev.PushKey(LetterA);
  EXPECT_TRUE(platform::WaitForCode(Bound_ms));
  EXPECT_EQ(ReadKey(), LetterA);
  EXPECT_FALSE(platform::WaitForCode(Bound_ms));
  EXPECT_FALSE(Dev.TimedOut());
  CloseInput();
}

TEST(InputWaiting, AKeyEndsTheWaitAndStaysToBeRead) {
  BlockingDevice Dev;
  OpenOn(&Dev);
  platform::EnableMouseButtons();
  std::thread Typist([&Dev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Dev.PushKey(Esc);
  });
  EXPECT_TRUE(platform::WaitForCode(Bound_ms));
  Typist.join();
  EXPECT_FALSE(Dev.TimedOut());
  EXPECT_TRUE(platform::WaitForCode(0)) << "still waiting to be read";
  EXPECT_EQ(ReadKeyOrButton(), Esc);

  // A button is a code for ReadKeyOrButton only.
  Dev.PushButtons(R);
  EXPECT_FALSE(platform::WaitForCode(30, false));
  EXPECT_TRUE(Dev.TimedOut());
  EXPECT_TRUE(platform::WaitForCode(0));
  EXPECT_EQ(ReadKeyOrButton(), 0xEE00);
  EXPECT_FALSE(platform::WaitForCode(0)) << "nothing left";
  CloseInput();
}

TEST(InputWaiting, AQuitOrNoScreenEndsTheWaitAsTheReadsGiveCtrlBreak) {
  platform::MemoryDevice Dev;
  OpenOn(&Dev);
  Dev.QueueKey(LetterA);
  Dev.QueueQuit();
  EXPECT_TRUE(platform::WaitForCode(-1));
  EXPECT_EQ(ReadKey(), LetterA);
  EXPECT_TRUE(platform::WaitForCode(-1));
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  CloseInput();
  EXPECT_TRUE(platform::WaitForCode(-1));
}

bool IsEsc(KeyCode Code) { return Code == Esc; }
bool IsRightButton(KeyCode Code) { return Code == 0xEE00; }
bool IsLetterB(KeyCode Code) { return Code == LetterB; }
bool IsCtrlBreak(KeyCode Code) { return Code == KeyCtrlBreak; }

// What the reads give after a script, with or without looks through the queue on the way.
std::vector<KeyCode> ReadsAfter(bool Look, std::vector<bool>* Seen = nullptr) {
  platform::MemoryDevice Dev;
  OpenOn(&Dev);
  platform::EnableMouseButtons();
  Dev.QueueButtons(L);
  Dev.QueueKey(LetterA);
  Dev.QueueButtons(R);
  Dev.QueueKey(Esc);
  Dev.QueueButtonState(C);  // held, not finished
  std::vector<KeyCode> Codes;
  if (Look) {
    for (auto* Wanted : {IsEsc, IsRightButton, IsLetterB, IsCtrlBreak})
      Seen->push_back(platform::CodeQueued(Wanted));
    Codes.push_back(ReadKey());
    Seen->push_back(platform::CodeQueued(IsEsc));
  } else {
    Codes.push_back(ReadKey());
  }
  Dev.QueueButtonState(0);
  Dev.QueueKey(LetterB);
  if (Look) Seen->push_back(platform::CodeQueued(IsLetterB));
  for (KeyCode Code; (Code = ReadKeyOrButton()) != KeyCtrlBreak;) Codes.push_back(Code);
  CloseInput();
  return Codes;
}

TEST(InputQueued, ALookFindsWhatIsQueuedAndLeavesEveryCodeInItsOrder) {
  std::vector<bool> Seen;
  const std::vector<KeyCode> Looked = ReadsAfter(true, &Seen);
  EXPECT_EQ(Seen, (std::vector<bool>{true, true, false, false, true, true}))
      << "Esc, right button, no B yet, no Ctrl-Break (the script's end is no quit); Esc still there "
         "after the A was read; then B";
  EXPECT_EQ(Looked, (std::vector<KeyCode>{LetterA, Esc, LetterB, 0xEF00, 0xEE00, 0xEC00}));
  EXPECT_EQ(Looked, ReadsAfter(false));
}

TEST(InputQueued, AQuitCountsAsCtrlBreakAndButtonsOnlyOnceEnabled) {
  platform::MemoryDevice Dev;
  OpenOn(&Dev);
  Dev.QueueButtons(R);
  EXPECT_FALSE(platform::CodeQueued(IsRightButton)) << "buttons not enabled: dropped";
  EXPECT_FALSE(platform::CodeQueued(IsCtrlBreak));
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(platform::CodeQueued(IsCtrlBreak)) << "SIGINT is a Ctrl-Break key";
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  Dev.QueueKey(LetterB);
  Dev.QueueQuit();
  EXPECT_TRUE(platform::CodeQueued(IsCtrlBreak));
  EXPECT_TRUE(platform::CodeQueued(IsLetterB));
  EXPECT_EQ(ReadKey(), LetterB);
  EXPECT_EQ(ReadKey(), KeyCtrlBreak);
  CloseInput();
}

}  // namespace
