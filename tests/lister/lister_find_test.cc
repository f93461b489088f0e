// Find: its keys, the prompt and its editing, the search's order and wrap, case folding, where a
// match puts the view and its highlight, and the notice for a text that is in no line. The whole
// command loop runs on the memory device with scripted keys.
#include <string>
#include <vector>

#include "lister/commands.h"
#include "lister/find.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "tests/lister/harness.h"
#include "tests/support/wait.h"

namespace lister_test {
namespace {

using platform::KeyCode;

constexpr KeyCode KeyEnter = 0x1C0D, KeyEsc = 0x011B, KeyBackspace = 0x0E08, KeySlash = 0x352F,
                  KeyF3 = 0x3D00, KeyShiftF3 = 0x5600, KeyCtrlL = 0x260C, KeyN = 0x314E, Keyn = 0x316E,
                  KeyCtrlQ = 0x1011, KeyDown = 0x5000, KeyUp = 0x4800, KeyTab = 0x0F09, KeyLeft = 0x4B00,
                  KeyCtrlBackspace = 0x0E7F;

// The keys that type Text (bytes of the PC character set).
std::vector<KeyCode> Typed(const std::string& Text) {
  std::vector<KeyCode> Keys;
  for (const char C : Text) Keys.push_back(static_cast<KeyCode>(0x1E00 | static_cast<uint8_t>(C)));
  return Keys;
}

// Length characters of Text from Column on, as a row shows them.
std::string Shown(const std::string& Text, int Column, int Length) {
  return Text.size() < static_cast<size_t>(Column) ? "" : Text.substr(Column - 1, Length);
}
std::string Trimmed(std::string Text) {
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

// What the highlight on a row shows: the first cell it covers and its characters (drawn in
// colour 0 on cells filled with the text colour). Cell -1 when there is none.
struct Highlight {
  int Cell = -1;
  std::string Text;
};

class FindTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    std::vector<std::string> Texts;
    for (int N = 1; N <= 100; ++N) Texts.push_back("line " + std::to_string(N));
    Texts[9] = "ten: the Quick brown fox";                                // line 10
    Texts[29] = "thirty: a quick reply";                                  // line 30
    Texts[59] = "sixty: QUICK!";                                          // line 60
    Texts[69] = "seventy: Caf\x82 \x84rger na\x8Fve";                     // "Café Ärger naÅve"
    Texts[79] = std::string(127, '.') + "Z";                              // "Z" at 128
    Texts[80] = std::string(109, '-') + "needle" + std::string(13, '-');  // "needle" at 110
    Texts[81] = std::string(118, '~') + "0123456789";                     // ends at 128
    StoreLines(Texts);
    graph::SetColor(7);
    lister::RedrawScreen(*L);
  }

  // Queues Keys and an Esc and runs the command loop until it ends. The Esc ends it while the
  // script still has input, so that the next Run goes on with the same screen and input (the end
  // of a script counts as a close, after which every read gives Ctrl-Break).
  void Run(const std::vector<KeyCode>& Keys) {
    for (const KeyCode Key : Keys) Dev->QueueKey(Key);
    Dev->QueueKey(KeyEsc);
    lister::CommandLoop(*L);
  }
  // "/", the last text taken off, TEXT and Enter.
  std::vector<KeyCode> Find(const std::string& Text) {
    std::vector<KeyCode> Keys = {KeySlash};
    Keys.insert(Keys.end(), lines::MaxFindLength, KeyBackspace);
    for (const KeyCode Key : Typed(Text)) Keys.push_back(Key);
    Keys.push_back(KeyEnter);
    return Keys;
  }
  // A fresh screen and input after "ten" was found from line 1 with no text before: the last text
  // is "ten", the view on line 10.
  void WithTenFoundLast() {
    ReopenGraph(graph::Detect, 0);
    L->SearchText = {};
    L->ViewState.TopLine = 1;
    Run(Find("ten"));
    ASSERT_EQ(L->ViewState.TopLine, 10);
    ReopenGraph(graph::Detect, 0);
  }
  // The source's search for Text from line From: the match, line 0 when none.
  lister::FindMatch Search(const lines::FindText& Text, uint32_t From, bool Forward) {
    Source->StartFind({Text, From, Forward});
    lines::FindOutcome Outcome;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          Outcome = Source->LookAtFind();
          return Outcome.State != lines::FindState::Running;
        },
        10000, 1));
    Source->StopFind();
    if (Outcome.State != lines::FindState::Found) return {};
    return {Outcome.Line, Outcome.Column};
  }
  std::string Last() {
    return std::string(reinterpret_cast<const char*>(L->SearchText.Chars), L->SearchText.Length);
  }

  Highlight HighlightOnRow1() { return HighlightIn(Cells()); }
  // The first run of cells on screen row Row that lie on a bar of the text colour and show a
  // character in colour 0 or a blank.
  Highlight HighlightIn(const CellPicture& Now, int Row = 1) {
    const uint8_t Bar = static_cast<uint8_t>(graph::GetColor());
    Highlight H;
    for (int Cell = 0; Cell < Now.Columns; ++Cell) {
      const platform::TextCell& C = Now.Cells[static_cast<size_t>(Row - 1) * Now.Columns + Cell];
      if (C.Back == Bar && (C.Fore == 0 || C.Char == ' ')) {
        if (H.Cell < 0) H.Cell = Cell;
        H.Text += static_cast<char>(C.Char);
      } else if (H.Cell >= 0) {
        break;
      }
    }
    return H;
  }
  // The prompt's text while the program waited for Key: the box is on whole cells in the middle.
  // The prompt's text as drawn when Key was read: the box is as wide as the longer label
  // ("Find (regex): "), 40 characters, the cursor and a blank need, with a margin of one cell.
  std::string PromptWhenRead(KeyCode Key) {
    const int Left = (graph::GetMaxX() + 1 - 464) / 2 / 8 * 8;
    const int Top = (graph::GetMaxY() + 1 - 24) / 2 / 8 * 8;
    return TextIn(CellsWhenRead(Key), Left + 8, Top + 8, graph::White);
  }
};

