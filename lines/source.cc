/*
 * Finds the top line that shows the last screenful.
 */
#include "lines/source.h"

namespace lines {

uint32_t LastTopLineFor(const ViewRules& Rules, uint32_t Count, uint16_t Rows) {
  // 50 lines on 23 rows give 28.
  if (Count >= Rows) return Count - Rows + 1;
  return Rules.ShortTopIsFirst ? 1 : Count;
}

}  // namespace lines
