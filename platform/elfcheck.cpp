// Inspecting a shared library's file before it is loaded (see qx_elfcheck.h).
#include <elf.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/qx_elfcheck.h"

namespace qx {
namespace {

// What this program is, so what a library it loads must be.
constexpr bool k64Bit = sizeof(void*) == 8;
constexpr unsigned char kElfClass = k64Bit ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr unsigned kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kElfMachine = EM_386;
#elif defined(__arm__)
constexpr unsigned kElfMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned kElfMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned kElfMachine = EM_PPC64;
#else
#error "the ELF machine number of this architecture is not known here"
#endif

using Ehdr = std::conditional_t<k64Bit, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<k64Bit, Elf64_Phdr, Elf32_Phdr>;
using Shdr = std::conditional_t<k64Bit, Elf64_Shdr, Elf32_Shdr>;
using Sym = std::conditional_t<k64Bit, Elf64_Sym, Elf32_Sym>;
using Dyn = std::conditional_t<k64Bit, Elf64_Dyn, Elf32_Dyn>;

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfPtr = std::unique_ptr<Elf, ElfCloser>;

bool InitLibElf() {
  static const bool ok = elf_version(EV_CURRENT) != EV_NONE;
  return ok;
}

// True when count records of entrySize bytes at offset lie inside size bytes.
bool TableFits(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t size) {
  return offset <= size && count <= (size - offset) / entrySize;
}

// The checks of the file header that need no section: the identity of the file and where its
// two header tables lie. libelf checks the tables' contents as it reads them.
std::string CheckFileHeader(const uint8_t* data, size_t size) {
  if (data == nullptr || size < EI_NIDENT || std::memcmp(data, ELFMAG, SELFMAG) != 0)
    return "not an ELF file";
  if (data[EI_CLASS] != kElfClass) {
    return data[EI_CLASS] == ELFCLASS32   ? "a 32-bit ELF file"
           : data[EI_CLASS] == ELFCLASS64 ? "a 64-bit ELF file"
                                          : "unknown ELF class";
  }
  if (data[EI_DATA] != kElfData) return "ELF file of the other byte order";
  if (data[EI_VERSION] != EV_CURRENT) return "unknown ELF version";
  if (size < sizeof(Ehdr)) return "truncated ELF header";
  Ehdr header;
  std::memcpy(&header, data, sizeof(header));
  if (header.e_type == ET_EXEC) return "an executable, not a shared object";
  if (header.e_type != ET_DYN) return "not a shared object (ELF type " + std::to_string(header.e_type) + ")";
  if (header.e_machine != kElfMachine) {
    return "built for another machine (ELF machine " + std::to_string(header.e_machine) + ")";
  }
  if (header.e_version != EV_CURRENT || header.e_ehsize != sizeof(Ehdr)) return "damaged ELF header";
  if (header.e_phnum == 0 || header.e_phnum >= PN_XNUM || header.e_phentsize != sizeof(Phdr) ||
      !TableFits(header.e_phoff, header.e_phnum, sizeof(Phdr), size)) {
    return "program headers missing or outside the file";
  }
  // Extended numbering (e_shnum 0) is for files with tens of thousands of sections, which no
  // library of ours has.
  if (header.e_shnum == 0 || header.e_shnum >= SHN_LORESERVE || header.e_shentsize != sizeof(Shdr) ||
      !TableFits(header.e_shoff, header.e_shnum, sizeof(Shdr), size)) {
    return "section headers missing or outside the file";
  }
  return "";
}

// The data of a section as libelf gives it (its bounds checked against the file), or null.
Elf_Data* SectionData(Elf_Scn* section, const GElf_Shdr& header) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (data == nullptr || data->d_buf == nullptr || data->d_size != header.sh_size) return nullptr;
  return data;
}

// The problem of a dynamic section that marks the file as an executable ("" when none).
std::string CheckDynamicSection(Elf_Scn* section, const GElf_Shdr& header) {
  if (header.sh_entsize != sizeof(Dyn)) return "damaged dynamic section";
  Elf_Data* data = SectionData(section, header);
  if (data == nullptr) return "dynamic section outside the file";
  const size_t count = data->d_size / sizeof(Dyn);
  for (size_t i = 0; i < count; ++i) {
    GElf_Dyn entry;
    if (gelf_getdyn(data, static_cast<int>(i), &entry) == nullptr) return "damaged dynamic section";
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE) != 0) {
      return "a position-independent executable, not a shared object";
    }
  }
  return "";
}

// Whether a symbol is a definition the dynamic loader hands out for the requirement.
bool IsUsableDefinition(const GElf_Sym& symbol, const RequiredExport& required, size_t sectionCount) {
  if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= sectionCount) return false;
  const unsigned binding = GELF_ST_BIND(symbol.st_info);
  if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) return false;
  const unsigned visibility = GELF_ST_VISIBILITY(symbol.st_other);
  if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) return false;
  if (required.IsInt32Datum)
    return GELF_ST_TYPE(symbol.st_info) == STT_OBJECT && symbol.st_size == sizeof(int32_t);
  // An indirect function (chosen by a resolver when the library is loaded) is a function to
  // its callers.
  return GELF_ST_TYPE(symbol.st_info) == STT_FUNC || GELF_ST_TYPE(symbol.st_info) == STT_GNU_IFUNC;
}