TEST_F(FindTest, EveryKeyFindsInItsDirectionAndWraps) {
  struct {
    const char* Name;
    std::vector<KeyCode> Then;  // after "/quick" Enter from line 1, which goes to line 10
    uint16_t Top;
  } const Cases[] = {
      {"nothing more", {}, 10},
      {"n", {Keyn}, 30},
      {"F3", {KeyF3}, 30},
      {"Ctrl-L", {KeyCtrlL}, 30},
      {"n n", {Keyn, Keyn}, 60},
      {"n n n wraps to the first", {Keyn, Keyn, Keyn}, 10},
      {"N wraps back to the last", {KeyN}, 60},
      {"Shift-F3", {KeyShiftF3}, 60},
      {"n then N", {Keyn, KeyN}, 10},
      {"from a moved view, after its top line", {KeyDown, KeyDown, Keyn}, 30},
      {"backward from a moved view, before its top line", {KeyDown, KeyDown, KeyN}, 10},
      {"Ctrl-Q F opens the prompt again", {KeyCtrlQ, 0x2166, KeyEnter}, 30},
      {"Ctrl-Q Ctrl-F too", {KeyCtrlQ, 0x2106, KeyEnter}, 30},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);
    L->SearchText = {};
    L->ViewState.TopLine = 1;
    L->ViewState.FirstColumn = 1;
    std::vector<KeyCode> Keys = Find("quick");
    Keys.insert(Keys.end(), Case.Then.begin(), Case.Then.end());
    Run(Keys);
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
    EXPECT_EQ(Last(), "quick");
  }
}

TEST_F(FindTest, TheOnlyMatchOnTheTopLineIsFoundAgain) {
  Run(Find("reply"));
  EXPECT_EQ(L->ViewState.TopLine, 30);
  PaintSentinel();
  Run({Keyn});
  EXPECT_EQ(L->ViewState.TopLine, 30);
  EXPECT_TRUE(Redrawn());
  Run({KeyN});
  EXPECT_EQ(L->ViewState.TopLine, 30);
}

TEST_F(FindTest, WithNoTextTheFindKeysOpenThePrompt) {
  for (const KeyCode Key : {Keyn, KeyF3, KeyCtrlL, KeyN, KeyShiftF3}) {
    SCOPED_TRACE(Key);
    ReopenGraph(graph::Detect, 0);
    L->SearchText = {};
    L->ViewState.TopLine = 50;
    std::vector<KeyCode> Keys = {Key};
    for (const KeyCode K : Typed("quick")) Keys.push_back(K);
    Keys.push_back(KeyEnter);
    Run(Keys);
    // The prompt searches the way its key does: forward to 60, backward to 30.
    EXPECT_EQ(L->ViewState.TopLine, Key == KeyN || Key == KeyShiftF3 ? 30 : 60);
    EXPECT_EQ(PromptWhenRead(KeyEnter), "Find: quick_");
  }
}

