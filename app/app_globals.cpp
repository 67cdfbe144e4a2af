// Process-wide values that program start sets.
#include "app/app_globals.h"

std::atomic<bool> g_bDebugFlag{false};
std::atomic<int> g_nQuietExit{0};
