// Memory the program is about to fill.
#pragma once

#include <cstddef>

namespace qx {

// Makes the whole pages inside [data, data + bytes) present and writable in one request,
// where the system can, so that filling them afterwards takes no page fault per page (a
// fault costs several microseconds, far more in a virtual machine). A hint: where the system
// cannot, nothing happens, and the memory works as before.
void PrefaultForWrite(void* data, size_t bytes);

}  // namespace qx
