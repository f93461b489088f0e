// Coloured text (-R) in the built program, against the terminal's own showing of the same bytes: a
// private tmux server shows the text with cat, and the program, in a tmux pane and in its window in
// a private X server, shows every cell in the colours the terminal gave it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/charset/font8x8.h"
#include "tests/e2e/livefixture.h"
#include "tests/support/command.h"
#include "tests/support/screentext.h"
#include "tests/support/wait.h"
#include "tests/support/xsession.h"

namespace {

using namespace livetext;

using testsupport::RunTool;

const int TextRows = static_cast<int>(ColouredLines.size());

// The coloured text's file, and the tmux server that shows it with cat.
class ColoursTest : public PaneTest {
 protected:
  ColoursTest() : PaneTest(20) {}
  void SetUp() override {
    if (!testsupport::OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    std::string Bytes;
    for (const std::string& Line : ColouredLines) Bytes += Line + "\n";
    WriteBytes(Dir + "/coloured.txt", Bytes);
    ASSERT_EQ(mkdir((Dir + "/swap").c_str(), 0700), 0);
    StartPane("cat coloured.txt");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return PaneRows(Socket)[1] == "Author: A U Thor <a@example.org>"; }, WaitMs, 20));
    Terminal = PaneCells(Socket, TextRows);
    TerminalRows = PaneRows(Socket);
  }

  std::vector<std::vector<PaneCell>> Terminal;  // the cells cat left
  std::vector<std::string> TerminalRows;
};

// A difference between the terminal's cell and the program's, or empty.
std::string Differs(int Row, int Column, const PaneCell& Want, const std::string& Char, int Fore, int Back) {
  const bool Blank = Want.Char == " ";
  if (Want.Char == Char && Want.Back == Back && (Blank || Want.Fore == Fore)) return "";
  char Text[160];
  std::snprintf(Text, sizeof Text,
                "row %d column %d: the terminal \"%s\" %d on %d, the program \"%s\" %d on %d", Row + 1,
                Column + 1, Want.Char.c_str(), Want.Fore, Want.Back, Char.c_str(), Fore, Back);
  return Text;
}

class ColoursTerminalTest : public ColoursTest {};

TEST_F(ColoursTerminalTest, ThePaneShowsEveryCellInTheColoursTheTerminalGaveIt) {
  for (const char* Mode : {"", "--all "}) {
    SCOPED_TRACE(Mode);
    StartPane("'" QUILBY_PROGRAM "' -R " + std::string(Mode) + "coloured.txt swap/; " + Recorded());
    const std::vector<std::string> Text(TerminalRows.begin(), TerminalRows.begin() + TextRows);
    ASSERT_TRUE(Shows(Text, 1, AnyStatus)) << "the characters the terminal showed" << Dump();
    const std::vector<std::vector<PaneCell>> Shown = PaneCells(Socket, TextRows);
    for (int Row = 0; Row < TextRows; ++Row) {
      for (int Column = 0; Column < 80; ++Column) {
        const PaneCell& Got = Shown[Row][Column];
        const std::string Difference =
            Differs(Row, Column, Terminal[Row][Column], Got.Char, Got.Fore, Got.Back);
        ASSERT_EQ(Difference, "");
      }
    }
    ExpectEndByEsc();
  }
}

class ColoursWindowTest : public ColoursTest {
 protected:
  void SetUp() override {
    ColoursTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::string Error;
    ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
  }
  void TearDown() override {
    ColoursTest::TearDown();
    testsupport::StopXSession(&Session);
  }
  bool ShowsNow(const std::vector<std::string>&, int, const std::string&) override { return false; }
  std::string Dump() override { return "\nlast seen: " + Seen; }
  void Keys(const std::vector<std::string>& Names) override {
    std::string Error;
    ASSERT_TRUE(testsupport::PressKeys(Session, Names, &Error)) << Error;
  }

  // The first difference between the window's cells and the terminal's, or empty. A cell's
  // foreground is the colour of the pixels its character's glyph sets, its background that of the
  // others; row 1 is drawn from x 0, every later row from x 1.
  std::string FirstDifference() {
    testsupport::Screen S;
    std::string Error;
    if (!testsupport::ReadWindowScreen(Session, Window, 640, 480, &S, &Error)) return "no screen: " + Error;
    for (int Row = 0; Row < TextRows; ++Row) {
      for (int Column = 0; Column < 80; ++Column) {
        const PaneCell& Want = Terminal[Row][Column];
        const uint8_t* Glyph = platform::Font8x8[static_cast<uint8_t>(Want.Char[0])];
        const int X = (Row == 0 ? 0 : 1) + 8 * Column, Y = 8 * Row;
        int Back = -1, Fore = -1;
        bool Same = true;  // every pixel of each kind in one colour
        for (int Dy = 0; Dy < 8; ++Dy) {
          for (int Dx = 0; Dx < 8; ++Dx) {
            const int Colour = testsupport::PixelAt(S, X + Dx, Y + Dy);
            int& Kind = Glyph[Dy] & (0x80 >> Dx) ? Fore : Back;
            if (Kind >= 0 && Kind != Colour) Same = false;
            Kind = Colour;
          }
        }
        // The window shows no character, only its glyph in one colour on another.
        const std::string Char = Same ? Want.Char : "?";
        const std::string Difference = Differs(Row, Column, Want, Char, Fore, Back);
        if (!Difference.empty()) return Difference;
      }
    }
    return "";
  }

  testsupport::XSession Session;
  std::string Window, Seen;
};

TEST_F(ColoursWindowTest, TheWindowShowsEveryCellInTheColoursTheTerminalGaveIt) {
  for (const char* Mode : {"", "--all "}) {
    SCOPED_TRACE(Mode);
    std::remove((Dir + "/exit").c_str());
    testsupport::ProgramOptions Options;
    Options.WorkingDirectory = Dir;
    Options.OutputPath = Dir + "/output";
    Options.Environment = {"Q=" QUILBY_PROGRAM, "PATH=/usr/bin:/bin"};
    std::string Error;
    pid_t Pid = -1;
    ASSERT_TRUE(testsupport::StartProgram(
        &Session, {"sh", "-c", "\"$Q\" -R " + std::string(Mode) + "coloured.txt swap/; " + Recorded()},
        Options, &Pid, &Error))
        << Error;
    ASSERT_TRUE(testsupport::FindWindow(Session, "coloured", &Window, &Error)) << Error;
    ASSERT_TRUE(testsupport::FocusWindow(Session, Window, &Error)) << Error;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return (Seen = FirstDifference()).empty(); }, WaitMs, 100))
        << Seen;
    ExpectEndByEsc();
  }
}

}  // namespace
