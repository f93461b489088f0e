/*
 * Holds the single failure code that all arrays share, and turns codes into console text.
 * ReportError stores a code, which stays until VArrayResult takes it or a later failure overwrites
 * it; PendingResult looks without clearing.
 */
#include "varray/report.h"

#include "platform/os/console.h"
#include "varray/varray.h"

namespace varray {

bool ReportErrors = true;
bool HaltOnError = true;

namespace {

uint16_t Result = 0;

struct Message {
  uint16_t Code;
  const char* Text;
};

// Searched by Code, not by position: 17 directly follows 13, so a code can't serve as an index.
constexpr Message Messages[] = {
    {RowOutOfRange, "Row index out of range"},
    {ColumnOutOfRange, "Column index out of range"},
    {InvalidElementSize, "Invalid element size"},
    {InvalidLimit, "Invalid row or column limit"},
    {InvalidPageSize, "Invalid page size"},
    {InvalidPageIndexSize, "Invalid page index size"},
    {OutOfMemory, "Insufficient memory to allocate array"},
    {FileCreationError, "File creation error"},
    {FileWriteError, "File write error"},
    {FileCloseError, "Error while closing file"},
    {FileNotFound, "File not found"},
    {FileReadError, "File read error"},
    {NoRamPages, "Number of in-RAM pages less than 1"},
    {InvalidFileFormat, "Invalid file format"},
};

}  // namespace

const char* ResultMessage(uint16_t Code) {
  for (const Message& M : Messages) {
    if (M.Code == Code) return M.Text;
  }
  // Reached for 0 or 14, for example; ReportError then prints nothing but still records the code
  // and may end the program.
  return nullptr;
}

void ReportError(uint16_t Code) {
  Result = Code;
  const char* Text = ResultMessage(Code);
  if (ReportErrors && Text != nullptr) platform::WriteLine(Text);
  // Comes last, since nothing after the exit would run and the message must already be written.
  if (HaltOnError) platform::Exit(1);
}

uint16_t PendingResult() { return Result; }

uint16_t VArrayResult() {
  uint16_t Code = Result;
  Result = 0;
  return Code;
}

}  // namespace varray
