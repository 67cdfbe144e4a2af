// Dummy setups for the installers' tests: a shell script that, when run, writes its own path,
// its folder's mode and its arguments into a marker file, signed with an Ed25519 key that
// openssl makes for the test. The signed copy and a tampered copy (one byte changed, the
// good signature kept) are put where a loopback server serves them.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "signing_key.h"
#include "test_support.h"

namespace qxtest {

class SignedSetups {
 public:
  // folder: where the setups go (the server's folder); the key and the markers go to scratch
  // folders of their own.
  explicit SignedSetups(const std::filesystem::path& folder) : m_folder(folder) {}
  bool Ok() const { return m_key.Ok(); }
  // The public key as Base64 (oem.ini [Online] "SigningKey").
  const std::string& PublicKey() const { return m_key.PublicKey(); }
  // The marker a setup named name writes when it runs.
  std::filesystem::path Marker(const std::string& name) const { return m_markers / (name + ".ran"); }

  // A signed setup served as name (its signature as name + ".sig"); extraLine, when given, is
  // a shell line it runs as well (the "installation"). True when made.
  bool AddSigned(const std::string& name, const std::string& extraLine = std::string()) {
    WriteScript(m_folder / name, Marker(name), extraLine);
    return Sign(name);
  }
  // A setup whose byte was changed after signing: the signature no longer matches.
  bool AddTampered(const std::string& name) {
    if (!AddSigned(name)) return false;
    std::fstream f(m_folder / name, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
    f.seekp(-2, std::ios::end);
    f.put('#');  // changes the last comment's character
    return static_cast<bool>(f);
  }
  // A setup served without any signature.
  void AddUnsigned(const std::string& name) { WriteScript(m_folder / name, Marker(name), std::string()); }

  bool Ran(const std::string& name) const { return std::filesystem::exists(Marker(name)); }
  // The marker's lines: the setup's path, its folder's mode (octal) and its arguments.
  std::string MarkerText(const std::string& name) const {
    std::ifstream in(Marker(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static void WriteScript(const std::filesystem::path& path, const std::filesystem::path& marker,
                          const std::string& extraLine) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n"
        << "{ echo \"$0\"; stat -c %a \"$(dirname \"$0\")\"; echo \"$@\"; } > '" << marker.string() << "'\n"
        << extraLine << "\n"
        << "exit 0\n"
        << "# dummy setup -\n";
  }
  bool Sign(const std::string& name) { return m_key.Sign(m_folder / name, m_folder / (name + ".sig")); }

  std::filesystem::path m_folder;
  ScratchDir m_markers;
  TestSigningKey m_key;
};

}  // namespace qxtest
