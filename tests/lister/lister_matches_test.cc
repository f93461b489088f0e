// Find with a regular expression and every match on the screen, in both sources of lines (the
// store and the whole file's index) over one file of UTF-8 with CR LF ends and tabs: where a find
// puts the view, which runs of cells each redraw highlights, the visible part of a match that the
// screen's edges cut, F3 and the prompt going on with the last kind, and what the prompt refuses.
#include <string>
#include <vector>

#include "lister/commands.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/keycode.h"
#include "tests/lister/harness.h"

namespace lister_test {
namespace {

using platform::KeyCode;

constexpr KeyCode KeyEnter = 0x1C0D, KeyEsc = 0x011B, KeyBackspace = 0x0E08, KeySlash = 0x352F, Keyn = 0x316E,
                  KeyTab = 0x0F09, KeyRight = 0x4D00, KeyDown = 0x5000, KeyF3 = 0x3D00;

std::vector<KeyCode> Typed(const std::string& Text) {
  std::vector<KeyCode> Keys;
  for (const char C : Text) Keys.push_back(static_cast<KeyCode>(0x1E00 | static_cast<uint8_t>(C)));
  return Keys;
}

// A run of highlighted cells: its first cell and its characters.
struct Lit {
  int Cell;
  std::string Text;
  bool operator==(const Lit&) const = default;
};
std::ostream& operator<<(std::ostream& Out, const Lit& R) { return Out << R.Cell << ":\"" << R.Text << "\""; }

// The file: lines 1..100, UTF-8 with CR LF ends. é is C3 A9 (82h in the PC set), É C3 89 (90h).
std::vector<std::string> FileLines() {
  std::vector<std::string> Lines;
  for (int N = 1; N <= 100; ++N) Lines.push_back("line " + std::to_string(N));
  Lines[1] = "info\tTimeout After 17ms; retry";
  Lines[2] = "Caf\xC3\xA9 CAF\xC3\x89 cafe";
  Lines[3] = "a.b a+b aab";
  Lines[4] = std::string(15, '.') + "<" + std::string(20, '=') + ">" + std::string(40, '.') + "[" +
             std::string(20, '#') + "]";
  Lines[29] = "error error ERROR";
  Lines[99] = std::string(10000, 'a') + "!";
  return Lines;
}

class MatchesTest : public ScreenTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    std::string Bytes;
    for (const std::string& Line : FileLines()) Bytes += Line + "\r\n";
    const std::string Path = *Dir / "matches.txt";
    WriteBytes(Path, Bytes);
    ASSERT_TRUE(GetParam() ? StartIndex(Path) : StartStore(Path));
    ASSERT_TRUE(UntilDone());
    // A key read while a find runs would stop it: the script waits for the find's end.
    Recorder->HoldWhile = [this] { return L->Live.Finding; };
    graph::SetColor(7);
    lister::RedrawScreen(*L);
  }

  // Queues Keys and an Esc and runs the command loop until the Esc ends it.
  void Keys(const std::vector<KeyCode>& Keys) {
    for (const KeyCode Key : Keys) Dev->QueueKey(Key);
    Dev->QueueKey(KeyEsc);
    lister::CommandLoop(*L);
  }
  // "/", the last text taken off, Tab to a regular expression when the prompt is on plain text,
  // the expression and Enter.
  std::vector<KeyCode> FindRegex(const std::string& Expression) {
    std::vector<KeyCode> Keys = {KeySlash};
    Keys.insert(Keys.end(), lines::MaxFindLength, KeyBackspace);
    if (L->SearchText.Kind == lister::FindKind::Plain) Keys.push_back(KeyTab);
    for (const KeyCode Key : Typed(Expression)) Keys.push_back(Key);
    Keys.push_back(KeyEnter);
    return Keys;
  }

