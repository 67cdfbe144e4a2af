// A phone played by the fake adb (tests/fixtures/phone/fakeadb/adb) put first on PATH, with
// the per-user data folder in a fresh folder of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace phonetest {

class FakePhone {
 public:
  // state: nodevice, offline, unrooted, rooted; device: a folder of
  // tests/fixtures/phone/devices (its partitions, mount and df outputs), or empty.
  explicit FakePhone(const std::string& state, const std::string& device = "android4");
  ~FakePhone();
  FakePhone(const FakePhone&) = delete;
  FakePhone& operator=(const FakePhone&) = delete;

  void Set(const char* name, const std::string& value);
  // The adb calls made so far, each as its arguments joined by "|".
  std::vector<std::string> Calls() const;
  // Writes what the phone's "dd if=PATH" or cat of PATH gives.
  void PutFile(const std::string& phonePath, const std::string& bytes);
  const std::filesystem::path& Root() const { return m_root; }
  const std::filesystem::path& PhoneFolder() const { return m_phone; }
  std::filesystem::path ToolsFolder() const { return m_root / "data" / "QXRecovery" / "ADBshell"; }

 private:
  std::filesystem::path m_root, m_phone;
  std::vector<std::pair<std::string, std::string>> m_saved;
};

}  // namespace phonetest
