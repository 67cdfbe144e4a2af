// fmt_sqlite: the SQLite plug-in's exports (no thumbnails).
#include "plugins/fmt_sqlite/SqliteMeasure.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the plug-in's entry points to the SQLite measuring: GetRawFileInfo runs FillSqliteInfo
// inside RunGuarded, while GetFileSizeAtOnce gives 0 without looking at its data.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_sqlite")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return sqlitefmt::FillSqliteInfo(reader, info); });
}
