// PLACEHOLDER: the index source's header comes from its own branch.
#ifndef QUILBY_LINES_INDEXSOURCE_H_
#define QUILBY_LINES_INDEXSOURCE_H_
#include <memory>
#include <string>

#include "lines/linetext.h"
#include "lines/source.h"
namespace lines {
struct IndexStart {
  std::string Path;
  bool FromStandardInput = false;
  std::string CopyFolder = ".";
  TextEncoding Encoding = TextEncoding::Utf8;
  uint16_t RowsPerScreen = 23;
  PostNews Post = nullptr;
};
std::unique_ptr<LineSource> StartIndexSource(const IndexStart& Start, Fault& Failure, std::string& Reason);
}  // namespace lines
#endif
