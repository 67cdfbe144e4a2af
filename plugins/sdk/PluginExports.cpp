// What every plug-in exports whatever its format: the interface version the program checks
// when it loads the library. Linked into each plug-in as an object, so it is always there.
#include "platform/qx_fileio.h"
#include "plugins/sdk/PluginSkeleton.h"

QXR_PLUGIN_EXPORT_DATUM const int32_t QxrPluginAbiVersion = kPluginAbiVersion;

// A pure virtual call inside a plug-in throws the integer 1, which the export's guard turns
// into a failed call, instead of ending the process. Hidden, so it binds only inside this
// plug-in and the program keeps the run-time library's own handler.
extern "C" __attribute__((visibility("hidden"))) void __cxa_pure_virtual() { throw 1; }

namespace {

// The plug-in carries its own copy of the platform's file reading, whose table of per-handle
// read rules lives until the process ends. When the program unloads the plug-in, the copy's
// table goes with it, instead of staying behind unreachable.
struct ReleaseFileTablesOnUnload {
  ~ReleaseFileTablesOnUnload() { qx::ReleaseHandleSlotTables(); }
} g_releaseFileTablesOnUnload;

}  // namespace
