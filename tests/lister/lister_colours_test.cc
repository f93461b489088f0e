// Colours in text (-R): the cells a redraw leaves, characters with their colours, through each source
// of lines; the text colour keys on text no code coloured; columns, tabs and find by the characters
// shown; and without -R the codes' characters as they are.
#include <string>
#include <vector>

#include "lines/source.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "tests/lister/harness.h"
#include "tests/support/wait.h"

namespace lister_test {
namespace {

// A colour as a letter, as the cells hold it: a hex digit.
char Letter(uint8_t Colour) { return "0123456789ABCDEF"[Colour & 0x0F]; }

// The first Count cells of screen row Row: their characters, foregrounds and backgrounds. A blank
// cell's foreground does not show: it reads "-".
struct RowCells {
  std::string Chars, Fore, Back;
};

class ColoursTest : public ScreenTest, public testing::WithParamInterface<bool> {
 protected:
  void Start(const std::vector<std::string>& Texts, bool Colours = true) {
    ReadColours = Colours;
    std::string Bytes;
    for (const std::string& T : Texts) Bytes += T + "\n";
    const std::string Path = Dir->Path() + "/coloured.txt";
    WriteBytes(Path, Bytes);
    ASSERT_TRUE(StartSource(GetParam() ? SourceKind::Index : SourceKind::Store, Path));
    ASSERT_TRUE(UntilDone());
    lister::RedrawScreen(*L);
  }
  RowCells Row(int N, int Count) {
    const CellPicture Now = Cells();
    RowCells R;
    for (int C = 0; C < Count; ++C) {
      const platform::TextCell& Cell = Now.Cells[static_cast<size_t>(N - 1) * Now.Columns + C];
      R.Chars += static_cast<char>(Cell.Char);
      R.Fore += platform::ShowsNoCharacter(Cell.Char) ? '-' : Letter(Cell.Fore);
      R.Back += Letter(Cell.Back);
    }
    return R;
  }
  lines::FindOutcome Search(const std::string& Text) {
    lines::FindText Find;
    Find.Length = static_cast<uint8_t>(Text.size());
    Text.copy(reinterpret_cast<char*>(Find.Chars), Text.size());
    Source->StartFind({Find, 1, true});
    lines::FindOutcome Outcome;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          Outcome = Source->LookAtFind();
          return Outcome.State != lines::FindState::Running;
        },
        10000, 1));
    Source->StopFind();
    return Outcome;
  }
};

// A log line as git log --color writes one, a listing as ls --color=always -l does, and lines that
// end in a colour, hold a code cut short and a sequence that is no colour code.
const std::vector<std::string> Fixture = {
    "\x1b[33mcommit 1a2b\x1b[m (\x1b[1;36mHEAD\x1b[m)",
    "drwxr-xr-x \x1b[01;34mdocs\x1b[0m \x1b[30;42mtmp\x1b[0m",
    "\x1b[31mred to the end",
    "next\tx\x1b[32m\ty",
    "\x1b[2Kshown \x1b[31",
};

TEST_P(ColoursTest, EachCellShowsItsCharacterInTheColoursOfTheCodesBeforeIt) {
  Start(Fixture);
  struct Expected {
    int Row;
    RowCells Cells;
  };
  const Expected Rows[] = {
      {1, {"commit 1a2b (HEAD)", "666666-6666-FBBBBF", "000000000000000000"}},
      {2, {"drwxr-xr-x docs tmp", "FFFFFFFFFF-9999-000", "0000000000000000222"}},
      {3, {"red to the end", "444-44-444-444", "00000000000000"}},
      {4, {"next    x       y", "FFFF----F-------2", "00000000000000000"}},
      {5, {"\x1b[2Kshown \x1b[31", "FFFFFFFFF-FFFF", "00000000000000"}},
  };
  for (const Expected& E : Rows) {
    SCOPED_TRACE(E.Row);
    const RowCells Got = Row(E.Row, static_cast<int>(E.Cells.Chars.size()) + 2);
    EXPECT_EQ(Got.Chars, E.Cells.Chars + "  ") << "a code takes no column";
    EXPECT_EQ(Got.Fore, E.Cells.Fore + "--");
    EXPECT_EQ(Got.Back, E.Cells.Back + "00");
  }
  // Row 6 is past the end of the text.
  EXPECT_EQ(Row(6, 4).Back, "0000");
}

