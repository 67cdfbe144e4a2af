// The plug-ins a deep scan binds (see DeepScanPlugins.h).
#include "engine/deepscan/DeepScanPlugins.h"

#include "engine/registry/FormatPluginRegistry.h"

// Turns a registry module into the table of exports the scan calls, and asks a plug-in for its own
// tag. The returned lambda holds only the registry pointer and looks the tag up anew at each call;
// when it returns false, *out is untouched.
DeepScanPluginLookup MakeRegistryPluginLookup(const CFormatPluginRegistry* registry) {
  return [registry](const std::wstring& tag, DeepScanPluginExports* out) {
    if (registry == nullptr || out == nullptr) return false;
    const CPluginModule* module = registry->GetModuleByTag(tag);
    if (module == nullptr) return false;
    *out = DeepScanPluginExports{};
    out->Module = module;
    out->GetSupportFormat = module->GetFunction<GetSupportFormatProc>(kExportGetSupportFormat);
    out->IsFileSigSimple = static_cast<const int32_t*>(module->GetSymbol(kExportIsFileSigSimple));
    out->CanGetFileLenImmediately =
        static_cast<const int32_t*>(module->GetSymbol(kExportCanGetFileLenImmediately));
    out->GetFileSizeAtOnce = module->GetFunction<GetFileSizeAtOnceProc>(kExportGetFileSizeAtOnce);
    out->GetFileSign = module->GetFunction<GetFileSignProc>(kExportGetFileSign);
    out->GetRawFileInfo = module->GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo);
    return true;
  };
}

std::string AskPluginTag(GetSupportFormatProc getSupportFormat) {
  if (getSupportFormat == nullptr) return std::string();
  char tag[kFormatTagBufferBytes + 1] = {};
  getSupportFormat(tag);
  // The spare last byte is zeroed again after the call, so the text ends inside the buffer even
  // when the plug-in fills all of it.
  tag[kFormatTagBufferBytes] = '\0';
  return std::string(tag, BoundedTextLength(tag, kFormatTagBufferBytes));
}
