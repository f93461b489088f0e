/*
 * Defines the lister's shared records with their start values; ResetState repeats those values, so
 * both must change together.
 */
#include "lister/state.h"

namespace lister {

View ViewState;
StoredLine LineBuffer;
std::array<Marker, 10> MarkerTable;
FindText SearchText;
std::string SwapFileName = SwapFileBaseName;
varray::VArray* Lines = nullptr;

void ResetState() {
  ViewState = View{};
  LineBuffer = StoredLine{};
  MarkerTable = {};
  SearchText = FindText{};
  SwapFileName = SwapFileBaseName;
  Lines = nullptr;
}

}  // namespace lister
