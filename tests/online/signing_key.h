// An Ed25519 key that openssl makes for a test, kept in a scratch folder of its own: its public
// half in the form oem.ini's "SigningKey" takes (Base64 of the 32 raw bytes), and detached
// signatures made with it as `openssl pkeyutl -sign -rawin` writes them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/codec/base64.h"
#include "test_support.h"

namespace qxtest {

class TestSigningKey {
 public:
  TestSigningKey() {
    if (Run("openssl genpkey -algorithm ed25519 -out " + Q(KeyFile())) != 0) return;
    if (Run("openssl pkey -in " + Q(KeyFile()) + " -pubout -outform DER -out " + Q(m_dir / "pub.der")) != 0)
      return;
    const std::vector<uint8_t> der = ReadFileBytes(m_dir / "pub.der");
    if (der.size() != 44) return;  // 12-byte SubjectPublicKeyInfo prefix, then the raw key
    m_publicKey = qx::Base64Encode(der.data() + 12, 32);
  }
  bool Ok() const { return !m_publicKey.empty(); }
  // Base64 of the raw public key.
  const std::string& PublicKey() const { return m_publicKey; }
  // Writes the detached signature of file to signature; true when openssl made it.
  bool Sign(const std::filesystem::path& file, const std::filesystem::path& signature) const {
    return Run("openssl pkeyutl -sign -rawin -inkey " + Q(KeyFile()) + " -in " + Q(file) + " -out " +
               Q(signature)) == 0;
  }

 private:
  std::filesystem::path KeyFile() const { return m_dir / "key.pem"; }
  static std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  ScratchDir m_dir;
  std::string m_publicKey;
};

}  // namespace qxtest
