// A stand-in format plug-in for the registry tests, built in several variants by compile
// definitions: DUMMY_STEM (its file name without ".so"), DUMMY_TAG (the tag text), DUMMY_ABI
// (the exported interface version; absent with DUMMY_NO_ABI), DUMMY_NO_SUPPORT_FORMAT,
// DUMMY_SIG_LENGTH (signature length), and DUMMY_NO_<export> to leave out any other export.
//
// Its initialiser creates the file DUMMY_STEM in the folder QXR_MARKER_DIR names (when set),
// so the tests can tell whether any of its code ran.
//
// Its exports throw when the bytes they are given begin with "THROW", so the tests can show
// that an exception fails only that call. The texts it writes fill the whole length it is
// told, without a terminator.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/PluginInterface.h"

#define DUMMY_EXPORT extern "C" __attribute__((visibility("default")))
// The int32_t exports: left out of clang's AddressSanitizer, whose red zone would count in the
// symbol's size (the loader takes only four-byte data).
#if defined(__clang__)
#define DUMMY_DATUM DUMMY_EXPORT __attribute__((no_sanitize("address")))
#else
#define DUMMY_DATUM DUMMY_EXPORT
#endif

#ifndef DUMMY_NO_ABI
DUMMY_DATUM const int32_t QxrPluginAbiVersion = DUMMY_ABI;
#endif
#ifndef DUMMY_NO_IsFileSigSimple
DUMMY_DATUM const int32_t IsFileSigSimple = DUMMY_SIG_LENGTH > 0 ? 1 : 0;
#endif
#ifndef DUMMY_NO_CanGetFileLenImmediately
DUMMY_DATUM const int32_t CanGetFileLenImmediately = 0;
#endif
#ifndef DUMMY_NO_HasThumbnail
DUMMY_DATUM const int32_t HasThumbnail = 1;
#endif
#ifndef DUMMY_NO_HasThumbnailBitmap
DUMMY_DATUM const int32_t HasThumbnailBitmap = 1;
#endif

namespace {

[[maybe_unused]] bool SaysThrow(const uint8_t* data) {
  return data != nullptr && std::memcmp(data, "THROW", 5) == 0;
}

[[maybe_unused]] int32_t CheckBytes(const uint8_t* data) {
  if (SaysThrow(data)) throw 1;
  return data[0] == 'D' ? 1 : 0;
}

[[maybe_unused]] int32_t FillText(const uint8_t* data, char* buf, int32_t len) {
  if (SaysThrow(data)) throw std::runtime_error("text");
  std::memset(buf, 'T', static_cast<size_t>(len));  // no terminator
  return 1;
}

[[maybe_unused]] int32_t MakeBitmap(const uint8_t* data, PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  if (SaysThrow(data)) throw std::bad_alloc();
  if (data[0] != 'B') return 0;
  *bitmap = CreatePluginBitmap(7, 5);
  *cx = 7;
  *cy = 5;
  return *bitmap != nullptr;
}

[[maybe_unused]] const uint8_t* ReaderBytes(CDiskMappingPointer* reader) {
  return reader->GetAvailableBytes() >= 8 ? reader->Buffer + reader->Cursor : nullptr;
}

__attribute__((constructor)) void LeaveMarker() {
  const char* dir = std::getenv("QXR_MARKER_DIR");
  if (dir == nullptr) return;
  const std::string path = std::string(dir) + "/" + DUMMY_STEM;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace

#ifndef DUMMY_NO_SUPPORT_FORMAT
DUMMY_EXPORT void GetSupportFormat(char* tag) { std::strncpy(tag, DUMMY_TAG, 21); }
#endif

#ifndef DUMMY_NO_GetFileSizeAtOnce
DUMMY_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }
#endif

#ifndef DUMMY_NO_GetFileSign
DUMMY_EXPORT int32_t GetFileSign(void* out) {
  if (DUMMY_SIG_LENGTH > 0) {
    auto* record = static_cast<SignatureRecord*>(out);
    std::memset(record->Bytes, 'D', sizeof(record->Bytes));
    record->Length = DUMMY_SIG_LENGTH;
  } else {
    FileSignCheckProc proc = CheckBytes;
    std::memcpy(out, &proc, sizeof(proc));
  }
  return 1;
}
#endif

#ifndef DUMMY_NO_GetRawFileInfo
DUMMY_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  const uint8_t* data = ReaderBytes(reader);
  if (data == nullptr) return 0;
  if (SaysThrow(data)) throw std::runtime_error("raw file info");
  info->Size = 8;
  std::memcpy(info->Extension, "dmy", 4);
  info->Valid = 1;
  info->Flags = kRawInfoHasSize | kRawInfoHasExtension | kRawInfoHasValid;
  return 1;
}
#endif

#ifndef DUMMY_NO_GetThumbnailBitmap
DUMMY_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t, PluginBitmap** bitmap,
                                        int32_t* cx, int32_t* cy) {
  const uint8_t* data = ReaderBytes(reader);
  return data ? MakeBitmap(data, bitmap, cx, cy) : 0;
}
#endif

#ifndef DUMMY_NO_GetThumbnailText
DUMMY_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t, char* buf, int32_t len) {
  const uint8_t* data = ReaderBytes(reader);
  return data ? FillText(data, buf, len) : 0;
}
#endif

#ifndef DUMMY_NO_GetPreviewBitmap
DUMMY_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t, PluginBitmap** bitmap, int32_t* cx,
                                      int32_t* cy) {
  return MakeBitmap(data, bitmap, cx, cy);
}
#endif

#ifndef DUMMY_NO_GetPreviewText
DUMMY_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t, char* buf, int32_t len) {
  return FillText(data, buf, len);
}
#endif
