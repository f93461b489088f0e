// The one walk along a straight line that both planes follow: the pixels a line lights and the
// cells it marks come from the same points, so a line's cells are always the cells of its pixels.
#ifndef QUILBY_PLATFORM_GRAPH_LINEWALK_H_
#define QUILBY_PLATFORM_GRAPH_LINEWALK_H_

#include <cstdlib>

namespace graph {

// Calls Visit(X, Y) for every point of the line from (X1, Y1) to (X2, Y2), both ends included, from
// the first end on (Bresenham's steps, in whole pixels).
template <typename VisitFn>
void WalkLine(int X1, int Y1, int X2, int Y2, VisitFn&& Visit) {
  const int DX = std::abs(X2 - X1), DY = std::abs(Y2 - Y1);
  const int StepX = X1 < X2 ? 1 : -1, StepY = Y1 < Y2 ? 1 : -1;
  int X = X1, Y = Y1, Error = DX - DY;
  for (;;) {
    Visit(X, Y);
    if (X == X2 && Y == Y2) return;
    const int Twice = 2 * Error;
    if (Twice > -DY) {
      Error -= DY;
      X += StepX;
    }
    if (Twice < DX) {
      Error += DX;
      Y += StepY;
    }
  }
}

}  // namespace graph

#endif  // QUILBY_PLATFORM_GRAPH_LINEWALK_H_
