// The skin archive reader (minizip over the archive bytes in memory) and the shared image cache.
#include "ui/skin.h"

#include <unzip.h>

#include <algorithm>

#include "plugins/sdk/ZipMemoryReader.h"

namespace qx::ui {

// The open archive: minizip's handle over m_bytes.
struct CSkinArchive::Unz {
  // Not closed by a destructor: whoever drops this struct must call unzClose first, as Close and
  // the failure path of Open do.
  unzFile unz = nullptr;
};

CSkinArchive::CSkinArchive() = default;

// The destructor stays in this file because destroying m_pUnz needs the full definition of Unz.
CSkinArchive::~CSkinArchive() { Close(); }

// Makes the key under which Open files an entry, so that spelling variants meet: "\Button\OK.png"
// becomes "button/ok.png".
std::string CSkinArchive::NormalizeName(const std::wstring& name) {
  std::string out;
  out.reserve(name.size());
  for (wchar_t c : name) {
    if (c == L'\\') c = L'/';
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Names outside ASCII are kept as UTF-8 (case is folded only for ASCII).
      uint32_t u = static_cast<uint32_t>(c);
      // Two bytes carry 11 bits: U+00E9 becomes C3 A9.
      if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
  }
  while (!out.empty() && out.front() == '/') out.erase(out.begin());
  return out;
}

bool CSkinArchive::Open(const void* data, size_t size) {
  // The old archive goes first, so a failed Open leaves none open rather than the previous one.
  Close();
  if (data == nullptr || size == 0 || size > kMaxSkinArchiveBytes) return false;
  // The handle reads from this copy for as long as it is open, so m_bytes must not change or move
  // until unzClose; the caller's buffer is not needed after this call.
  m_bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);

  auto arc = std::make_unique<Unz>();
  arc->unz = OpenZipInMemory(m_bytes.data(), m_bytes.size());
  if (arc->unz == nullptr) {
    m_bytes.clear();
    return false;
  }

  int rc = unzGoToFirstFile(arc->unz);
  while (rc == UNZ_OK) {
    if (m_names.size() >= kMaxSkinEntries) break;
    unz_file_info64 info{};
    // The buffer starts zeroed and minizip is offered one byte less, so the name is terminated
    // even when it fills the space.
    char name[1024] = {};
    if (unzGetCurrentFileInfo64(arc->unz, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) == UNZ_OK) {
      std::string stored(name);
      bool isFolder = !stored.empty() && stored.back() == '/';
      unz64_file_pos pos{};
      if (!isFolder && unzGetFilePos64(arc->unz, &pos) == UNZ_OK) {
        std::string key;
        // Stored names are UTF-8 already: normalise slashes and ASCII case byte by byte.
        key.reserve(stored.size());
        // This folding must stay the same as in NormalizeName, or lookups miss the entry.
        for (char c : stored) {
          if (c == '\\') c = '/';
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          key.push_back(c);
        }
        while (!key.empty() && key.front() == '/') key.erase(key.begin());
        // The index holds the folded key and the place in the zip directory, which lets ReadEntry
        // go straight to the entry; m_names keeps the spelling of the archive.
        m_index.emplace(key, EntryPos{pos.pos_in_zip_directory, pos.num_of_file, info.uncompressed_size});
        m_names.push_back(stored);
      }
    }
    rc = unzGoToNextFile(arc->unz);
  }
  // An archive without a single file entry counts as a failure. The handle is still local here, so
  // Close would not reach it.
  if (m_names.empty()) {
    unzClose(arc->unz);
    m_bytes.clear();
    m_index.clear();
    return false;
  }
  m_pUnz = std::move(arc);
  return true;
}

void CSkinArchive::Close() {
  if (m_pUnz) {
    // The handle must be closed before m_bytes is cleared, since it reads from those bytes.
    if (m_pUnz->unz) unzClose(m_pUnz->unz);
    m_pUnz.reset();
  }
  m_bytes.clear();
  m_names.clear();
  m_index.clear();
}

bool CSkinArchive::HasEntry(const std::wstring& name) const {
  return m_index.find(NormalizeName(name)) != m_index.end();
}

