// The filter: a source of lines that wraps the one start-up chose and shows either all its lines
// or only those that hold a text (or, negated, those that do not). The lister asks it, never the
// source it wraps, so that the view, the commands, find, the markers, print and the status row
// work on the lines shown whichever way they are got.
//
// With no filter set everything passes through as it is. With one set, line N is the N-th line
// that passes, the moves are a screenful's (ScreenfulRules) whatever the source's rules, find
// looks only at the lines shown, and print gives the shown lines' text. The lines that pass are
// looked for beside the keys by the source's own marking (StartMarking), which hands them over in
// order into a bitmap of the file's lines with counts for every 4,096 of them (an eighth of a
// byte a line: 24 million lines take 3 MB), taken in pieces of a million lines as they are
// needed. Lines still to come are marked as they come, and an input read again from its start
// is marked again from its start.
//
// Threads: every member is called on the program's thread; the source's marking threads hand
// their lines over under the filter's lock.
#ifndef QUILBY_LINES_FILTERSOURCE_H_
#define QUILBY_LINES_FILTERSOURCE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lines/source.h"
#include "platform/os/thread.h"

namespace lines {

class FilterSource final : public LineSource {
 public:
  explicit FilterSource(LineSource& From);
  ~FilterSource() override;
  FilterSource(const FilterSource&) = delete;
  FilterSource& operator=(const FilterSource&) = delete;

  // Shows only the lines that hold Text (Negated: that do not). An empty text shows all lines.
  void SetFilter(const FindText& Text, bool Negated);
  void ClearFilter();
  bool Filtered() const { return Active; }
  const FindText& FilterText() const { return Text; }
  bool FilterNegated() const { return Negated; }
  // Whether every line there is has been looked at for the filter.
  bool FilterBuilt() const { return Active && !Running && !RunOwed; }
  // All lines of the source as last looked at, whether shown or not.
  uint32_t AllLines() const { return InnerLines; }

  // The source's line that shown line Shown is (0 for 0 or past the shown lines); without a
  // filter, the same number.
  uint32_t FileLineOf(uint32_t Shown);
  // The shown line that is source line File, or (Shown false) the first shown one after it, or the
  // last shown one when none comes after; 0 when no line is shown.
  uint32_t ShownLineOf(uint32_t File, bool& Shown);

  const ViewRules& Rules() const override { return Current; }
  std::string_view CutTitleEnd() const override { return Inner.CutTitleEnd(); }
  std::string_view FullText() const override { return Inner.FullText(); }
  SourceNews Look() override;
  RowText Characters(uint32_t Line, int64_t Column, size_t Max) override;
  void StartFind(const FindRequest& Request) override;
  FindOutcome LookAtFind() override;
  void StopFind() override;
  void StartMarking(const MarkRequest& Request) override { Inner.StartMarking(Request); }
  FindOutcome LookAtMarking() override { return Inner.LookAtMarking(); }
  void StopMarking() override { Inner.StopMarking(); }
  // With a filter set, a share is of the lines shown, once they are all known.
  bool LineAtShare(int Percent, uint32_t& Line) override {
    return !Active && Inner.LineAtShare(Percent, Line);
  }
  void SetFollowing(bool On) override { Inner.SetFollowing(On); }
  bool PrintsByName() const override { return !Active && Inner.PrintsByName(); }
  void RewindPrint() override;
  const uint8_t* NextPrintBlock(size_t& Count, Fault& Failure) override;
  const uint8_t* LinePrintPiece(uint32_t Line, uint64_t& Done, size_t& Count, Fault& Failure) override {
    return Inner.LinePrintPiece(FileLineOf(Line), Done, Count, Failure);
  }
  std::string FaultReason() const override { return Inner.FaultReason(); }
  void Stop() override { Inner.Stop(); }

  struct Chunk;

 private:
  static void TakeMarks(void* Self, uint32_t FirstLine, uint32_t Count, const uint64_t* Bits, MarkPlace Next);
  // The marks of Count lines from FirstLine (Clear: none of them pass; Bits is not read), and
  // where the next run goes on.
  void Take(uint32_t FirstLine, uint32_t Count, const uint64_t* Bits, MarkPlace To, bool Clear);
  void StopRun();
  void Forget();  // every mark, from line 1 on
  // Under Guard: the lines that pass among [1, Line]; the line that is the Wanted-th of them (0
  // when there is none); the first after Line and before Limit + 1 (0: none); whether Line does;
  // the lines that may show (marked, and there in the source); how many of them pass.
  uint32_t Rank(uint32_t Line) const;
  uint32_t Select(uint32_t Wanted) const;
  uint32_t NextPassing(uint32_t Line, uint32_t Limit) const;
  bool Passes(uint32_t Line) const;
  uint32_t ShownLimit() const;
  uint32_t ShownCount() const;
  uint64_t* WordAt(uint64_t Word, bool Make);

  LineSource& Inner;
  ViewRules Current;
  bool Active = false;
  bool Negated = false;
  FindText Text;
  bool Running = false;  // a run of marking
  bool RunOwed = false;  // one is to start when no find runs
  bool FindRuns = false;
  uint32_t Generation = 0;  // moves whenever the filter changes
  uint32_t Changes = 0;     // the news's changes while a filter is set, and what moved them last
  uint32_t SeenChanges = 0, SeenTakes = 0, SeenGeneration = 0;
  uint32_t InnerLines = 0;
  uint32_t MarkedChanges = 0;  // the source's changes when the last run started
  uint32_t Restarts = 0;
  int Percent = 0;
  Fault Failure = Fault::None;

  // The find among the shown lines: the source's find from the line the view stands on, again
  // from each match that is not shown, until one is or the search has come round.
  struct Finding {
    FindRequest Asked;
    uint32_t Origin = 0;
    uint32_t Gone = 0;  // how far past Origin the last match lay, in the find's direction
  };
  Finding Find;

  // Print's place: the shown line and how much of it was given.
  uint32_t PrintLine = 0;
  uint64_t PrintDone = 0;

  // The view's last row, so that the next row's line is the next one that passes.
  uint32_t LastShown = 0, LastFile = 0;
  uint32_t CacheTakes = 0;  // Takes when they were found

  // Under Guard: written by the marking's hand-over, read by the program's thread.
  mutable platform::Lock Guard;
  static constexpr uint32_t ChunkLines = 1u << 20;
  static constexpr uint32_t ChunkCount = 4096;  // 2^32 lines
  Chunk* Chunks[ChunkCount] = {};
  uint32_t Marked = 0;  // lines looked at so far
  uint32_t Passed = 0;  // of them, the lines that pass
  MarkPlace Next;       // where the next run goes on
  uint32_t Takes = 0;   // moves with every change of the marks
  bool OutOfMemory = false;
};

}  // namespace lines

#endif  // QUILBY_LINES_FILTERSOURCE_H_