  // Every run of cells on screen row Row drawn in colour 0 on a bar of the text colour.
  std::vector<Lit> Runs(int Row, const CellPicture& Now) {
    const uint8_t Bar = static_cast<uint8_t>(graph::GetColor());
    std::vector<Lit> Out;
    bool In = false;
    for (int Cell = 0; Cell < Now.Columns; ++Cell) {
      const platform::TextCell& C = Now.Cells[static_cast<size_t>(Row - 1) * Now.Columns + Cell];
      const bool Lit = C.Back == Bar && (C.Fore == 0 || C.Char == ' ');
      if (Lit && !In) Out.push_back({Cell, ""});
      if (Lit) Out.back().Text += static_cast<char>(C.Char);
      In = Lit;
    }
    return Out;
  }
  std::vector<Lit> Runs(int Row) { return Runs(Row, Cells()); }

  // The text of a notice of Length characters, as drawn when Key was read.
  std::string NoticeWhenRead(KeyCode Key, size_t Length) {
    return TextIn(CellsWhenRead(Key), (640 - static_cast<int>(Length) * 8 - 16) / 2 + 8, 236);
  }
  std::string Last() {
    return std::string(reinterpret_cast<const char*>(L->SearchText.Chars), L->SearchText.Length);
  }
};

TEST_P(MatchesTest, ARegexFindGoesToItsLineAndEveryMatchIsHighlighted) {
  struct {
    std::string Expression;
    uint32_t Top;
    std::vector<Lit> Row1;
  } const Cases[] = {
      {"timeout after [0-9]+ ?ms", 2, {{8, "Timeout After 17ms"}}},
      // In the store the tab is spaces; in the whole file a tab, which \s takes too.
      {"info\\s+timeout", 2, {{0, "info    Timeout"}}},
      // é folds to É, and not to e.
      {"caf[\x82]", 3, {{0, "Caf\x82"}, {5, "CAF\x90"}}},
      {"caf.", 3, {{0, "Caf\x82"}, {5, "CAF\x90"}, {10, "cafe"}}},
      {"^a.b", 4, {{0, "a.b"}}},
      {"a\\+b|a{2}b", 4, {{4, "a+b"}, {8, "aab"}}},
      {"error", 30, {{0, "error"}, {6, "error"}, {12, "ERROR"}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Expression);
    L->ViewState.TopLine = 1;
    Keys(FindRegex(Case.Expression));
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
    EXPECT_EQ(L->SearchText.Kind, lister::FindKind::Regex);
    EXPECT_EQ(Runs(1), Case.Row1);
  }
  // Every row's matches, not only the found line's.
  L->ViewState.TopLine = 1;
  Keys(FindRegex("^line 4[0-9]$"));
  ASSERT_EQ(L->ViewState.TopLine, 40u);
  for (int Row = 1; Row <= 10; ++Row)
    EXPECT_EQ(Runs(Row), (std::vector<Lit>{{0, "line " + std::to_string(39 + Row)}}));
  EXPECT_TRUE(Runs(11).empty());
  // They stay through the moves that redraw, until a find of an empty text.
  Keys({KeyDown});
  EXPECT_EQ(Runs(1), (std::vector<Lit>{{0, "line 41"}}));
  Keys(FindRegex(""));
  EXPECT_TRUE(Runs(1).empty());
  EXPECT_EQ(L->ViewState.TopLine, 41u);
}

TEST_P(MatchesTest, TheScreensEdgesCutAMatchToItsVisiblePart) {
  // Line 5: "<" at column 16, 20 "=", ">" at 37; "[" at 78, 20 "#", "]" at 99.
  L->ViewState.TopLine = 1;
  Keys(FindRegex("<=+>|\\[#+\\]"));
  ASSERT_EQ(L->ViewState.TopLine, 5u);
  EXPECT_EQ(L->ViewState.FirstColumn, 1);
  EXPECT_EQ(Runs(1), (std::vector<Lit>{{15, "<" + std::string(20, '=') + ">"}, {77, "[##"}}));
  Keys({KeyRight});
  ASSERT_EQ(L->ViewState.FirstColumn, 21);
  EXPECT_EQ(Runs(1),
            (std::vector<Lit>{{0, std::string(16, '=') + ">"}, {57, "[" + std::string(20, '#') + "]"}}));
}

TEST_P(MatchesTest, F3AndThePromptGoOnWithTheLastKind) {
  L->ViewState.TopLine = 1;
  Keys(FindRegex("^line [0-9]5$"));
  ASSERT_EQ(L->ViewState.TopLine, 15u);
  Keys({Keyn, KeyF3});
  EXPECT_EQ(L->ViewState.TopLine, 35u);
  // The prompt opens on a regular expression again.
  Keys({KeySlash, KeyEnter});
  const int Left = (640 - 464) / 2 / 8 * 8 + 8;
  EXPECT_EQ(TextIn(CellsWhenRead(KeyEnter), Left, 232, graph::White), "Find (regex): ^line [0-9]5$_");
  EXPECT_EQ(L->ViewState.TopLine, 45u);
}

TEST_P(MatchesTest, AnExpressionThatDoesNotCompileIsANoticeAndNothingChanges) {
  L->ViewState.TopLine = 1;
  Keys(FindRegex("error"));
  ASSERT_EQ(L->ViewState.TopLine, 30u);
  struct {
    std::string Expression, Notice;
    KeyCode Closing;  // a key of its own for each, taken by the notice
  } const Cases[] = {
      {"(ab", "Regex: missing ): (ab", 0x5000},
      {"(a)\\1", "Regex: backreferences (\\1) are not supported", 0x4800},
      {"a(?=b)", "Regex: look-ahead (?= (?! is not supported", 0x4B00},
  };
  for (const auto& [Expression, Notice, Closing] : Cases) {
    SCOPED_TRACE(Notice);
    std::vector<KeyCode> Find = FindRegex(Expression);
    Find.push_back(Closing);
    Keys(Find);
    EXPECT_EQ(NoticeWhenRead(Closing, Notice.size()), Notice);
    EXPECT_EQ(Last(), "error");
    EXPECT_EQ(L->ViewState.TopLine, 30u);
    EXPECT_EQ(Runs(1).size(), 3u);
  }
}

TEST_P(MatchesTest, ThePromptRefusesCharactersThePcSetLacksAndBytesThatAreNoUtf8) {
  struct {
    KeyCode Code;
    std::string Notice;
    KeyCode Closing;
  } const Cases[] = {
      {platform::KeyNoPcCharacter, "That character is not in the PC character set", 0x5000},
      {platform::KeyBadUtf8, "The terminal sent bytes that are not UTF-8", 0x4800},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Notice);
    L->ViewState.TopLine = 1;
    std::vector<KeyCode> Find = FindRegex("na");
    Find.pop_back();  // its Enter
    Find.push_back(Case.Code);
    Find.push_back(Case.Closing);  // closes the notice; the prompt goes on
    for (const KeyCode Key : Typed("ve|info")) Find.push_back(Key);
    Find.push_back(KeyEnter);
    Keys(Find);
    EXPECT_EQ(NoticeWhenRead(Case.Closing, Case.Notice.size()), Case.Notice);
    EXPECT_EQ(Last(), "nave|info");
    EXPECT_EQ(L->ViewState.TopLine, 2u);
  }
}

TEST_P(MatchesTest, AnExponentialExpressionTakesLinearTime) {
  // Line 100 is 10,000 a's and "!": (a+)+$ is in no line of the whole file, whatever a
  // backtracking engine would make of it. The store holds the line's first 128 characters, all
  // a's, and `$` is after the 128th.
  L->ViewState.TopLine = 1;
  std::vector<KeyCode> Find = FindRegex("(a+)+$");
  if (GetParam()) Find.push_back(KeyDown);  // taken by the notice
  Keys(Find);
  if (GetParam()) {
    const std::string Notice = "\"(a+)+$\" not found";
    EXPECT_EQ(NoticeWhenRead(KeyDown, Notice.size()), Notice);
    EXPECT_EQ(L->ViewState.TopLine, 1u);
  } else {
    EXPECT_EQ(L->ViewState.TopLine, L->ViewState.LastTopLine);
    EXPECT_EQ(Runs(100 - L->ViewState.TopLine + 1), (std::vector<Lit>{{0, std::string(80, 'a')}}));
  }
}

INSTANTIATE_TEST_SUITE_P(BothSources, MatchesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Index" : "Store";
                         });

}  // namespace
}  // namespace lister_test
