// Test helpers of the common services: environment variables for one test, and a scratch
// per-user data and configuration folder.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/env_guard.h"
#include "test_support.h"

namespace qxtest {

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
