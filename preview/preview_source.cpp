/*
 * Turns a found item into a stream in memory for the preview. OpenStream chooses between two ways:
 * deep-scan finds, or sources without an item, are read by position from the device, while other
 * items go through the recovery reader whose code PreviewReaderCode works out. Both take a byte
 * limit and answer with null when nothing can be read or memory runs out. The extension helpers
 * tell from the name or the raw find whether an item counts as an image or a text.
 */
#include "preview/preview_source.h"

#include <algorithm>
#include <new>

#include "common/ScanMode.h"
#include "disk/fscodes.h"
#include "engine/core/RecoverFile.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"

namespace qxpreview {
namespace {

// Compares without regard to letter case. The lists carry the dot, so ".JPG" matches and "jpg"
// does not.
bool IsOneOf(const std::wstring& extension, std::initializer_list<const wchar_t*> list) {
  return std::any_of(list.begin(), list.end(),
                     [&](const wchar_t* e) { return qx::EqualsNoCase(extension, e); });
}

// Positioned reads are made in pieces of this size.
constexpr uint32_t kRawReadPiece = 1u << 20;

}  // namespace

// Takes the part from the last dot on, dot included: "a.tar.gz" gives ".gz", "README" gives an
// empty string.
std::wstring ExtensionOfName(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

bool IsPreviewImageExtension(const std::wstring& extension) {
  return IsOneOf(extension, {L".png", L".jpg", L".jpeg", L".bmp", L".gif", L".ico", L".tiff", L".tif"});
}

bool IsPreviewTextExtension(const std::wstring& extension) {
  return IsOneOf(extension, {L".txt", L".ini", L".log", L".xml", L".h", L".c", L".cpp", L".css", L".html",
                             L".htm", L".lua", L".asp", L".aspx", L".php", L".m", L".bat"});
}

// Gives the file system code for the reader, or 0 when no reader serves the item. In a
// lost-partition scan the item carries its own code; in other modes the volume's file system name
// decides.
int PreviewReaderCode(int scanMode, const FoundFileItem* item, const VolumeEntry* volume) {
  static constexpr int kServed[] = {FS_TYPE_NTFS,  FS_TYPE_FAT32,   FS_TYPE_FAT16,
                                    FS_TYPE_EXFAT, FS_TYPE_HFSPLUS, FS_TYPE_UDF};
  if (scanMode == SCAN_MODE_LOST_PARTITION) {
    if (item == nullptr) return 0;
    const int code = item->PartitionFsType;
    // Codes outside the list become 0, which makes OpenStream return null.
    return std::find(std::begin(kServed), std::end(kServed), code) != std::end(kServed) ? code : 0;
  }
  if (volume == nullptr) return 0;
  struct Name {
    const wchar_t* Text;
    int Code;
  };
  static constexpr Name kNames[] = {
      {L"NTFS", FS_TYPE_NTFS},       {L"NTFS_RAW", FS_TYPE_NTFS},   {L"FAT32", FS_TYPE_FAT32},
      {L"FAT32_RAW", FS_TYPE_FAT32}, {L"FAT", FS_TYPE_FAT16},       {L"FAT_RAW", FS_TYPE_FAT16},
      {L"exFAT", FS_TYPE_EXFAT},     {L"exFAT_RAW", FS_TYPE_EXFAT}, {L"HFS Plus", FS_TYPE_HFSPLUS},
      {L"UDF", FS_TYPE_UDF},
  };
  for (const Name& n : kNames) {
    // The names must match exactly. A volume marked "_RAW" gets the same reader as the plain one,
    // and "FAT" stands for FAT16.
    if (volume->FileSystem == n.Text) return n.Code;
  }
  return 0;
}

std::wstring PreviewSource::GetExtension() {
  // The result is kept after the first call; an empty one is worked out again.
  if (!m_strExtension.empty()) return m_strExtension;
  if (m_pItem != nullptr) m_strExtension = ExtensionOfName(m_pItem->GetName());
  if (m_pRawOwner != nullptr && m_pRawOwner->Item != nullptr) {
    const std::string ext = RawItemExtension(*m_pRawOwner->Item);
    // A raw find's type replaces the extension taken from the name: "jpg" becomes ".jpg". An empty
    // type gives a lone dot, which is on neither list.
    m_strExtension = L"." + qx::AnsiToWide(ext);
  }
  return m_strExtension;
}

bool PreviewSource::IsImageExtension() { return IsPreviewImageExtension(GetExtension()); }
bool PreviewSource::IsTextExtension() { return IsPreviewTextExtension(GetExtension()); }

std::unique_ptr<CMemoryStream> PreviewSource::OpenStream(uint64_t limit) {
  if (m_nScanMode == SCAN_MODE_DEEP || m_pItem == nullptr) return OpenRawStream(limit);
  // The volume is looked up by the first character of the path, and only when the caller gave
  // none. m_volumeHold keeps it alive while m_pVolume points to it.
  if (m_nScanMode != SCAN_MODE_LOST_PARTITION && m_pVolume == nullptr && m_fnFindVolume) {
    const std::wstring path = m_pItem->GetPath();
    if (!path.empty()) {
      m_volumeHold = m_fnFindVolume(path[0]);
      m_pVolume = m_volumeHold.get();
    }
  }
  // Only a lost-partition scan can go on without a volume.
  if (m_nScanMode != SCAN_MODE_LOST_PARTITION && m_pVolume == nullptr) return nullptr;
  const int code = PreviewReaderCode(m_nScanMode, m_pItem, m_pVolume);
  if (code == 0) return nullptr;
  std::unique_ptr<CRecoverFile> reader = CreateRecoverFile(code, qx::kNoWindow);
  if (!reader) return nullptr;
  try {
    return reader->ReadToStream(m_pVolume, m_pPartitions, m_pItem, limit, m_nScanMode);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<CMemoryStream> PreviewSource::OpenRawStream(uint64_t limit) const {
  if (m_pRawOwner == nullptr || m_pRawOwner->Item == nullptr) return nullptr;
  if (m_pRawOwner->Device == qx::kInvalidHandle) return nullptr;
  const RawFoundItem& item = *m_pRawOwner->Item;
  const uint64_t size = item.Size;  // a packed record's field: copied, never bound to a reference
  // The smallest of the recorded size, kRawPreviewCap and the caller's limit. A limit of 0 means
  // the caller sets none; the cap still holds.
  uint64_t want = std::min<uint64_t>(size, kRawPreviewCap);
  if (limit != 0) want = std::min(want, limit);
  if (want == 0) return nullptr;
  try {
    auto stream = std::make_unique<CMemoryStream>();
    // The stream grows with what the device delivers: a recorded size far past the device's
    // end reserves nothing beyond one piece.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(want, kRawReadPiece)));
    stream->Reserve(piece.size());
    // The find is read from its own first byte (not from the sector before it), by positioned
    // reads that leave the shared handle's file position alone.
    uint64_t done = 0;
    const uint64_t start = RawItemFileStart(item);
    while (done < want) {
      // A find of 2,500,000 bytes, if want allows it, is read as 1,048,576, 1,048,576 and 402,848.
      const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(want - done, piece.size()));
      uint32_t got = 0;
      // A read that reports failure but delivered bytes still counts; those bytes are kept.
      if (!qx::ReadHandleAt(m_pRawOwner->Device, static_cast<int64_t>(start + done), piece.data(), chunk,
                            &got) &&
          got == 0)
        break;
      if (got == 0) break;
      stream->Write(piece.data(), got);
      done += got;
      // A short piece is taken as the end of what the device can give, so the stream may hold less
      // than want.
      if (got < chunk) break;
    }
    // A caller that gets a stream can rely on at least one byte having been read.
    if (done == 0) return nullptr;
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace qxpreview
