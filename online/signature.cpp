/*
 * Checks detached Ed25519 signatures with OpenSSL and fetches files that are kept only with a
 * valid one. DownloadSignedFile gets the file, then its signature, and VerifyFileSignature reads
 * both back from disk and tests them with g_OnlineSettings.SigningKey. A result other than Valid,
 * be it a missing key or an OpenSSL failure, counts as a refusal and the download is deleted. The
 * settings must therefore be loaded before the first download.
 */
#include "online/signature.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/codec/base64.h"
#include "common/trace.h"
#include "online/http_transport.h"
#include "online/oem_settings.h"
#include "platform/qx_strings.h"

namespace qx::online {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
// Downloads are a patch library or a setup; anything larger is not ours.
constexpr std::streamoff kMaxSignedBytes = std::streamoff{1} << 31;

// Takes the size from the end position and tests it against limit before allocating anything. An
// empty file succeeds with no bytes; after false, the contents of out must not be used.
bool ReadWholeFile(const std::wstring& path, std::streamoff limit, std::vector<unsigned char>* out) {
  std::ifstream in(qx::WideToUtf8(path), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A negative size means that the seek or tellg failed.
  if (size < 0 || size > limit) return false;
  in.seekg(0, std::ios::beg);
  out->resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(out->data()), size)) return false;
  return true;
}

// These deleters let the early returns of VerifyFileSignature free the OpenSSL objects.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// Key and signature are tested before the signed file is read, so a call that cannot succeed does
// not load up to 2 GiB into memory.
SignatureCheck VerifyFileSignature(const std::wstring& file, const std::wstring& signatureFile,
                                   const std::string& publicKeyBase64) {
  if (publicKeyBase64.empty()) return SignatureCheck::NoKey;
  const std::string key = Base64DecodeString(publicKeyBase64);
  if (key.size() != kKeyBytes) return SignatureCheck::BadKey;

  std::vector<unsigned char> signature;
  // The limit turns away a signature file longer than 64 bytes, the size test a shorter one. A
  // signature stored as Base64 text (88 characters) is thus refused.
  if (!ReadWholeFile(signatureFile, kSignatureBytes, &signature) || signature.size() != kSignatureBytes)
    return SignatureCheck::NoSignature;
  std::vector<unsigned char> data;
  if (!ReadWholeFile(file, kMaxSignedBytes, &data)) return SignatureCheck::Unreadable;

  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return SignatureCheck::BadKey;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 has its hash built in; OpenSSL refuses a digest
  // named here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return SignatureCheck::Mismatch;
  // Ed25519 signs the whole message at once (no streaming digest).
  const int ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
  // EVP_DigestVerify gives 0 for a wrong signature and can give a negative value for other errors,
  // so the test must be for exactly 1.
  return ok == 1 ? SignatureCheck::Valid : SignatureCheck::Mismatch;
}

SignatureCheck VerifyFileSignature(const std::wstring& file, const std::wstring& signatureFile) {
  return VerifyFileSignature(file, signatureFile, g_OnlineSettings.SigningKey);
}

namespace {

// With ec, a file that is not there or cannot be removed does not throw.
void RemoveWithSignature(const std::wstring& path) {
  std::error_code ec;
  std::filesystem::remove(qx::WideToUtf8(path), ec);
  std::filesystem::remove(qx::WideToUtf8(path + kSignatureSuffix), ec);
}

}  // namespace

SignedDownload DownloadSignedFile(const std::wstring& url, const std::wstring& target,
                                  IDownLoadCallBack* progress) {
  if (url.empty() || target.empty()) return SignedDownload::kDownloadFailed;
  // Otherwise a signature from an earlier download could end up beside a new file.
  RemoveWithSignature(target);
  HttpDownloader file(progress);
  if (file.Download(url, target) != 0) {
    DebugPrint(L"download of %ls failed\n", url.c_str());
    return SignedDownload::kDownloadFailed;
  }
  // Gets no callback: the percentage shown for the file would otherwise start again for its
  // signature.
  HttpDownloader signature;
  if (signature.Download(url + kSignatureSuffix, target + kSignatureSuffix) != 0) {
    DebugPrint(L"no signature at %ls%ls; the download is removed\n", url.c_str(), kSignatureSuffix);
    RemoveWithSignature(target);
    return SignedDownload::kDownloadFailed;
  }
  const SignatureCheck check = VerifyFileSignature(target, target + kSignatureSuffix);
  if (check != SignatureCheck::Valid) {
    DebugPrint(L"%ls refused (%s); it is removed\n", target.c_str(), SignatureCheckText(check));
    RemoveWithSignature(target);
    return SignedDownload::kSignatureRefused;
  }
  return SignedDownload::kOk;
}

// The switch has no default, so a compiler can warn when a new enumerator lacks its text. The last
// return serves values outside the enumeration.
const char* SignatureCheckText(SignatureCheck result) {
  switch (result) {
    case SignatureCheck::Valid:
      return "valid";
    case SignatureCheck::NoKey:
      return "no public key is configured";
    case SignatureCheck::BadKey:
      return "the configured public key is unusable";
    case SignatureCheck::NoSignature:
      return "no usable signature";
    case SignatureCheck::Unreadable:
      return "the file cannot be read";
    case SignatureCheck::Mismatch:
      return "the signature does not match";
  }
  return "unknown";
}

}  // namespace qx::online
