// The plug-ins a deep scan binds: what it looks up of each chosen format tag.
//
// The program binds the loaded plug-ins of the registry (MakeRegistryPluginLookup); tests
// bind functions of their own through the same lookup, without loading a library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugins/sdk/PluginInterface.h"

class CFormatPluginRegistry;

// The detection exports of one plug-in, as found; a member is null when the plug-in lacks
// the export. The data exports are addresses of the plug-in's int32 values.
struct DeepScanPluginExports {
  const void* Module = nullptr;  // the plug-in's identity (its registry module)
  GetSupportFormatProc GetSupportFormat = nullptr;
  const int32_t* IsFileSigSimple = nullptr;
  const int32_t* CanGetFileLenImmediately = nullptr;
  GetFileSizeAtOnceProc GetFileSizeAtOnce = nullptr;
  GetFileSignProc GetFileSign = nullptr;
  GetRawFileInfoProc GetRawFileInfo = nullptr;
};

// Finds the plug-in of a format tag; false when no loaded plug-in has the tag.
using DeepScanPluginLookup = std::function<bool(const std::wstring& tag, DeepScanPluginExports* out)>;

// The lookup over a registry: the module of the tag (GetModuleByTag) and its exports. The
// registry must outlive the lookup's use.
DeepScanPluginLookup MakeRegistryPluginLookup(const CFormatPluginRegistry* registry);

// One bound plug-in; its index in the scan's list is the PluginIndex of its finds.
struct DeepScanPlugin {
  int32_t RecordSize = sizeof(DeepScanPlugin);
  int32_t IsFileSigSimple = 0;
  const void* Module = nullptr;
  int32_t CanGetFileLenImmediately = 0;
  GetSupportFormatProc GetSupportFormat = nullptr;
  GetRawFileInfoProc GetRawFileInfo = nullptr;
  GetFileSizeAtOnceProc GetFileSizeAtOnce = nullptr;  // null unless CanGetFileLenImmediately
  uintptr_t Reserved = 0;
};

// A check function of a plug-in whose signature is not a plain byte string.
struct SignatureCheckEntry {
  int32_t PluginIndex = -1;
  FileSignCheckProc Check = nullptr;
};

// The plug-in's tag through GetSupportFormat: a zeroed buffer one byte longer than the 21
// bytes the plug-in may write, read up to its first zero. Empty without the function.
std::string AskPluginTag(GetSupportFormatProc getSupportFormat);
