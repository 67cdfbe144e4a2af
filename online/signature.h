// Detached signatures of downloaded code.
//
// Nothing the program downloads runs or loads unless it carries a valid signature: a patch
// library or a setup program comes with a detached Ed25519 signature (the 64 raw signature
// bytes, as `openssl pkeyutl -sign -rawin` writes them) over the file's whole contents, and
// is checked against the deployment's public key (oem.ini [Online] "SigningKey": the raw
// 32-byte key in Base64). Without a configured key nothing verifies.
#pragma once
#include <string>

class IDownLoadCallBack;

namespace qx::online {

// Appended to a download's address (and to its file) for its detached signature.
constexpr const wchar_t* kSignatureSuffix = L".sig";

enum class SignatureCheck {
  Valid,        // the signature matches the file and the key
  NoKey,        // no public key is configured
  BadKey,       // the configured key is not 32 bytes of Base64
  NoSignature,  // the signature file is missing, unreadable or not 64 bytes
  Unreadable,   // the signed file cannot be read
  Mismatch,     // the signature does not belong to this file and key
};

// Checks signatureFile (64 raw bytes) over the bytes of file with the Base64 public key.
SignatureCheck VerifyFileSignature(const std::wstring& file, const std::wstring& signatureFile,
                                   const std::string& publicKeyBase64);

// The same with the deployment's key (g_OnlineSettings.SigningKey).
SignatureCheck VerifyFileSignature(const std::wstring& file, const std::wstring& signatureFile);

// A short English text for the trace ("valid", "no public key", ...).
const char* SignatureCheckText(SignatureCheck result);

enum class SignedDownload {
  kOk,                // both files arrived and the signature is valid
  kDownloadFailed,    // the file or its signature could not be fetched (or was cancelled)
  kSignatureRefused,  // the signature did not check out
};

// Downloads url to target and url + ".sig" to target + ".sig" (progress, which may be null,
// follows the first), then checks the signature with the deployment's key. Anything left at
// target from before is removed first; after a failure neither file is left behind.
SignedDownload DownloadSignedFile(const std::wstring& url, const std::wstring& target,
                                  IDownLoadCallBack* progress);

}  // namespace qx::online
