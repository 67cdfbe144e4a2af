// Writes new compound files (OLE structured storage) for the build tools, e.g. the
// language files with their "UI" and "Message" streams.
//
// The image is laid out in one go: FAT sectors, DIFAT sectors (for more than 109 FAT
// sectors), the directory, the mini FAT, the mini stream, then the regular streams, each
// in consecutive sectors. Streams shorter than 4096 bytes go to the mini stream. Each
// storage's children form a balanced binary tree in the format's name order, coloured as
// a valid red-black tree. Times and class ids are zero, so the same input always gives the
// same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/compound/compound_file.h"

namespace qx {

class CCompoundWriter {
 public:
  // Version 3 (512-byte sectors) unless 4 (4096-byte sectors) is asked for.
  explicit CCompoundWriter(uint16_t majorVersion = 3);

  // Adds a storage; the storages on its path are made as needed. Adding an existing
  // storage again is fine.
  CompoundError AddStorage(const std::wstring& path);
  // Adds a stream at a path such as "UI" or "Storage/Stream"; storages on the path are
  // made as needed. A name already used in that storage (compared as the format compares
  // names) is kAlreadyExists; an empty, over-long (more than 31 UTF-16 units) or
  // forbidden name ('/', '\\', ':', '!') is kBadName.
  CompoundError AddStream(const std::wstring& path, std::vector<uint8_t> data);

  // The whole file image.
  CompoundError Build(std::vector<uint8_t>* image) const;
  // Build, then write the image to a new file (replacing one that exists).
  CompoundError WriteToFile(const std::string& path) const;

  // Largest image the writer builds: it is held in memory, and every file this system
  // makes (language files, test images) is far smaller.
  static constexpr uint64_t kMaxImageBytes = 1ull << 30;

 private:
  struct Node {
    std::u16string strName;
    bool bStorage = false;
    std::vector<uint8_t> vData;
    std::vector<uint32_t> vChildren;
  };

  CompoundError FindOrMakeStorage(const std::vector<std::u16string>& parts, size_t count, uint32_t* node);
  static CompoundError SplitPath(const std::wstring& path, std::vector<std::u16string>* parts);
  int32_t FindChild(uint32_t node, const std::u16string& name) const;

  uint16_t m_uMajorVersion;
  std::vector<Node> m_vNodes;  // node 0 is the root
};

}  // namespace qx