TEST_F(FindTest, CaseFoldsThroughThePcCharacterSet) {
  struct {
    const char* Name;
    std::string Text;
    uint16_t Top;  // 0: not found
  } const Cases[] = {
      {"small for capitals", "QUICK!", 60},
      {"capitals for small", "THE QUICK", 10},
      {"small for an accented small", "caf\x82", 70},
      {"capitals for an accented small", "CAF\x90", 70},
      {"an accented small for its capital", "\x84RGER", 70},
      {"a capital for an accented capital", "NA\x86VE", 70},
      {"an accent the table takes off", "caf\x8A", 0},  // è folds to E, é to É
      {"a plain letter is not an accented one", "cafe", 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);
    L->ViewState.TopLine = 1;
    Run(Find(Case.Text));
    EXPECT_EQ(L->ViewState.TopLine, Case.Top == 0 ? 1 : Case.Top);
  }
}

// The view moves only as far as the match needs: the first column stays while the whole match is
// in the 80 columns it shows, and the top line stops at the last full screen (line 78 of 100 on
// 23 rows), with the match highlighted on its own row.
TEST_F(FindTest, AMatchMovesTheViewAsLittleAsItMustAndIsHighlighted) {
  struct {
    const char* Name;
    int16_t FirstColumnBefore;
    std::string Text;
    uint16_t Top;
    int16_t FirstColumn;
    int Row;   // the match's row
    int Cell;  // the highlight's first cell on that row
    std::string Shown;
  } const Cases[] = {
      {"left of the columns shown", 41, "ten", 10, 1, 1, 0, "ten"},
      {"inside the first 20 columns", 41, "brown", 10, 1, 1, 15, "brown"},
      {"shown whole: the column stays", 41, "NEEDLE", 78, 41, 4, 69, "needle"},
      {"shown whole up to the last column", 49, "3456789", 78, 49, 5, 73, "3456789"},
      {"shown in part: its column stop", 41, "3456789", 78, 121, 5, 1, "3456789"},
      {"starting just left of the view", 111, "NEEDLE", 78, 101, 4, 9, "needle"},
      {"at 128", 41, "z", 78, 128, 3, 0, "Z"},
      {"above the last screen: on top", 1, "reply", 30, 1, 1, 16, "reply"},
      {"the last screen's top line", 1, "line 78", 78, 1, 1, 0, "line 78"},
      {"the last line", 1, "line 100", 78, 1, 23, 0, "line 100"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);
    graph::SetColor(14);
    L->ViewState.TopLine = 1;
    L->ViewState.FirstColumn = Case.FirstColumnBefore;
    Run(Find(Case.Text));
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
    EXPECT_EQ(L->ViewState.FirstColumn, Case.FirstColumn);
    const Highlight H = HighlightIn(Cells(), Case.Row);
    EXPECT_EQ(H.Cell, Case.Cell);
    EXPECT_EQ(H.Text, Case.Shown);
    // Before it the row shows the line in the text colour, and the other rows their lines.
    const uint16_t Line = static_cast<uint16_t>(Case.Top + Case.Row - 1);
    EXPECT_EQ(TextIn(Cells(), Case.Row == 1 ? 0 : 1, 8 * (Case.Row - 1), 14),
              Trimmed(Shown(StoredText(Line), Case.FirstColumn, H.Cell)));
    const int Other = Case.Row == 1 ? 2 : 1;
    EXPECT_EQ(RowText(Other),
              Shown(StoredText(static_cast<uint16_t>(Case.Top + Other - 1)), Case.FirstColumn, 80));
  }
}

// A match on the last screen is not on its top line; the next search still goes on after the
// match, not after the top line, until the view moves.
TEST_F(FindTest, SearchesGoOnFromAMatchOnTheLastScreen) {
  struct {
    const char* Name;
    std::vector<KeyCode> Then;  // after "/line 9" Enter from line 1, which goes to line 9
    uint16_t Top;
    int Row;  // where the match is highlighted
  } const Cases[] = {
      {"n", {Keyn}, 78, 13},
      {"n n", {Keyn, Keyn}, 78, 14},
      {"n n N", {Keyn, Keyn, KeyN}, 78, 13},
      {"n Up n: from the moved view's top line", {Keyn, KeyUp, Keyn}, 78, 13},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);
    graph::SetColor(14);
    L->ViewState.TopLine = 1;
    L->ViewState.FirstColumn = 1;
    std::vector<KeyCode> Keys = Find("line 9");
    Keys.insert(Keys.end(), Case.Then.begin(), Case.Then.end());
    Run(Keys);
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
    EXPECT_EQ(HighlightIn(Cells(), Case.Row).Text, "line 9");
  }
}

