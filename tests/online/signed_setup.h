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

#include "common/codec/base64.h"
#include "test_support.h"

namespace qxtest {

class SignedSetups {
 public:
  // folder: where the setups go (the server's folder); keys and markers go to a scratch
  // folder of their own.
  explicit SignedSetups(const std::filesystem::path& folder) : m_folder(folder) {
    if (Run("openssl genpkey -algorithm ed25519 -out " + Q(m_keys / "key.pem")) != 0) return;
    if (Run("openssl pkey -in " + Q(m_keys / "key.pem") + " -pubout -outform DER -out " +
            Q(m_keys / "pub.der")) != 0)
      return;
    const std::vector<uint8_t> der = ReadFileBytes(m_keys / "pub.der");
    if (der.size() != 44) return;  // 12-byte SubjectPublicKeyInfo prefix, then the raw key
    m_publicKey = qx::Base64Encode(der.data() + 12, 32);
  }

  bool Ok() const { return !m_publicKey.empty(); }
  // The public key as Base64 (oem.ini [Online] "SigningKey").
  const std::string& PublicKey() const { return m_publicKey; }
  // The marker a setup named name writes when it runs.
  std::filesystem::path Marker(const std::string& name) const { return m_keys / (name + ".ran"); }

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
  static std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  static void WriteScript(const std::filesystem::path& path, const std::filesystem::path& marker,
                          const std::string& extraLine) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n"
        << "{ echo \"$0\"; stat -c %a \"$(dirname \"$0\")\"; echo \"$@\"; } > '" << marker.string() << "'\n"
        << extraLine << "\n"
        << "exit 0\n"
        << "# dummy setup -\n";
  }
  bool Sign(const std::string& name) {
    return Run("openssl pkeyutl -sign -rawin -inkey " + Q(m_keys / "key.pem") + " -in " + Q(m_folder / name) +
               " -out " + Q(m_folder / (name + ".sig"))) == 0;
  }

  std::filesystem::path m_folder;
  ScratchDir m_keys;
  std::string m_publicKey;
};

}  // namespace qxtest
