/*
 * Offers no window device: callers always get a null pointer.
 */
#include "platform/sdldevice.h"

namespace platform {

Device* WindowDevice() { return nullptr; }

}  // namespace platform