TEST_F(FindTest, EveryRedrawShowsTheMatchesUntilAnEmptyFindClearsThem) {
  Run(Find("quick"));
  ASSERT_EQ(HighlightOnRow1().Text, "Quick");
  Run({KeyDown, KeyUp});
  EXPECT_EQ(L->ViewState.TopLine, 10);
  EXPECT_EQ(HighlightOnRow1().Text, "Quick");
  // An empty text clears them, and the view stays.
  Run(Find(""));
  EXPECT_EQ(L->ViewState.TopLine, 10);
  EXPECT_EQ(HighlightOnRow1().Cell, -1);
  EXPECT_EQ(RowText(1), "ten: the Quick brown fox");
}

TEST_F(FindTest, ThePromptEditsItsText) {
  struct {
    const char* Name;
    std::vector<KeyCode> Keys;  // after "/", from the last text "ten"
    std::string Prompt;         // as shown when Enter was read
    std::string Last;
    uint16_t Top;
  } const Cases[] = {
      {"it starts with the last text", {}, "Find: ten_", "ten", 10},
      {"typing adds", Typed(": the"), "Find: ten: the_", "ten: the", 10},
      {"Backspace takes one off", {KeyBackspace, KeyBackspace, Typed("hirty")[0]}, "Find: th_", "th", 10},
      {"Backspace on an empty text does nothing",
       {KeyBackspace, KeyBackspace, KeyBackspace, KeyBackspace, Typed("s")[0]},
       "Find: s_",
       "s",
       60},
      {"control keys, Ctrl-Backspace and extended keys add nothing",
       {KeyCtrlL, KeyCtrlBackspace, KeyLeft, KeyF3, KeyDown},
       "Find: ten_",
       "ten",
       10},
      {"Tab switches to a regular expression", {KeyTab, KeyTab, KeyTab}, "Find (regex): ten_", "ten", 10},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_NO_FATAL_FAILURE(WithTenFoundLast());
    L->ViewState.TopLine = 1;
    std::vector<KeyCode> Keys = {KeySlash};
    Keys.insert(Keys.end(), Case.Keys.begin(), Case.Keys.end());
    Keys.push_back(KeyEnter);
    Run(Keys);
    EXPECT_EQ(PromptWhenRead(KeyEnter), Case.Prompt);
    EXPECT_EQ(Last(), Case.Last);
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
  }
}

TEST_F(FindTest, ThePromptHoldsTheLongestTextShowsItsEndAndRefusesMore) {
  std::string Long;
  for (int I = 0; I < 26; ++I) Long += "abcdefghij"[I % 10] + std::string("0123456789").substr(0, 9);
  Long.resize(255);
  std::vector<KeyCode> Keys = {KeySlash};
  for (const KeyCode K : Typed(Long)) Keys.push_back(K);
  Keys.push_back(Typed("?")[0]);  // refused: a notice, which the next key closes
  Keys.push_back(KeyDown);
  Keys.push_back(KeyBackspace);
  Keys.push_back(Typed("!")[0]);
  Keys.push_back(KeyEnter);
  Run(Keys);
  // The notice was up when the key after the refused one was read.
  constexpr std::string_view Notice = "The text holds at most 255 characters";
  const int NoticeLeft = (640 - static_cast<int>(Notice.size()) * 8 - 16) / 2 + 8;
  EXPECT_EQ(TextIn(CellsWhenRead(KeyDown), NoticeLeft, 236), Notice);
  const std::string Kept = Long.substr(0, 254) + "!";
  EXPECT_EQ(Last(), Kept);
  // The box's 56 cells hold the label, the text's last 48 characters, the cursor and a blank.
  EXPECT_EQ(PromptWhenRead(KeyEnter), "Find: " + Kept.substr(Kept.size() - 48) + "_");
  // The box keeps its size: it is as wide as the longest text needs from the first key on.
  // 56 cells and a margin of one cell: 464 x 24 pixels, on whole cells in the middle.
  const std::vector<uint8_t>& Empty = ScreenWhenRead(Typed("a")[0]);
  EXPECT_EQ(Empty[223 * 640 + 88], 0) << "the row above the box";
  EXPECT_EQ(Empty[224 * 640 + 88], graph::Red);
  EXPECT_EQ(Empty[224 * 640 + 87], 0);
  EXPECT_EQ(Empty[247 * 640 + 551], graph::Red);
  EXPECT_EQ(Empty[247 * 640 + 552], 0);
  EXPECT_EQ(Empty[248 * 640 + 551], 0);
}

