// Helpers shared by the test executables: scratch folders, fixture paths, small files.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qxtest {

// A fresh folder under the system's temporary folder, removed when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxr-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    m_path = made ? made : tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Repository-relative path of a committed fixture.
inline std::filesystem::path FixturePath(const std::string& rel) {
  const char* src = std::getenv("QXR_SOURCE_DIR");
#ifdef QXR_TEST_SOURCE_DIR
  if (src == nullptr) src = QXR_TEST_SOURCE_DIR;  // a test binary run by hand
#endif
  std::filesystem::path root = src ? src : ".";
  return root / "tests" / "fixtures" / rel;
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> out;
  // In large pieces, not a byte at a time: images of tens of MiB are read this way, and
  // under the sanitizers every byte's call is checked.
  constexpr size_t kPiece = size_t{1} << 20;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(p, ec);
  if (!ec) out.reserve(static_cast<size_t>(size) + kPiece);  // the last piece fits too
  size_t have = 0;
  while (in) {
    out.resize(have + kPiece);
    in.read(reinterpret_cast<char*>(out.data() + have), static_cast<std::streamsize>(kPiece));
    have += static_cast<size_t>(in.gcount());
  }
  out.resize(have);
  return out;
}

// Deterministic pseudo-random bytes: each byte the low byte of the next number of
// std::mt19937 seeded with seed. Defined in test_support.cpp, compiled optimised in every build
// (tests make tens of MiB of these, which unoptimised took seconds).
std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed = 1);

// Bytes where every 8-byte group holds its own offset: any misplaced byte shows.
std::vector<uint8_t> OffsetBytes(size_t n);

inline bool IsRoot() { return geteuid() == 0; }

// A limit on the size of the files this process writes, the way a full disk stops a write
// (the signal the limit raises is ignored meanwhile), until Restore or the end of the scope.
class FileSizeLimit {
 public:
  FileSizeLimit() = default;
  ~FileSizeLimit() { Restore(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be read or set.
  bool Set(rlim_t bytes) {
    if (m_bSet || getrlimit(RLIMIT_FSIZE, &m_old) != 0) return false;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &m_oldAction);
    struct rlimit limit = m_old;
    limit.rlim_cur = bytes;
    m_bSet = true;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  void Restore() {
    if (!m_bSet) return;
    setrlimit(RLIMIT_FSIZE, &m_old);
    sigaction(SIGXFSZ, &m_oldAction, nullptr);
    m_bSet = false;
  }

 private:
  struct rlimit m_old = {};
  struct sigaction m_oldAction = {};
  bool m_bSet = false;
};

}  // namespace qxtest
