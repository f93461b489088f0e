// The whole file (--all) on the memory device: every line and every character through the index's
// source; the rows against the default mode's stored lines, in UTF-8 and CP437; markers, find and
// End on lines beyond 65,535; Right on a long line; the status row; a key that stops a find.
#include <regex>
#include <string>
#include <vector>

#include "lister/commands.h"
#include "lister/events.h"
#include "lister/find.h"
#include "lister/state.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "tests/lister/harness.h"

namespace lister_test {
namespace {

using platform::KeyCode;

constexpr KeyCode KeyEnd = 0x4F00, KeyRight = 0x4D00, KeyHome = 0x4700, KeyDown = 0x5000, KeyPgDn = 0x5100,
                  KeyCtrlK = 0x250B, KeyCtrlQ = 0x1011, Key7 = 0x0837, Keyn = 0x316E;

class WholeFileTest : public ScreenTest {
 protected:
  // Lists Bytes as --all does, once the index is built.
  void List(const std::string& Bytes, lines::TextEncoding Encoding = lines::TextEncoding::Utf8) {
    const std::string Path = *Dir / "whole.txt";
    WriteBytes(Path, Bytes);
    ASSERT_TRUE(StartIndex(Path, Encoding));
    // The user types nothing while a search through the file runs (a key would stop it).
    HoldWhileFinding();
    ASSERT_TRUE(UntilDone());
  }
  void HoldWhileFinding() {
    Recorder->HoldWhile = [this] { return L->Live.Finding; };
  }
};

TEST_F(WholeFileTest, RowsAreTheDefaultModesStoredLines) {
  // Lines the store holds whole (at most 128 characters), in both encodings.
  const std::string Bytes =
      "plain\r\ntab\tbed\ncaf\xC3\xA9 \xE2\x94\x80\rlone \x80 byte\n\xEF\xBB\xBFnot first\n";
  for (const lines::TextEncoding Encoding : {lines::TextEncoding::Utf8, lines::TextEncoding::Cp437}) {
    SCOPED_TRACE(static_cast<int>(Encoding));
    const std::string Path = *Dir / "stored.txt";
    WriteBytes(Path, "\xEF\xBB\xBF" + Bytes);
    ASSERT_TRUE(StartStore(Path, Encoding));
    ASSERT_TRUE(UntilDone());
    std::vector<std::string> Stored;
    for (uint32_t N = 1; N <= L->ViewState.LineCount; ++N) Stored.push_back(StoredText(N));

    graph::ClearDevice();
    List("\xEF\xBB\xBF" + Bytes, Encoding);
    ASSERT_EQ(L->ViewState.LineCount, Stored.size());
    for (size_t N = 0; N < Stored.size(); ++N) EXPECT_EQ(RowText(static_cast<int>(N) + 1), Stored[N]) << N;
  }
}

TEST_F(WholeFileTest, MarkersFindAndEndBeyondTheStoresLines) {
  std::string Bytes = NumberedLines(70000);
  Bytes += "the needle\n";
  List(Bytes);
  EXPECT_EQ(L->ViewState.LineCount, 70001u);
  EXPECT_EQ(RowText(24), "lines 1-23 of 70,001");

  Press({KeyEnd});
  EXPECT_EQ(L->ViewState.TopLine, 69979u);
  EXPECT_EQ(RowText(23), "the needle");
  EXPECT_EQ(RowText(24), "lines 69,979-70,001 of 70,001");
  Press({KeyCtrlK, Key7});
  Press({KeyHome});
  Press({KeyCtrlQ, Key7});
  EXPECT_EQ(L->ViewState.TopLine, 69979u);

  Press({KeyHome});
  L->SearchText = {lister::FindKind::Plain, 10, {'l', 'i', 'n', 'e', ' ', '6', '6', '6', '6', '0'}};
  Press({Keyn});
  EXPECT_EQ(L->ViewState.TopLine, 66660u);
  EXPECT_EQ(RowText(1), "line 66660");
}

TEST_F(WholeFileTest, RightGoesOnWhileALineGoesOnAndAFindFarInMovesThere) {
  std::string Long;
  for (int N = 0; N < 20000; ++N) Long += "0123456789";
  List("short\n" + Long + "END\n");
  // Stops of 20 columns while a shown line goes on past the 80 the screen shows.
  for (int Step = 1; Step <= 3; ++Step) Press({KeyRight});
  EXPECT_EQ(L->ViewState.FirstColumn, 61);
  EXPECT_EQ(RowText(2).substr(0, 10), "0123456789");
  L->SearchText = {lister::FindKind::Plain, 3, {'e', 'n', 'd'}};
  Press({Keyn});
  EXPECT_EQ(L->ViewState.FirstColumn, 200001);
  // A file shorter than a screen shows from line 1: the match is on its own row, 2.
  EXPECT_EQ(L->ViewState.TopLine, 1u);
  EXPECT_EQ(TextIn(Cells(), 1, 8, 0), "END");
  Press({KeyRight});
  EXPECT_EQ(L->ViewState.FirstColumn, 200001);  // nothing goes on past the edge there
}

TEST_F(WholeFileTest, AKeyStopsARunningFindAndIsTakenAndTheRowBelowShowsHowFarItIs) {
  // A stream whose lines come short of the text by one character: the find goes on in the lines
  // still to come, well past the half second after which its progress shows.
  const std::string Text = std::string(39, 'a') + "B";
  StartOnFifo(SourceKind::Index);
  for (int N = 0; N < 100; ++N) Send(std::string(1023, 'a') + "\n");
  ASSERT_TRUE(UntilLines(100));
  // The user presses PgDn once the row below the view tells that the find runs.
  std::string Shown;
  Recorder->HoldWhile = [&] {
    if (!L->Live.Finding) return false;
    Shown = RowText(24);
    return Shown.rfind("Finding ", 0) != 0;
  };
  SetFindText(Text);
  Dev->QueueKeys({Keyn, KeyPgDn});
  ASSERT_TRUE(lister::Dispatch(*L, lister::NextCode(*L)));
  lister::AfterCommand(*L);

  EXPECT_TRUE(std::regex_match(Shown, std::regex("Finding [0-9]{1,3}%"))) << Shown;
  EXPECT_FALSE(L->Live.Finding);
  // PgDn was taken and did nothing, and the search did not go on to its match.
  EXPECT_FALSE(platform::WaitForCode(0));
  EXPECT_EQ(L->ViewState.TopLine, 1u);

  // The program goes on: the keys act, and a find runs to its end again.
  Send(Text + "\n");
  EndInput();
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(RowText(24), "lines 1-23 of 101");
  Press({KeyDown});
  EXPECT_EQ(L->ViewState.TopLine, 2u);
  HoldWhileFinding();
  Press({Keyn});
  EXPECT_EQ(L->ViewState.TopLine, 79u);
  EXPECT_EQ(TextIn(Cells(), 1, 8 * 22, 0), Text);
  EXPECT_EQ(RowText(24), "lines 79-101 of 101");
}

}  // namespace
}  // namespace lister_test
