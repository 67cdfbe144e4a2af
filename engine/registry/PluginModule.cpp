// One loaded format plug-in.
#include "engine/registry/PluginModule.h"

#include <cstring>

#include "platform/qx_strings.h"
#include "plugins/sdk/PluginInterface.h"

std::wstring AskFormatTag(GetSupportFormatFn getSupportFormat) {
  if (getSupportFormat == nullptr) return {};
  char buffer[kFormatTagBufferBytes + 1] = {};
  getSupportFormat(buffer);
  buffer[kFormatTagBufferBytes] = '\0';
  const size_t length = BoundedTextLength(buffer, kFormatTagBufferBytes);
  if (length == 0 || length > kMaxFormatTagChars) return {};
  return qx::AnsiToWide(buffer, length);
}

std::unique_ptr<CPluginModule> CPluginModule::Load(const std::string& path, std::string* whyNot) {
  std::string ignored;
  std::string& reason = whyNot ? *whyNot : ignored;
  std::unique_ptr<CPluginModule> module(new CPluginModule());
  if (!module->m_library.Load(path)) {
    reason = "cannot be loaded: " + module->m_library.GetLastErrorText();
    return nullptr;
  }
  // The version first: a library built against another interface is not called at all.
  const auto* version = static_cast<const int32_t*>(module->m_library.GetSymbol(kExportAbiVersion));
  if (version == nullptr) {
    reason = "no plug-in interface version";
    return nullptr;
  }
  if (*version != kPluginAbiVersion) {
    reason = "plug-in interface version " + std::to_string(*version) + ", expected " +
             std::to_string(kPluginAbiVersion);
    return nullptr;
  }
  auto getSupportFormat = module->m_library.GetFunction<GetSupportFormatFn>(kExportGetSupportFormat);
  if (getSupportFormat == nullptr) {
    reason = "no GetSupportFormat";
    return nullptr;
  }
  module->m_strTag = AskFormatTag(getSupportFormat);
  if (module->m_strTag.empty()) {
    reason = "no usable format tag";
    return nullptr;
  }
  module->m_strPath = path;
  const char* const names[kBoundExportCount] = {
      kExportAbiVersion,         kExportIsFileSigSimple,    kExportCanGetFileLenImmediately,
      kExportHasThumbnail,       kExportHasThumbnailBitmap, kExportGetSupportFormat,
      kExportGetFileSizeAtOnce,  kExportGetFileSign,        kExportGetRawFileInfo,
      kExportGetThumbnailBitmap, kExportGetThumbnailText,   kExportGetPreviewBitmap,
      kExportGetPreviewText};
  for (size_t i = 0; i < kBoundExportCount; ++i) {
    module->m_aBoundExports[i] = {names[i], module->m_library.GetSymbol(names[i])};
  }
  return module;
}

void* CPluginModule::GetSymbol(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& [bound, address] : m_aBoundExports) {
    if (bound != nullptr && std::strcmp(bound, name) == 0) return address;
  }
  std::lock_guard<std::mutex> lock(m_lockLookup);
  return m_library.GetSymbol(name);
}

int32_t CPluginModule::GetDataExport(const char* name) const {
  const auto* value = static_cast<const int32_t*>(GetSymbol(name));
  return value ? *value : 0;
}