bool CSkinArchive::ReadEntry(const std::wstring& name, std::vector<uint8_t>* out) const {
  // Emptied first, so that every failure leaves the caller with an empty vector.
  if (out) out->clear();
  auto it = m_index.find(NormalizeName(name));
  if (it == m_index.end() || out == nullptr) return false;
  if (!m_pUnz || m_pUnz->unz == nullptr) return false;
  // Although the method is const, it moves the current entry of the one shared handle, so two
  // reads must not overlap.
  unzFile unz = m_pUnz->unz;
  const EntryPos& e = it->second;
  // Checked before the resize, because the size comes from the archive and decides how much memory
  // is taken.
  if (e.size > kMaxSkinEntryBytes) return false;
  unz64_file_pos pos{e.posInDir, e.numFile};
  if (unzGoToFilePos64(unz, &pos) != UNZ_OK) return false;
  if (unzOpenCurrentFile(unz) != UNZ_OK) return false;
  out->resize(static_cast<size_t>(e.size));
  size_t got = 0;
  bool ok = true;
  while (got < out->size()) {
    // Reads go in pieces of at most 1 MiB: an entry of 2.5 MiB takes at least three.
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(out->size() - got, 1u << 20));
    int n = unzReadCurrentFile(unz, out->data() + got, chunk);
    // Zero means that the data ended before the announced size, a negative number is an error;
    // both reject the entry.
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (ok) {
    // The stored size must be the whole entry: one more byte means the directory lied.
    uint8_t extra = 0;
    if (unzReadCurrentFile(unz, &extra, 1) != 0) ok = false;
  }
  if (unzCloseCurrentFile(unz) != UNZ_OK) ok = false;  // also reports a CRC mismatch
  if (!ok) out->clear();
  return ok;
}

// ---- CSkinResources ----

CSkinResources& CSkinResources::Instance() {
  static CSkinResources* res = new CSkinResources;  // lives until exit, like the windows
  return *res;
}

bool CSkinResources::SetResourceZip(const void* data, size_t size) {
  // Cached pictures belong to the old archive. Those given through AddImage are kept.
  m_images.clear();
  return m_archive.Open(data, size);
}

bool CSkinResources::ReadFile(const std::wstring& name, std::vector<uint8_t>* out) const {
  return m_archive.ReadEntry(name, out);
}

QByteArray CSkinResources::ReadFileBytes(const std::wstring& name) const {
  std::vector<uint8_t> bytes;
  // A missing entry and an empty one both give an empty array; ReadFile tells them apart.
  if (!m_archive.ReadEntry(name, &bytes)) return {};
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

namespace {
std::wstring ImageKey(const std::wstring& name) {
  // Leading slashes stay, unlike in NormalizeName, so "/a.png" and "a.png" are two keys here.
  std::wstring key = name;
  for (auto& c : key) {
    if (c == L'\\') c = L'/';
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return key;
}
}  // namespace

// Pictures from AddImage win over the archive. The reference points into the maps, so it must not
// be held across ClearImageCache, SetResourceZip or RemoveImage.
const QImage& CSkinResources::GetImage(const std::wstring& name) {
  if (name.empty()) return m_nullImage;
  std::wstring key = ImageKey(name);
  auto user = m_userImages.find(key);
  if (user != m_userImages.end()) return user->second;
  auto it = m_images.find(key);
  if (it != m_images.end()) return it->second;
  QImage img;
  QByteArray bytes = ReadFileBytes(name);
  if (!bytes.isEmpty()) {
    img.loadFromData(bytes);
    // Premultiplied ARGB is the format QPainter blends fastest, so the conversion is paid once per
    // cached picture.
    if (!img.isNull() && img.format() != QImage::Format_ARGB32_Premultiplied) {
      img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
  }
  return m_images.emplace(key, std::move(img)).first->second;  // a miss is cached as null too
}

void CSkinResources::AddImage(const std::wstring& name, const QImage& image) {
  m_userImages[ImageKey(name)] = image;
}

// The archive's picture of that name, if there is one, shows again after this.
void CSkinResources::RemoveImage(const std::wstring& name) { m_userImages.erase(ImageKey(name)); }

void CSkinResources::ClearImageCache() { m_images.clear(); }

}  // namespace qx::ui
