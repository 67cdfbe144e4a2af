// Access to a skin that qxr_add_skin linked into the program.
#pragma once

#include <cstddef>

// Declares the accessor of a linked skin: QXR_DECLARE_SKIN(main); then
// size_t n = 0; const unsigned char* bytes = qxr_skin_main(&n);
#define QXR_DECLARE_SKIN(name) extern "C" const unsigned char* qxr_skin_##name(size_t* size)
