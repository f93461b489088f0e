// The store's result code and its one way of reporting a failure.
#ifndef QUILBY_VARRAY_REPORT_H_
#define QUILBY_VARRAY_REPORT_H_

#include <cstdint>

namespace varray {

enum ResultCode : uint16_t {
  RowOutOfRange = 1,
  ColumnOutOfRange = 2,
  InvalidElementSize = 3,
  InvalidLimit = 4,
  InvalidPageSize = 5,
  InvalidPageIndexSize = 6,
  OutOfMemory = 7,
  FileCreationError = 8,
  FileWriteError = 9,
  FileCloseError = 10,
  FileNotFound = 11,
  FileReadError = 12,
  NoRamPages = 13,
  InvalidFileFormat = 17,
};

// The message of Code exactly as it is written, or null for a code without one.
const char* ResultMessage(uint16_t Code);

// Records Code as the result code (replacing one not yet read), writes its message when
// ReportErrors is on, and ends the program with exit code 1 when HaltOnError is on. Otherwise
// returns, and the failing operation stops on its own.
void ReportError(uint16_t Code);

// The result code without clearing it.
uint16_t PendingResult();

}  // namespace varray

#endif  // QUILBY_VARRAY_REPORT_H_
