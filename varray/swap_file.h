// Writing the swap file's header and page-offset table, and committing the file to disk.
#ifndef QUILBY_VARRAY_SWAP_FILE_H_
#define QUILBY_VARRAY_SWAP_FILE_H_

#include "varray/varray.h"

namespace varray {

// Writes the header and the page-offset table as they stand in RAM at the start of the file. False
// without a report when the file is not open; false after reporting FileWriteError when a write
// fails or comes up short.
bool WriteHeader(VArray* A);

// Asks the system to put the file's data and size on disk; the file stays open. Nothing is
// reported, whatever the outcome.
void CommitFile(VArray* A);

}  // namespace varray

#endif  // QUILBY_VARRAY_SWAP_FILE_H_
