// A program's Authenticode signature: WinVerifyTrust checks the digest, the
// signed message gives the signer's certificate (its subject and key), and a
// chain built for that certificate says whether this machine trusts it.
#include "platform/Authenticode.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sha256Managed.h"
#include "platform/win32/CertificateChain.h"
#include "platform/win32/TrustResult.h"
#include "platform/win32/WideText.h"
#include "rtl/Encoding.h"
#include "rtl/Format.h"

namespace platform {
namespace win32 {

namespace {

std::string ResultCode(LONG result) { return rtl::Format("0x%.8X", static_cast<std::uint32_t>(result)); }

// The system's text for `code` with the code itself, which Wine may have no text for.
std::string CodeText(LONG code) {
  const std::string text = SystemText(static_cast<DWORD>(code));
  return text.empty() ? ResultCode(code) : text + " (" + ResultCode(code) + ")";
}

}  // namespace

// The generic verify action checks, in this order, that the file's bytes hash
// to the digest in its signature and that the signer's key signed it, then
// builds the signer's chain. A chain result therefore comes only from a file
// whose digest and signature held, and those that only say the chain could not
// be vouched for here (a root this machine does not trust, an issuer it lacks,
// an expired certificate on a program signed without a time stamp, revocation
// not checked) leave the digest intact: what the chain is worth is ChainOf's
// to say, and the publisher the caller's to decide. A revoked or explicitly distrusted certificate, a certificate
// not meant for code signing, or a system policy refusing it are refusals.
TTrustResult TrustResultOf(LONG result, DWORD lastError) {
  using TState = TAuthenticode::TState;
  switch (result) {
    case ERROR_SUCCESS:
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
    case CERT_E_REVOCATION_FAILURE:
    case CRYPT_E_NO_REVOCATION_CHECK:
    case CRYPT_E_REVOCATION_OFFLINE:
      return {TState::kValid, ""};
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
      // Not a file kind that carries a signature.
      return {TState::kUnsigned, ""};
    case TRUST_E_NOSIGNATURE:
      // The same result stands for a signature block that is there but cannot
      // be read; the thread's error tells them apart.
      if (lastError == ERROR_SUCCESS || lastError == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
          lastError == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN))
        return {TState::kUnsigned, ""};
      return {TState::kInvalid,
              "assinatura ileg\xEDvel: " + CodeText(static_cast<LONG>(lastError))};
    case TRUST_E_BAD_DIGEST:
      return {TState::kInvalid,
              "o conte\xFA" "do do arquivo n\xE3o confere com o resumo assinado (" + ResultCode(result) + ")"};
    case TRUST_E_PROVIDER_UNKNOWN:
    case TRUST_E_ACTION_UNKNOWN:
      return {TState::kUnavailable, "verifica\xE7\xE3o de assinatura indispon\xEDvel: " + CodeText(result)};
    default:
      return {TState::kInvalid, "assinatura recusada: " + CodeText(result)};
  }
}

TAuthenticode::TChain ChainOf(LONG result, DWORD chainErrorStatus) {
  using TChain = TAuthenticode::TChain;
  // Dates and revocation that could not be checked offline say nothing of who signed.
  constexpr DWORD kNotAgainst = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED |
                                CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  const DWORD against = chainErrorStatus & ~kNotAgainst;
  if ((against & (CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_EXPLICIT_DISTRUST)) != 0 || result == CERT_E_REVOKED ||
      result == TRUST_E_EXPLICIT_DISTRUST)
    return TChain::kDistrusted;
  // Told first, whatever else is wrong with it: nobody this machine trusts made the chain
  // (Wine also finds a self-made certificate not valid for its usage).
  if ((against & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 || result == CERT_E_UNTRUSTEDROOT ||
      result == CERT_E_UNTRUSTEDTESTROOT)
    return TChain::kUntrustedRoot;
  const bool resultAgainst = result != ERROR_SUCCESS && result != CERT_E_EXPIRED &&
                             result != CERT_E_VALIDITYPERIODNESTING && result != CERT_E_REVOCATION_FAILURE &&
                             result != CRYPT_E_NO_REVOCATION_CHECK && result != CRYPT_E_REVOCATION_OFFLINE;
  // Any other bit, known today or not, is a chain that vouches for nothing.
  if (against != 0 || resultAgainst) return TChain::kBroken;
  return TChain::kTrusted;
}

}  // namespace win32

namespace {

// Windows-1252 text of a name from a certificate; a character that code page
// lacks, and the backslash that introduces the escape, become \uXXXX.
std::string NameText(const std::wstring& name) {
  std::string text;
  for (const wchar_t c : name) {
    const std::u16string unit(1, static_cast<char16_t>(c));
    const std::string narrow = rtl::Utf16ToCp1252(unit);
    if (c != L'\\' && rtl::Cp1252ToUtf16(narrow) == unit)
      text += narrow;
    else
      text += rtl::Format("\\u%.4X", static_cast<unsigned>(c));
  }
  return text;
}

// The first value of the subject attribute `oid` ("" when there is none).
std::wstring SubjectAttribute(PCCERT_CONTEXT certificate, const char* oid) {
  void* type = const_cast<char*>(oid);
  const DWORD size = ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, type, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring value(size, L'\0');
  const DWORD written = ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, type, value.data(), size);
  value.resize(written > 0 ? written - 1 : 0);
  return value;
}

// The SHA-256 of the certificate's SubjectPublicKeyInfo in its DER encoding;
// "" when the system cannot encode it.
std::string KeyHash(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  CERT_PUBLIC_KEY_INFO* info = &certificate->pCertInfo->SubjectPublicKeyInfo;
  if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr, &size) || size == 0)
    return std::string();
  // Sized by the system for its encoding of a structure it decoded, not by a number read from the file.
  std::string der(size, '\0');
  if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, der.data(), &size))
    return std::string();
  der.resize(size);
  const crypto::TSHA256Managed::Digest digest = crypto::TSHA256Managed::ComputeHash(der);
  return std::string(digest.begin(), digest.end());
}

