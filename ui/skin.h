// The packed skin: a ZIP archive of XML layouts and images, linked into the program and read
// from memory with minizip.
//
// CSkinArchive reads one archive held in memory. The process-wide skin (CPaintManagerUI's
// resource ZIP) is a CSkinArchive plus the decoded-image cache every window shares; it is set
// once at start-up on the UI thread and read there only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qx::ui {

// Limits on what an archive may hold. The skin is our own build product, but the reader
// still treats its directory as untrusted input.
constexpr size_t kMaxSkinEntries = 20'000;                // far above any skin we ship
constexpr uint64_t kMaxSkinEntryBytes = 64ull << 20;      // one layout or image; larger is refused
constexpr size_t kMaxSkinArchiveBytes = size_t{1} << 30;  // 1 GiB of packed bytes at most

class CSkinArchive {
 public:
  CSkinArchive();
  ~CSkinArchive();
  CSkinArchive(const CSkinArchive&) = delete;
  CSkinArchive& operator=(const CSkinArchive&) = delete;

  // Takes a copy of the archive bytes and reads its directory. False (and empty) when the
  // bytes are not a ZIP archive, are empty or break a limit.
  bool Open(const void* data, size_t size);
  void Close();
  bool IsOpen() const { return !m_bytes.empty(); }

  // Entry names as stored (forward slashes), in archive order.
  const std::vector<std::string>& GetEntryNames() const { return m_names; }
  bool HasEntry(const std::wstring& name) const;

  // The bytes of one entry. Names are matched case-insensitively with '\' and '/' alike, the
  // way layouts name their files. False when the entry is missing, too large or damaged
  // (a CRC mismatch counts as damaged).
  bool ReadEntry(const std::wstring& name, std::vector<uint8_t>* out) const;

 private:
  struct EntryPos {
    uint64_t posInDir = 0;  // minizip's position of the entry in the central directory
    uint64_t numFile = 0;
    uint64_t size = 0;
  };
  struct Unz;  // minizip's handle and the memory cursor its callbacks read
  static std::string NormalizeName(const std::wstring& name);
  std::unique_ptr<Unz> m_pUnz;
  std::vector<uint8_t> m_bytes;
  std::vector<std::string> m_names;
  std::unordered_map<std::string, EntryPos> m_index;  // normalised name -> position
};

// The skin every window is built from, and the images decoded from it.
class CSkinResources {
 public:
  static CSkinResources& Instance();

  // Hands the packed skin over (a copy is kept). False when it cannot be read; the skin is
  // then empty and every layout lookup fails.
  bool SetResourceZip(const void* data, size_t size);
  bool IsLoaded() const { return m_archive.IsOpen(); }
  const CSkinArchive& Archive() const { return m_archive; }

  // Raw bytes of a skin file; false when missing.
  bool ReadFile(const std::wstring& name, std::vector<uint8_t>* out) const;
  QByteArray ReadFileBytes(const std::wstring& name) const;

  // A decoded image of the skin (cached); a null image when missing or undecodable. Images
  // that callers register with AddImage are found first (for example pictures made at run
  // time under a name of their own).
  const QImage& GetImage(const std::wstring& name);
  void AddImage(const std::wstring& name, const QImage& image);
  void RemoveImage(const std::wstring& name);
  void ClearImageCache();

 private:
  CSkinResources() = default;
  CSkinArchive m_archive;
  std::unordered_map<std::wstring, QImage> m_images;  // by normalised name
  std::unordered_map<std::wstring, QImage> m_userImages;
  QImage m_nullImage;
};

}  // namespace qx::ui
