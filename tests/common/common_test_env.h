// Test helpers of the common services: environment variables for one test, and a scratch
// per-user data and configuration folder.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "test_support.h"

namespace qxtest {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto& [name, value] : m_saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    if (m_saved.count(name) != 0) return;
    const char* v = std::getenv(name.c_str());
    m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

// Points the per-user data, configuration and temporary folders into one scratch folder.
class UserFolders {
 public:
  UserFolders() {
    std::filesystem::create_directories(m_dir / "data");
    std::filesystem::create_directories(m_dir / "config");
    std::filesystem::create_directories(m_dir / "tmp");
    m_env.Set("XDG_DATA_HOME", (m_dir / "data").string());
    m_env.Set("XDG_CONFIG_HOME", (m_dir / "config").string());
    m_env.Set("TMPDIR", (m_dir / "tmp").string());
  }
  const std::filesystem::path& Path() const { return m_dir.Path(); }
  std::filesystem::path operator/(const std::string& name) const { return m_dir / name; }
  EnvGuard& Env() { return m_env; }

 private:
  ScratchDir m_dir;
  EnvGuard m_env;
};

}  // namespace qxtest
