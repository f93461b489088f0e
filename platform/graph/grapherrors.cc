/*
 * Turns a graphics result code into its English message through a single switch that keeps no
 * state.
 */
#include <string>

#include "platform/graph/graph.h"

namespace graph {

std::string GraphErrorMsg(int16_t ErrorCode) {
  switch (ErrorCode) {
    // Success has a text as well, so a caller has to test the code, not whether the message is
    // empty.
    case grOk:
      return "No error";
    case grNoInitGraph:
      return "Graphics not initialized (use InitGraph)";
    case grNotDetected:
      return "Graphics hardware not detected";
    case grFileNotFound:
      return "Device driver file not found";
    // The driver's file name would go between the parentheses; drivers come from memory, so
    // there is none.
    case grInvalidDriver:
      return "Invalid device driver file ()";
    case grNoLoadMem:
      return "Not enough memory to load driver";
    case grNoScanMem:
      return "Out of memory in scan fill";
    case grNoFloodMem:
      return "Out of memory in flood fill";
    case grFontNotFound:
      return "Font file not found";
    case grNoFontMem:
      return "Not enough memory to load font";
    case grInvalidMode:
      return "Invalid graphics mode for selected driver";
    case grError:
      return "Graphics error";
    case grIOerror:
      return "Graphics I/O error";
    case grInvalidFont:
      return "Invalid font file";
    case grInvalidFontNum:
      return "Invalid font number";
    // A code without a case still yields a text that carries its number: -100, if no case took it,
    // would read "Graphics error -100".
    default:
      return "Graphics error " + std::to_string(ErrorCode);
  }
}

}  // namespace graph
