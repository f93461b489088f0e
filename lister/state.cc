#include "lister/state.h"

namespace lister {

View ViewState;
StoredLine LineBuffer;
std::array<Marker, 10> MarkerTable;
std::string FileName;
std::string SwapFileName = SwapFileBaseName;
varray::VArray* Lines = nullptr;

void ResetState() {
  ViewState = View{};
  LineBuffer = StoredLine{};
  MarkerTable = {};
  FileName.clear();
  SwapFileName = SwapFileBaseName;
  Lines = nullptr;
}

}  // namespace lister