// The value of a 4-byte datum as the file holds it; false when its bytes are not in the file.
bool ReadDatum(Elf* elf, const GElf_Sym& symbol, int32_t* value) {
  Elf_Scn* section = elf_getscn(elf, symbol.st_shndx);
  GElf_Shdr header;
  if (section == nullptr || gelf_getshdr(section, &header) == nullptr) return false;
  if (symbol.st_value < header.sh_addr || symbol.st_value - header.sh_addr > header.sh_size ||
      header.sh_size - (symbol.st_value - header.sh_addr) < sizeof(int32_t)) {
    return false;
  }
  if (header.sh_type == SHT_NOBITS) {  // zero-initialised
    *value = 0;
    return true;
  }
  Elf_Data* data = SectionData(section, header);
  if (data == nullptr) return false;
  std::memcpy(value, static_cast<const uint8_t*>(data->d_buf) + (symbol.st_value - header.sh_addr),
              sizeof(*value));
  return true;
}

}  // namespace

SharedObjectInspection InspectSharedObject(const uint8_t* data, size_t size,
                                           const std::vector<RequiredExport>& required) {
  SharedObjectInspection result;
  result.Problem = CheckFileHeader(data, size);
  if (!result.Problem.empty()) return result;
  if (!InitLibElf()) {
    result.Problem = "the ELF library cannot be used";
    return result;
  }
  // libelf only reads the image (the byte order is this machine's, so nothing is converted in
  // place); the cast is its interface's.
  ElfPtr elf(elf_memory(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), size));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    result.Problem = "damaged ELF file";
    return result;
  }
  size_t sectionCount = 0;
  if (elf_getshdrnum(elf.get(), &sectionCount) != 0) {
    result.Problem = "damaged section headers";
    return result;
  }

  Elf_Scn* dynsym = nullptr;
  GElf_Shdr dynsymHeader{};
  bool hasDynamic = false;
  for (Elf_Scn* section = elf_nextscn(elf.get(), nullptr); section != nullptr;
       section = elf_nextscn(elf.get(), section)) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr) {
      result.Problem = "damaged section headers";
      return result;
    }
    if (header.sh_type == SHT_DYNAMIC && !hasDynamic) {
      hasDynamic = true;
      result.Problem = CheckDynamicSection(section, header);
      if (!result.Problem.empty()) return result;
    } else if (header.sh_type == SHT_DYNSYM && dynsym == nullptr) {
      dynsym = section;
      dynsymHeader = header;
    }
  }
  if (!hasDynamic || dynsym == nullptr) {
    result.Problem = "no dynamic symbol table";
    return result;
  }
  if (dynsymHeader.sh_entsize != sizeof(Sym) || dynsymHeader.sh_link == 0 ||
      dynsymHeader.sh_link >= sectionCount) {
    result.Problem = "damaged dynamic symbol table";
    return result;
  }
  Elf_Data* symbols = SectionData(dynsym, dynsymHeader);
  if (symbols == nullptr) {
    result.Problem = "dynamic symbol table outside the file";
    return result;
  }

  // One pass over the symbols: each requirement takes the first usable definition of its name.
  std::vector<bool> found(required.size(), false);
  result.DatumValues.assign(required.size(), 0);
  size_t missing = required.size();
  const size_t count = symbols->d_size / sizeof(Sym);
  for (size_t i = 1; i < count && missing > 0; ++i) {
    GElf_Sym symbol;
    if (gelf_getsym(symbols, static_cast<int>(i), &symbol) == nullptr) break;
    if (symbol.st_name == 0) continue;
    // Null when the name's offset lies outside the string table or its text runs past it.
    const char* name = elf_strptr(elf.get(), dynsymHeader.sh_link, symbol.st_name);
    if (name == nullptr) {
      result.Problem = "damaged dynamic string table";
      return result;
    }
    for (size_t r = 0; r < required.size(); ++r) {
      if (found[r] || std::strcmp(name, required[r].Name) != 0) continue;
      if (!IsUsableDefinition(symbol, required[r], sectionCount)) continue;
      if (required[r].IsInt32Datum && !ReadDatum(elf.get(), symbol, &result.DatumValues[r])) {
        result.Problem = std::string("the value of ") + required[r].Name + " lies outside the file";
        return result;
      }
      found[r] = true;
      --missing;
    }
  }
  for (size_t r = 0; r < required.size(); ++r) {
    if (!found[r]) {
      result.Problem = std::string("does not export ") + required[r].Name;
      return result;
    }
  }
  result.Ok = true;
  return result;
}

void CLibraryFileBytes::Reset() {
  if (m_pData != nullptr) munmap(m_pData, m_nSize);
  m_pData = nullptr;
  m_nSize = 0;
}

bool MapLibraryFile(int fd, CLibraryFileBytes* bytes, std::string* problem) {
  bytes->Reset();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *problem = "not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxInspectedLibraryBytes) {
    *problem = "larger than any library of this program";
    return false;
  }
  if (st.st_size == 0) return true;  // no bytes: the inspection says what the file is not
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    *problem = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  bytes->m_pData = static_cast<uint8_t*>(p);
  bytes->m_nSize = size;
  return true;
}

}  // namespace qx
