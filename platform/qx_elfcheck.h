// Inspecting a shared library's file before it is loaded.
//
// Loading a library runs its initialisers at once, so whether a file is a library the program
// may load has to be decided from its bytes: an ELF shared object of this machine's class,
// byte order and architecture whose dynamic symbol table defines the exports the caller needs.
// The bytes are read through libelf, which checks every offset and size it follows against
// the length of the bytes it is given; the header is checked here before libelf sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// A library file larger than this is not inspected (and so not loaded): the program's own
// libraries are a few MiB.
constexpr uint64_t kMaxInspectedLibraryBytes = 64ull << 20;

// An export a library must define in its dynamic symbol table.
struct RequiredExport {
  const char* Name = nullptr;
  // A 4-byte datum (its value is read from the file's bytes) rather than a function.
  bool IsInt32Datum = false;
};

struct SharedObjectInspection {
  bool Ok = false;
  // Why the bytes are not a library the caller may load ("" when Ok).
  std::string Problem;
  // The value of each required datum, in the order of the requirements (0 for a function).
  std::vector<int32_t> DatumValues;
};

// Inspects the bytes of a file: ELF, 64-bit or 32-bit as this program is, this machine's byte
// order and architecture, type ET_DYN (a shared object, not a relocatable object or an
// executable; a position-independent executable is refused too) with a dynamic symbol table
// that defines every required export: a global or weak symbol of default or protected
// visibility, of object type and 4 bytes for a datum, of function (or indirect function) type for a
// function.
SharedObjectInspection InspectSharedObject(const uint8_t* data, size_t size,
                                           const std::vector<RequiredExport>& required);

// The bytes of a library file, mapped read-only rather than read: the inspection looks at a few
// of its pages (headers, symbol and string tables) while a library is up to several MiB, read
// again each time the program opens its plug-ins. The mapping ends with the object.
class CLibraryFileBytes {
 public:
  CLibraryFileBytes() = default;
  CLibraryFileBytes(const CLibraryFileBytes&) = delete;
  CLibraryFileBytes& operator=(const CLibraryFileBytes&) = delete;
  ~CLibraryFileBytes() { Reset(); }

  // Null for an empty file.
  const uint8_t* data() const { return m_pData; }
  size_t size() const { return m_nSize; }

 private:
  friend bool MapLibraryFile(int fd, CLibraryFileBytes* bytes, std::string* problem);
  void Reset();
  uint8_t* m_pData = nullptr;
  size_t m_nSize = 0;
};

// Maps an open regular file of at most kMaxInspectedLibraryBytes whole into bytes. False with
// the reason in *problem. Only a file that its owner could change while it is mapped (the
// caller's owner and permission rules) could shrink under the mapping.
bool MapLibraryFile(int fd, CLibraryFileBytes* bytes, std::string* problem);

}  // namespace qx
