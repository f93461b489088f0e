// PLACEHOLDER: the store source's header comes from its own branch.
#ifndef QUILBY_LINES_STORESOURCE_H_
#define QUILBY_LINES_STORESOURCE_H_
#include <memory>
#include <string>

#include "lines/linetext.h"
#include "lines/source.h"
#include "varray/varray.h"
namespace lines {
struct StoreStart {
  std::string Path;
  bool FromStandardInput = false;
  TextEncoding Encoding = TextEncoding::Utf8;
  uint16_t RowsPerScreen = 23;
  varray::VArray* Store = nullptr;
  PostNews Post = nullptr;
  bool (*GiveWay)() = nullptr;
};
std::unique_ptr<LineSource> StartStoreSource(const StoreStart& Start, Fault& Failure, bool& EndAsked);
}  // namespace lines
#endif
