/*
 * Gives each instance a folder of its own and points environment variables at it, so that programs
 * started later find the fake adb, its prepared answers and its call log. Each change goes through
 * Set, which keeps the old value for the destructor to put back. The environment belongs to the
 * whole process, so overlapping instances must be destroyed in reverse order of creation.
 */
#include "fake_phone.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace phonetest {

namespace fs = std::filesystem;

FakePhone::FakePhone(const std::string& state, const std::string& device) {
  static int counter = 0;
  // The process id separates test programs running side by side, the counter the instances within
  // one.
  m_root = fs::path(QXR_TEST_BINARY_DIR) / "phone_fake" /
           (std::to_string(getpid()) + "_" + std::to_string(counter++));
  fs::remove_all(m_root);
  m_phone = m_root / "phone";
  fs::create_directories(m_phone / "files");
  const fs::path fixtures = QXR_PHONE_FIXTURES;
  if (!device.empty())
    for (const char* name : {"partitions.txt", "mount.txt", "df.txt"})
      fs::copy_file(fixtures / "devices" / device / name, m_phone / name);
  Set("PATH",
      (fixtures / "fakeadb").string() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
  Set("XDG_DATA_HOME", (m_root / "data").string());
  Set("FAKE_ADB_PHONE", state);
  Set("FAKE_ADB_DIR", m_phone.string());
  Set("FAKE_ADB_LOG", (m_root / "calls.log").string());
  Set("FAKE_ADB_SLEEP", "0");
  Set("FAKE_ADB_CUT", "-1");
  Set("FAKE_ADB_TAIL", "0");
  Set("FAKE_ADB_BUSYBOX", "yes");
}

FakePhone::~FakePhone() {
  // Newest first: a name set twice has two entries, and its oldest value must be written last.
  for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
    // This marker means the variable did not exist, which differs from being empty.
    if (it->second == "\x01")
      unsetenv(it->first.c_str());
    else
      setenv(it->first.c_str(), it->second.c_str(), 1);
  }
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

void FakePhone::Set(const char* name, const std::string& value) {
  const char* old = getenv(name);
  // Copied before setenv, which may invalidate the pointer from getenv.
  m_saved.emplace_back(name, old ? old : "\x01");
  setenv(name, value.c_str(), 1);
}

std::vector<std::string> FakePhone::Calls() const {
  std::vector<std::string> out;
  std::ifstream in(m_root / "calls.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void FakePhone::PutFile(const std::string& phonePath, const std::string& bytes) {
  // For example, /dev/block/by-name/userdata is stored as dev_block_by-name_userdata.
  std::string name = phonePath;
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  for (char& c : name)
    if (c == '/') c = '_';
  std::ofstream(m_phone / "files" / name, std::ios::binary) << bytes;
}

}  // namespace phonetest
