// Detached Ed25519 signatures made by openssl with a key made for the test.
#include "online/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "online/oem_settings.h"
#include "platform/qx_strings.h"
#include "signing_key.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qx::online::SignatureCheck;
using qx::online::VerifyFileSignature;

// Checks the verdicts of VerifyFileSignature on files in a scratch folder. Before each test, SetUp
// writes a 100000-byte patch.so, signs it with a fresh openssl key and keeps the public half in
// m_key. The first two tests pass a key as an argument and vary the file, the signature or the
// key. The last leaves the key out, so the one in g_OnlineSettings decides, and TearDown puts
// those settings back to their defaults.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_signer.Ok());
    m_key = m_signer.PublicKey();
    qxtest::WriteFileBytes(m_dir / "patch.so", qxtest::PatternBytes(100000));
    Sign("patch.so", "patch.so.sig");
  }
  void TearDown() override { g_OnlineSettings = OnlineSettings(); }

  void Sign(const std::string& file, const std::string& sig) const {
    ASSERT_TRUE(m_signer.Sign(m_dir / file, m_dir / sig));
  }
  std::wstring W(const std::string& name) const { return (m_dir / name).wstring(); }

  qxtest::ScratchDir m_dir;
  qxtest::TestSigningKey m_signer;
  std::string m_key;
};

TEST_F(SignatureTest, SignedFileVerifies) {
  EXPECT_EQ(VerifyFileSignature(W("patch.so"), W("patch.so.sig"), m_key), SignatureCheck::Valid);
  // A key with blanks around it, as an ini file may hold it, is the same key.
  EXPECT_EQ(VerifyFileSignature(W("patch.so"), W("patch.so.sig"), m_key + "\n"), SignatureCheck::Valid);
}

TEST_F(SignatureTest, EveryFaultIsRefused) {
  std::vector<uint8_t> tampered = qxtest::ReadFileBytes(m_dir / "patch.so");
  // One bit changes and the length stays 100000, so nothing but the content can give the file
  // away.
  tampered[50000] ^= 1;
  qxtest::WriteFileBytes(m_dir / "tampered.so", tampered);
  std::vector<uint8_t> sig = qxtest::ReadFileBytes(m_dir / "patch.so.sig");
  // An Ed25519 signature is 64 bytes; with 63 the expected answer is NoSignature, the same as for
  // a missing signature file.
  qxtest::WriteFileBytes(m_dir / "short.sig", std::vector<uint8_t>(sig.begin(), sig.begin() + 63));
  const qxtest::TestSigningKey other;
  ASSERT_TRUE(other.Sign(m_dir / "patch.so", m_dir / "other.sig"));

  // Each row spoils one input and leaves the others good, so the expected value can come from that
  // fault alone.
  struct Case {
    const char* name;
    std::string file, sig, key;
    SignatureCheck expected;
  } cases[] = {
      {"tampered file", "tampered.so", "patch.so.sig", m_key, SignatureCheck::Mismatch},
      {"another key's signature", "patch.so", "other.sig", m_key, SignatureCheck::Mismatch},
      {"no key configured", "patch.so", "patch.so.sig", "", SignatureCheck::NoKey},
      {"key too short", "patch.so", "patch.so.sig", m_key.substr(0, 20), SignatureCheck::BadKey},
      {"no signature file", "patch.so", "missing.sig", m_key, SignatureCheck::NoSignature},
      {"truncated signature", "patch.so", "short.sig", m_key, SignatureCheck::NoSignature},
      {"file gone", "missing.so", "patch.so.sig", m_key, SignatureCheck::Unreadable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyFileSignature(W(c.file), W(c.sig), c.key), c.expected) << c.name;
  }
}

TEST_F(SignatureTest, DeploymentKeyComesFromOemIni) {
  // Must run before the Load below: no key is configured yet, so the two-argument form has none to
  // fall back on.
  EXPECT_EQ(VerifyFileSignature(W("patch.so"), W("patch.so.sig")), SignatureCheck::NoKey);
  std::ofstream(m_dir / "oem.ini") << "[Online]\nSigningKey=" << m_key << "\n";
  g_OnlineSettings.Load(W("oem.ini"));
  EXPECT_EQ(g_OnlineSettings.SigningKey, m_key);
  EXPECT_EQ(VerifyFileSignature(W("patch.so"), W("patch.so.sig")), SignatureCheck::Valid);

  OnlineSettings s;
  std::ofstream(m_dir / "bad.ini") << "[Online]\nSigningKey=not-a-key\n";
  s.Load(W("bad.ini"));
  EXPECT_TRUE(s.SigningKey.empty());
}

}  // namespace