TEST_F(FindTest, ClosingThePromptFindsNothingAndPutsTheScreenBack) {
  struct {
    const char* Name;
    std::vector<KeyCode> Keys;  // after "/" and "thirty" typed, the last text being "ten"
    std::string Last;
  } const Cases[] = {
      {"Esc", {KeyEsc}, "ten"},
      {"Enter on an empty text",
       {KeyBackspace, KeyBackspace, KeyBackspace, KeyBackspace, KeyBackspace, KeyBackspace, KeyBackspace,
        KeyBackspace, KeyBackspace, KeyEnter},
       ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_NO_FATAL_FAILURE(WithTenFoundLast());
    graph::SetColor(9);
    L->ViewState.TopLine = 40;
    lister::RedrawScreen(*L);
    const std::vector<uint8_t> Before = Screen();

    std::vector<KeyCode> Keys = {KeySlash};
    for (const KeyCode K : Typed("thirty")) Keys.push_back(K);
    Keys.insert(Keys.end(), Case.Keys.begin(), Case.Keys.end());
    for (const KeyCode Key : Keys) Dev->QueueKey(Key);
    Dev->QueueKey(KeyEsc);  // for the loop: Esc in the prompt did not end it
    Dev->QueueKey(KeyDown);
    lister::CommandLoop(*L);

    EXPECT_EQ(Dev->Pending(), 1u) << "the loop ended at the second Esc";
    EXPECT_EQ(L->ViewState.TopLine, 40);
    EXPECT_EQ(Screen(), Before);
    EXPECT_EQ(graph::GetColor(), 9);
    EXPECT_EQ(Last(), Case.Last);
  }
  // With the last text empty, n opens the prompt again.
  ReopenGraph(graph::Detect, 0);
  Dev->QueueKey(Keyn);
  Dev->QueueKey(KeyEsc);
  lister::CommandLoop(*L);
  EXPECT_EQ(PromptWhenRead(KeyEsc), "Find: _");
}

TEST_F(FindTest, AMouseButtonClosesThePrompt) {
  Run(Find("ten"));
  ReopenGraph(graph::Detect, 0);
  L->ViewState.TopLine = 40;
  const std::vector<uint8_t> Before = Screen();
  for (const KeyCode Key : {KeySlash, KeyN}) Dev->QueueKey(Key);
  Dev->QueueButtons(platform::ButtonMaskLeft);
  lister::CommandLoop(*L);
  // The press closed the prompt without finding: the view stayed, the text is kept and the screen
  // is what it was before the prompt opened.
  EXPECT_EQ(L->ViewState.TopLine, 40);
  EXPECT_EQ(Last(), "ten");
  EXPECT_EQ(TextIn(Cells(), 128, 232, graph::White), "");
  EXPECT_EQ(Screen(), Before);
}

TEST_F(FindTest, ATextLongerThanEveryLineIsInNone) {
  StoreLines({"abcab", "ab", "abcabcx"});
  Run(Find("ABCABC"));
  EXPECT_EQ(L->ViewState.TopLine, 3);
  Run(Find("X"));  // "abcabcx": the prompt kept the text; the only line with it is line 3 itself
  EXPECT_EQ(L->ViewState.TopLine, 3);
  Run({KeyBackspace});  // nothing: Backspace is no command
  L->SearchText.Length = 0;
  L->ViewState.TopLine = 1;
  Run(Find("abcabca"));
  EXPECT_EQ(L->ViewState.TopLine, 1);  // one character beyond the end of line 1 and of line 3
}

TEST_F(FindTest, ATextInNoLineGivesANoticeAndLeavesTheView) {
  struct {
    const char* Name;
    std::string Text;
  } const Cases[] = {
      {"in no line", "slow"},
      {"forty characters", std::string(40, 'q')},
      {"found only across a line end", "fox line"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);
    L->ViewState.TopLine = 40;
    L->ViewState.FirstColumn = 21;
    lister::RedrawScreen(*L);
    const std::vector<uint8_t> Before = Screen();
    PaintSentinel();
    std::vector<KeyCode> Keys = Find(Case.Text);
    Keys.push_back(KeyEsc);  // taken by the notice
    Keys.push_back(KeyTab);  // to see the screen after the notice
    Run(Keys);
    EXPECT_EQ(L->ViewState.TopLine, 40);
    EXPECT_EQ(L->ViewState.FirstColumn, 21);
    EXPECT_FALSE(Redrawn());
    const std::string Notice = "\"" + Case.Text + "\" not found";
    const int Width = 8 * static_cast<int>(Notice.size()) + 16;
    EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), (640 - Width) / 2 + 8, (480 - 24) / 2 + 8), Notice);
    std::vector<uint8_t> After = ScreenWhenRead(KeyTab);
    After.back() = Before.back();
    EXPECT_EQ(After, Before);
  }
}

