// One loaded format plug-in.
#include "engine/registry/PluginModule.h"

#include <cstring>

#include "platform/qx_strings.h"
#include "plugins/sdk/PluginInterface.h"

// Gives the plug-in a zeroed buffer, measures the text it left there and widens exactly that many
// bytes. A null function gives the same empty result as a tag that is empty or too long, which
// Load treats as a refusal.
std::wstring AskFormatTag(GetSupportFormatFn getSupportFormat) {
  if (getSupportFormat == nullptr) return {};
  char buffer[kFormatTagBufferBytes + 1] = {};
  getSupportFormat(buffer);
  // The plug-in may have overwritten the terminator, so it is put back before the text is
  // measured.
  buffer[kFormatTagBufferBytes] = '\0';
  const size_t length = BoundedTextLength(buffer, kFormatTagBufferBytes);
  if (length == 0 || length > kMaxFormatTagChars) return {};
  return qx::AnsiToWide(buffer, length);
}

// The version must stay in the first row: Load reads it as DatumValues.at(0). The flag is true for
// data exports and false for functions.
const std::vector<qx::RequiredExport>& GetRequiredPluginExports() {
  static const std::vector<qx::RequiredExport> kRequired = {
      {kExportAbiVersion, true},
      {kExportIsFileSigSimple, true},
      {kExportCanGetFileLenImmediately, true},
      {kExportHasThumbnail, true},
      {kExportHasThumbnailBitmap, true},
      {kExportGetSupportFormat, false},
      {kExportGetFileSizeAtOnce, false},
      {kExportGetFileSign, false},
      {kExportGetRawFileInfo, false},
  };
  return kRequired;
}

// A refusal at any step returns null and destroys the module, and its m_library member with it.
// The tag is asked for only after the version and the required names have been checked.
std::unique_ptr<CPluginModule> CPluginModule::Load(const std::string& path, std::string* whyNot) {
  std::string ignored;
  std::string& reason = whyNot ? *whyNot : ignored;
  std::unique_ptr<CPluginModule> module(new CPluginModule());
  // The version is read from the file before it is loaded: a library built against another
  // interface never runs, not even its initialisers.
  auto vetVersion = [](const qx::SharedObjectInspection& inspection) -> std::string {
    const int32_t version = inspection.DatumValues.at(0);
    if (version == kPluginAbiVersion) return "";
    return "plug-in interface version " + std::to_string(version) + ", expected " +
           std::to_string(kPluginAbiVersion);
  };
  if (!module->m_library.LoadInspected(path, GetRequiredPluginExports(), vetVersion)) {
    reason = "not loaded: " + module->m_library.GetLastErrorText();
    return nullptr;
  }
  // The same checks on the loaded library, whose symbols the dynamic loader resolves.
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
  for (const qx::RequiredExport& required : GetRequiredPluginExports()) {
    if (module->m_library.GetSymbol(required.Name) == nullptr) {
      reason = std::string("no ") + required.Name;
      return nullptr;
    }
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
  // The nine required names and four optional ones. An optional export the plug-in lacks is stored
  // with a null address. The list must keep step with kBoundExportCount.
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
  // Names are compared by text, so a caller's own string matches. The array does not change after
  // Load, so no lock is taken, and a bound name with a null address answers null here without a
  // new lookup.
  for (const auto& [bound, address] : m_aBoundExports) {
    if (bound != nullptr && std::strcmp(bound, name) == 0) return address;
  }
  std::lock_guard<std::mutex> lock(m_lockLookup);
  return m_library.GetSymbol(name);
}

int32_t CPluginModule::GetDataExport(const char* name) const {
  // A missing export and one that holds 0 look the same to the caller.
  const auto* value = static_cast<const int32_t*>(GetSymbol(name));
  return value ? *value : 0;
}