// The signer's chain on this machine, for code signing, with the certificates
// the signature carries; `result` is WinVerifyTrust's.
TAuthenticode::TChain SignerChain(PCCERT_CONTEXT certificate, HCERTSTORE carried, LONG result) {
  const win32::TChainStatus chain = win32::BuildChain(certificate, carried, szOID_PKIX_KP_CODE_SIGNING);
  if (!chain.built) return TAuthenticode::TChain::kBroken;
  return win32::ChainOf(result, chain.errorStatus);
}

// The signer of the signature embedded in the file at `widePath`: its
// subject's names, its key and its chain; false when there is no readable signer.
bool ReadSigner(const std::wstring& widePath, LONG result, TAuthenticode& signature) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, widePath.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message, nullptr))
    return false;
  bool found = false;
  DWORD size = 0;
  if (::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size >= sizeof(CMSG_SIGNER_INFO)) {
    // Sized by the system for its own decoded structure, not by a number read from the file.
    std::vector<unsigned char> buffer(size);
    if (::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
      const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
      CERT_INFO wanted{};
      wanted.Issuer = signer->Issuer;
      wanted.SerialNumber = signer->SerialNumber;
      PCCERT_CONTEXT certificate = ::CertFindCertificateInStore(
          store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (certificate != nullptr) {
        signature.signerKey = KeyHash(certificate);
        if (!signature.signerKey.empty()) {
          signature.organisation = NameText(SubjectAttribute(certificate, szOID_ORGANIZATION_NAME));
          signature.commonName = NameText(SubjectAttribute(certificate, szOID_COMMON_NAME));
          signature.chain = SignerChain(certificate, store, result);
          found = true;
        }
        ::CertFreeCertificateContext(certificate);
      }
    }
  }
  ::CryptMsgClose(message);
  ::CertCloseStore(store, 0);
  return found;
}

}  // namespace

TAuthenticode ReadAuthenticode(const std::string& path) {
  using TState = TAuthenticode::TState;
  TAuthenticode signature;
  const std::wstring widePath = win32::WidePath(path);
  // Held open without write or delete sharing, so the bytes WinVerifyTrust
  // checks are those the signer is then read from.
  HANDLE file = ::CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    signature.reason = win32::SystemText(error) + " (erro " + rtl::Format("%d", error) + ")";
    return signature;
  }

  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = widePath.c_str();
  fileInfo.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // At a click there may be no network: nothing is fetched for the check.
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
  ::SetLastError(ERROR_SUCCESS);
  const LONG result = ::WinVerifyTrust(noUser, &action, &data);
  const DWORD lastError = ::GetLastError();
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(noUser, &action, &data);

  win32::TTrustResult trust = win32::TrustResultOf(result, lastError);
  signature.state = trust.state;
  signature.reason = trust.reason;
  if (signature.state == TState::kValid || signature.state == TState::kInvalid) {
    const bool readable = ReadSigner(widePath, result, signature);
    if (!readable && signature.state == TState::kValid) {
      signature.state = TState::kInvalid;
      signature.reason = "o certificado de quem assinou n\xE3o p\xF4" "de ser lido";
    }
  }
  ::CloseHandle(file);
  return signature;
}

}  // namespace platform