TEST_P(ColoursTest, TheTextColourKeysColourOnlyTheTextNoCodeColoured) {
  Start({"a\x1b[31mb\x1b[39mc\x1b[1md", "\x1b[1mbold"});
  graph::SetColor(2);
  lister::RedrawScreen(*L);
  EXPECT_EQ(Row(1, 4).Fore, "242A") << "bold on the dark text colour makes it bright";
  lister::NextColour(*L);
  EXPECT_EQ(Row(1, 4).Fore, "343B");
  graph::SetColor(15);
  lister::RedrawScreen(*L);
  EXPECT_EQ(Row(1, 4).Fore, "F4FF");
  EXPECT_EQ(graph::GetColor(), 15) << "the drawing colour is the text colour again after a coloured row";
}

TEST_P(ColoursTest, ColumnsCountTheCharactersShown) {
  std::string Long;
  for (int N = 0; N < 6; ++N)
    Long += "\x1b[3" + std::to_string(N + 1) + "m" + std::string(10, static_cast<char>('a' + N));
  Start({Long});
  L->ViewState.FirstColumn = 21;
  lister::RedrawScreen(*L);
  // Columns 21..: c in brown (33), then d in blue (34).
  EXPECT_EQ(Row(1, 12).Chars, std::string(10, 'c') + "dd");
  EXPECT_EQ(Row(1, 12).Fore, std::string(10, '6') + "11") << "the colour in force at the first column shown";
}

TEST_P(ColoursTest, FindMatchesTheTextShownAtItsShownColumn) {
  Start(Fixture);
  const lines::FindOutcome Across = Search("1a2b (head)");
  ASSERT_EQ(Across.State, lines::FindState::Found) << "a match runs across codes";
  EXPECT_EQ(Across.Line, 1u);
  EXPECT_EQ(Across.Column, 8);
  const lines::FindOutcome Tab = Search("x       y");
  ASSERT_EQ(Tab.State, lines::FindState::Found);
  EXPECT_EQ(Tab.Line, 4u);
  EXPECT_EQ(Tab.Column, 9);
  EXPECT_EQ(Search("34m").State, lines::FindState::NotFound) << "a code's characters are not shown";
  EXPECT_EQ(Search("[2K").State, lines::FindState::Found) << "a sequence that is no colour code is";
}

// A pipe's writer that stops inside a code: the line shows what it has, and once the rest comes, the
// code takes no column and colours what follows.
TEST_P(ColoursTest, ACodeCutAtAReadsEndColoursTheLineOnceItsRestComes) {
  ReadColours = true;
  StartOnFifo(GetParam() ? SourceKind::Index : SourceKind::Store);
  Send("first\nab\x1b[3");
  ASSERT_TRUE(Until([&] { return Row(1, 5).Chars == "first"; }));
  Send("1mred\x1b[0m\n");
  ASSERT_TRUE(Until([&] { return Row(2, 6).Chars == "abred "; })) << Row(2, 8).Chars;
  EXPECT_EQ(Row(2, 6).Fore, "FF444-");
  EndInput();
}

TEST_P(ColoursTest, WithoutColoursTheCodesShowAsTheirCharacters) {
  Start({"\x1b[31mred\x1b[0m"}, false);
  EXPECT_EQ(Row(1, 12).Chars, "\x1b[31mred\x1b[0m");
  EXPECT_EQ(Row(1, 12).Fore, "FFFFFFFFFFFF");
  const lines::RowText Text = Source->Characters(1, 1, 80);
  EXPECT_EQ(Text.Colours, nullptr);
  EXPECT_EQ(Search("31m").Column, 3);
}

// Right goes on in the whole file while a line shows more than the screen holds: codes after a line's
// last character are nothing more to show.
TEST_F(ScreenTest, WithColourCodesRightGoesOnOnlyWhileMoreCharactersShow) {
  ReadColours = true;
  for (const int Extra : {0, 1}) {
    SCOPED_TRACE(Extra);
    const std::string Path = Dir->Path() + "/wide" + std::to_string(Extra) + ".txt";
    WriteBytes(Path, "\x1b[31m" + std::string(80 + Extra, 'a') + "\x1b[0m\x1b[1m\n");
    ASSERT_TRUE(StartIndex(Path));
    ASSERT_TRUE(UntilDone());
    lister::RedrawScreen(*L);
    lister::ScrollRight(*L);
    EXPECT_EQ(L->ViewState.FirstColumn, Extra == 0 ? 1 : 21);
  }
}

// The store's source (false) and the index's (true).
INSTANTIATE_TEST_SUITE_P(BothSources, ColoursTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Index" : "Store";
                         });

}  // namespace
}  // namespace lister_test
