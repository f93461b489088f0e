// Which codes end the command loop (and with it the program): Esc, the right mouse button and
// Ctrl-Break. Kept apart from the command table's header so that the waits that must give way to
// them (the print's, the load's) can ask without depending on the commands.
#ifndef QUILBY_LISTER_ENDKEYS_H_
#define QUILBY_LISTER_ENDKEYS_H_

#include "platform/input/keycode.h"

namespace lister {

// True for a code that ends the loop (Esc, Ctrl-Break, the right button), by the same lookup as
// the command loop's.
bool EndsLoop(platform::KeyCode Code);

}  // namespace lister

#endif  // QUILBY_LISTER_ENDKEYS_H_