TEST_F(FindTest, ThePromptFitsEveryScreen) {
  struct {
    const char* Name;
    int16_t Driver, Mode;
    int Left, Top;  // the text's first cell
    std::string Shown;
  } const Cases[] = {
      {"640x200", graph::VGA, graph::VGALo, 96, 96, "Find: quick_"},
      {"640x350", graph::EGA, graph::EGAHi, 96, 168, "Find: quick_"},
      {"720x348", graph::HercMono, graph::HercMonoHi, 136, 168, "Find: quick_"},
      // 40 cells: no margin across, and the text's end where it does not fit.
      {"320x200", graph::CGA, graph::CGAC0, 0, 96, "Find: " + std::string(28, 'x') + "quick_"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(Case.Driver, Case.Mode);
    StoreNumberedLines(100);
    const std::string Text = Case.Shown.size() > 20 ? std::string(35, 'x') + "quick" : "quick";
    std::vector<KeyCode> Keys = Find(Text);
    Keys.back() = KeyEsc;
    Run(Keys);
    EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), Case.Left, Case.Top, graph::White), Case.Shown);
  }
}

// A notice wider than a 40-cell screen goes on over two rows: the "not found" at its end is seen.
TEST_F(FindTest, ANoticeWiderThanTheScreenGoesOnOverRows) {
  ReopenGraph(graph::CGA, graph::CGAC0);
  StoreNumberedLines(100);
  const std::string Text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI";  // 45 characters
  std::vector<KeyCode> Keys = Find(Text);
  Keys.push_back(KeyEsc);  // taken by the notice
  Run(Keys);
  const std::string Notice = "\"" + Text + "\" not found";
  // 38 characters a row inside the margin: a box of 320x32 pixels from (0, 84).
  EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), 8, 92, graph::White), Notice.substr(0, 38));
  EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), 8, 100, graph::White), Notice.substr(38));
}

TEST_F(FindTest, AnEmptyFileHoldsNothing) {
  StoreLines({});
  lister::RedrawScreen(*L);
  std::vector<KeyCode> Keys = Find("x");
  Keys.push_back(KeyTab);
  Run(Keys);
  EXPECT_EQ(L->ViewState.LineCount, 0);
  EXPECT_EQ(TextIn(CellsWhenRead(KeyTab), (640 - 13 * 8 - 16) / 2 + 8, 236), "\"x\" not found");
}

TEST_F(FindTest, TheSourcesSearchVisitsEveryLineOnceWithItsStartLast) {
  lines::FindText Text{};
  Text.Length = 5;
  std::copy_n("quick", 5, Text.Chars);
  struct {
    uint16_t From;
    bool Forward;
    uint16_t Line;
  } const Cases[] =
      {
          {0, true, 10},   {9, true, 10},    {10, true, 30},  {60, true, 10},
          {100, true, 10}, {0, false, 60},   {10, false, 60}, {11, false, 10},
          {61, false, 60}, {100, false, 60}, {200, true, 10},  // beyond the last line counts as the last
      };
  for (const auto& Case : Cases) {
    const lister::FindMatch M = Search(Text, Case.From, Case.Forward);
    EXPECT_EQ(M.Line, Case.Line) << Case.From << (Case.Forward ? " forward" : " backward");
  }
  EXPECT_EQ(Search(Text, 9, true).Column, 10);
  EXPECT_EQ(Search(lines::FindText{}, 10, true).Line, 0) << "an empty text";
  for (const auto& [Column, Stop] : std::vector<std::pair<int, int>>{
           {1, 1}, {20, 1}, {21, 21}, {40, 21}, {110, 101}, {120, 101}, {121, 121}, {127, 121}, {128, 128}}) {
    EXPECT_EQ(lister::ColumnStopFor(*L, Column), Stop) << Column;
  }
}

}  // namespace
}  // namespace lister_test
