// Process-wide values that program start sets and other code reads.
//
// The scan path filter ("/pathfile:") is g_strPathFile of common/app_environment.h; the two
// flags below belong beside it.
#pragma once

#include <atomic>

// "/debug" on the command line: the deep scan writes its log file and the thumbnail worker
// its trace. Set once at start, never cleared.
extern std::atomic<bool> g_bDebugFlag;

// Set by WM_FORCE_EXIT just before the process ends: the crash handler then ends the
// process without a report.
extern std::atomic<int> g_nQuietExit;
