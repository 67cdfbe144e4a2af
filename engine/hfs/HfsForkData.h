// HFS+ fork data as a found file carries it (plain data, shared with the found-file record);
// declared beside the HFS+ reader that fills it.
#pragma once

#include "disk/fs/hfsplus/HFSPlusScanCallback.h"
