// Reading a Windows program's signature: under Wine on programs built and
// signed by tests/support/signed-programs.sh (each signer's names, key and
// chain), what the system's chain results mean; natively, the refusal to guess.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/Authenticode.h"
#include "platform/Files.h"
#include "tests/support/Hex.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"
#ifdef _WIN32
#include <windows.h>

#include <wincrypt.h>

#include "platform/win32/TrustResult.h"
#endif

namespace {

using TState = platform::TAuthenticode::TState;
using testing_support::TTempFolder;

using TChain = platform::TAuthenticode::TChain;

const char* ChainName(TChain chain) {
  switch (chain) {
    case TChain::kNotChecked: return "kNotChecked";
    case TChain::kTrusted: return "kTrusted";
    case TChain::kUntrustedRoot: return "kUntrustedRoot";
    case TChain::kBroken: return "kBroken";
    case TChain::kDistrusted: return "kDistrusted";
  }
  return "?";
}

const char* StateName(TState state) {
  switch (state) {
    case TState::kUnsigned: return "kUnsigned";
    case TState::kValid: return "kValid";
    case TState::kInvalid: return "kInvalid";
    case TState::kUnavailable: return "kUnavailable";
  }
  return "?";
}

#ifdef _WIN32

// The folder the signed-programs fixture wrote.
std::string SignedPrograms() { return testing_support::ServiceDir("signed-programs"); }

// The SHA-256 of the signer's SubjectPublicKeyInfo that openssl computed for
// `file` when the fixture was made, in hexadecimal; "" for an unsigned file.
std::string OpensslKeyHash(const std::string& file) {
  std::istringstream lines(testing_support::ReadWholeFile(platform::JoinPath(SignedPrograms(), "signer-keys.txt")));
  std::string name, hash;
  while (lines >> name >> hash)
    if (name == file) return hash;
  return "";
}

struct TSubject {
  const char* organisation;
  const char* commonName;
};
const TSubject kNoSubject{"", ""};
const TSubject kPublisherA{"Torvaquelim Inform\xE1tica Ltda", "Torvaquelim Sistemas"};
const TSubject kPublisherB{"Outra Editora de Programas", "Outra Editora"};
// Cyrillic letters and the Windows-1252 ones around them.
const TSubject kPublisherC{"\\u0422\\u043E\\u0440\\u0432\\u0430\\u043A\\u0435\\u043B\\u0438\\u043C", "A\xE7\xE3o \\u0416"};
// Two subjects that read alike once written as "O=..., CN=...".
const TSubject kComma1{"Editora, CN=Torvaquelim", "Sistemas"};
const TSubject kComma2{"Editora", "Torvaquelim, CN=Sistemas"};

struct SignedProgramCase {
  const char* file;
  TState state;
  TSubject subject;
  const char* reason;  // found in the reason; "" for none
};

std::ostream& operator<<(std::ostream& out, const SignedProgramCase& c) { return out << c.file; }

class SignedProgram : public testing::TestWithParam<SignedProgramCase> {};

TEST_P(SignedProgram, StateAndPublisher) {
  const SignedProgramCase& c = GetParam();
  const std::string path = platform::JoinPath(SignedPrograms(), c.file);
  ASSERT_TRUE(platform::FileExists(path)) << path;
  const platform::TAuthenticode signature = platform::ReadAuthenticode(path);
  EXPECT_STREQ(StateName(signature.state), StateName(c.state)) << signature.reason;
  EXPECT_EQ(signature.organisation, c.subject.organisation);
  EXPECT_EQ(signature.commonName, c.subject.commonName);
  EXPECT_EQ(testing_support::Hex(signature.signerKey), OpensslKeyHash(c.file));
  // A self-made certificate never vouches here (Wine's WinVerifyTrust passes it; its chain does not).
  EXPECT_STREQ(ChainName(signature.chain),
               ChainName(c.state == TState::kUnsigned ? TChain::kNotChecked : TChain::kUntrustedRoot));
  if (*c.reason == '\0')
    EXPECT_EQ(signature.reason, "");
  else
    EXPECT_NE(signature.reason.find(c.reason), std::string::npos) << signature.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SignedProgram,
    testing::Values(SignedProgramCase{"unsigned.exe", TState::kUnsigned, kNoSubject, ""},
                    SignedProgramCase{"signed-a.exe", TState::kValid, kPublisherA, ""},
                    SignedProgramCase{"signed-a2.exe", TState::kValid, kPublisherA, ""},
                    SignedProgramCase{"signed-b.exe", TState::kValid, kPublisherB, ""},
                    SignedProgramCase{"signed-c.exe", TState::kValid, kPublisherC, ""},
                    SignedProgramCase{"signed-a-renewed.exe", TState::kValid, kPublisherA, ""},
                    SignedProgramCase{"signed-lookalike.exe", TState::kValid, kPublisherA, ""},
                    SignedProgramCase{"signed-comma-1.exe", TState::kValid, kComma1, ""},
                    SignedProgramCase{"signed-comma-2.exe", TState::kValid, kComma2, ""},
                    // The digest no longer matches (TRUST_E_BAD_DIGEST), and the signer is still named.
                    SignedProgramCase{"signed-a-changed.exe", TState::kInvalid, kPublisherA,
                                      "n\xE3o confere com o resumo assinado (0x80096010)"}),
    [](const testing::TestParamInfo<SignedProgramCase>& item) {
      std::string name;
      for (const char* p = item.param.file; *p != '.'; ++p) name += *p == '-' ? '_' : *p;
      return name;
    });

// A program that is not one of the fixtures, each a way a download or a
// program folder can go wrong.
struct DamagedCase {
  const char* name;
  // Makes the file to read (UTF-8 path) in `dir` from the fixtures' bytes; "" to read `dir` itself.
  std::string (*make)(const TTempFolder& dir);
  TState state;
};

std::ostream& operator<<(std::ostream& out, const DamagedCase& c) { return out << c.name; }

std::string FixtureBytes(const char* file) {
  return testing_support::ReadWholeFile(platform::JoinPath(SignedPrograms(), file));
}

class DamagedProgram : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedProgram, IsNeitherValidNorUnsigned) {
  const DamagedCase& c = GetParam();
  TTempFolder dir;
  const std::string path = c.make(dir);
  const platform::TAuthenticode signature = platform::ReadAuthenticode(path);
  EXPECT_STREQ(StateName(signature.state), StateName(c.state)) << signature.reason;
  EXPECT_FALSE(signature.HasSigner());
  EXPECT_EQ(signature.organisation, "");
  EXPECT_STREQ(ChainName(signature.chain), ChainName(TChain::kNotChecked));
  EXPECT_NE(signature.reason, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedProgram,
    testing::Values(
        // A signed program cut short in its signature block, as a cut download leaves it.
        DamagedCase{"cut_signature",
                    [](const TTempFolder& dir) {
                      const std::string bytes = FixtureBytes("signed-a.exe");
                      EXPECT_GT(bytes.size(), 200u);
                      dir.Write("cut.exe", bytes.substr(0, bytes.size() - 200));
                      return dir.File("cut.exe");
                    },
                    TState::kInvalid},
        DamagedCase{"missing", [](const TTempFolder& dir) { return dir.File("Torvaquelim.exe"); },
                    TState::kUnavailable},
        DamagedCase{"folder", [](const TTempFolder& dir) { return dir.Path(); }, TState::kUnavailable}),
    [](const testing::TestParamInfo<DamagedCase>& item) { return std::string(item.param.name); });

// In a folder named outside every ANSI code page, read, and then the file is
// free again for the update to move it away.
TEST(Authenticode, WideFolderAndTheFileIsLeftFree) {
  TTempFolder dir;
  const std::string folder = dir.File("Gest\xC3\xA3o \xD0\x96 \xE6\x97\xA5");
  ASSERT_TRUE(platform::ForceDirectories(folder));
  for (const char* file : {"signed-a.exe", "signed-a-changed.exe"}) {
    const std::string program = platform::JoinPath(folder, "Torvaquelim.exe");
    {
      const std::string bytes = FixtureBytes(file);
      ASSERT_FALSE(bytes.empty()) << file;
      platform::TFileStream out(program, platform::TFile::Mode::kCreate);
      out.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    const platform::TAuthenticode signature = platform::ReadAuthenticode(program);
    EXPECT_EQ(signature.Publisher(), "O=Torvaquelim Inform\xE1tica Ltda, CN=Torvaquelim Sistemas") << file;
    const std::string backup = platform::JoinPath(folder, "Torvaquelim_01012025_120000.exe");
    EXPECT_TRUE(platform::MoveFileNoReplace(program, backup)) << file << ": " << platform::LastError();
    EXPECT_TRUE(platform::RemoveFile(backup)) << file << ": " << platform::LastError();
  }
}

// What each WinVerifyTrust result means, those Wine never gives included.
struct TrustCase {
  LONG result;
  DWORD lastError;
  TState state;
};

std::ostream& operator<<(std::ostream& out, const TrustCase& c) {
  return out << std::hex << static_cast<unsigned long>(c.result) << "/" << c.lastError;
}

class TrustResult : public testing::TestWithParam<TrustCase> {};

TEST_P(TrustResult, State) {
  const TrustCase& c = GetParam();
  const platform::win32::TTrustResult trust = platform::win32::TrustResultOf(c.result, c.lastError);
  EXPECT_STREQ(StateName(trust.state), StateName(c.state));
  if (c.state == TState::kValid || c.state == TState::kUnsigned) {
    EXPECT_EQ(trust.reason, "");
  } else {
    // The code is in the reason even where the system has no text for it.
    const LONG shown = c.result == TRUST_E_NOSIGNATURE ? static_cast<LONG>(c.lastError) : c.result;
    char code[16];
    std::snprintf(code, sizeof code, "0x%.8lX", static_cast<unsigned long>(shown));
    EXPECT_NE(trust.reason.find(code), std::string::npos) << trust.reason;
  }
}

constexpr DWORD kAsn1BadTag = static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);

INSTANTIATE_TEST_SUITE_P(
    Results, TrustResult,
    testing::Values(
        // The digest and signature held; the chain is not vouched for here.
        TrustCase{ERROR_SUCCESS, 0, TState::kValid}, TrustCase{CERT_E_UNTRUSTEDROOT, 0, TState::kValid},
        TrustCase{CERT_E_UNTRUSTEDTESTROOT, 0, TState::kValid}, TrustCase{CERT_E_CHAINING, 0, TState::kValid},
        TrustCase{CERT_E_EXPIRED, 0, TState::kValid}, TrustCase{CRYPT_E_REVOCATION_OFFLINE, 0, TState::kValid},
        TrustCase{CRYPT_E_NO_REVOCATION_CHECK, 0, TState::kValid},
        // No signature, or a file kind that carries none.
        TrustCase{TRUST_E_NOSIGNATURE, static_cast<DWORD>(TRUST_E_NOSIGNATURE), TState::kUnsigned},
        TrustCase{TRUST_E_NOSIGNATURE, 0, TState::kUnsigned},
        TrustCase{TRUST_E_SUBJECT_FORM_UNKNOWN, 0, TState::kUnsigned},
        // A signature block that cannot be read is no missing signature.
        TrustCase{TRUST_E_NOSIGNATURE, kAsn1BadTag, TState::kInvalid},
        TrustCase{TRUST_E_BAD_DIGEST, 0, TState::kInvalid}, TrustCase{CERT_E_REVOKED, 0, TState::kInvalid},
        TrustCase{TRUST_E_EXPLICIT_DISTRUST, 0, TState::kInvalid}, TrustCase{CERT_E_WRONG_USAGE, 0, TState::kInvalid},
        TrustCase{TRUST_E_SUBJECT_NOT_TRUSTED, 0, TState::kInvalid},
        TrustCase{static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER), 0, TState::kInvalid},
        // The system cannot check signatures at all.
        TrustCase{TRUST_E_PROVIDER_UNKNOWN, 0, TState::kUnavailable}));

// What the signer's chain is worth, from WinVerifyTrust's result and the chain's
// status bits, those Wine never gives included: only a complete chain to a
// trusted root is kTrusted; dates and revocation not checked offline count
// against nothing; any bit not known to be harmless is a broken chain.
struct ChainCase {
  LONG result;
  DWORD status;
  TChain chain;
};

std::ostream& operator<<(std::ostream& out, const ChainCase& c) {
  return out << std::hex << static_cast<unsigned long>(c.result) << "/" << c.status;
}

class ChainResult : public testing::TestWithParam<ChainCase> {};

TEST_P(ChainResult, Chain) {
  const ChainCase& c = GetParam();
  EXPECT_STREQ(ChainName(platform::win32::ChainOf(c.result, c.status)), ChainName(c.chain));
}

INSTANTIATE_TEST_SUITE_P(
    Results, ChainResult,
    testing::Values(
        ChainCase{ERROR_SUCCESS, CERT_TRUST_NO_ERROR, TChain::kTrusted},
        ChainCase{CERT_E_EXPIRED, CERT_TRUST_IS_NOT_TIME_VALID, TChain::kTrusted},
        ChainCase{CRYPT_E_NO_REVOCATION_CHECK, CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION,
                  TChain::kTrusted},
        // A self-made certificate: Windows says so, Wine's WinVerifyTrust does not but the chain does.
        ChainCase{CERT_E_UNTRUSTEDROOT, CERT_TRUST_IS_UNTRUSTED_ROOT, TChain::kUntrustedRoot},
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_UNTRUSTED_ROOT, TChain::kUntrustedRoot},
        ChainCase{CERT_E_UNTRUSTEDROOT, CERT_TRUST_NO_ERROR, TChain::kUntrustedRoot},
        ChainCase{CERT_E_UNTRUSTEDTESTROOT, CERT_TRUST_NO_ERROR, TChain::kUntrustedRoot},
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_TIME_VALID, TChain::kUntrustedRoot},
        // What Wine gives for the fixtures' self-made certificates.
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_UNTRUSTED_ROOT,
                  TChain::kUntrustedRoot},
        ChainCase{TRUST_E_BAD_DIGEST, CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_UNTRUSTED_ROOT,
                  TChain::kUntrustedRoot},
        // An issuer missing, a wrong signature, a certificate not for code signing, anything unknown.
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_PARTIAL_CHAIN, TChain::kBroken},
        ChainCase{CERT_E_CHAINING, CERT_TRUST_NO_ERROR, TChain::kBroken},
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_NOT_SIGNATURE_VALID, TChain::kBroken},
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_NOT_VALID_FOR_USAGE, TChain::kBroken},
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_PARTIAL_CHAIN, TChain::kBroken},
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_CYCLIC, TChain::kBroken},
        ChainCase{ERROR_SUCCESS, 0x40000000u, TChain::kBroken},
        ChainCase{TRUST_E_BAD_DIGEST, CERT_TRUST_NO_ERROR, TChain::kBroken},
        ChainCase{CERT_E_WRONG_USAGE, CERT_TRUST_NO_ERROR, TChain::kBroken},
        // Revoked or explicitly distrusted, whatever else holds.
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_EXPLICIT_DISTRUST, TChain::kDistrusted},
        ChainCase{ERROR_SUCCESS, CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_UNTRUSTED_ROOT, TChain::kDistrusted},
        ChainCase{TRUST_E_EXPLICIT_DISTRUST, CERT_TRUST_NO_ERROR, TChain::kDistrusted},
        ChainCase{CERT_E_REVOKED, CERT_TRUST_NO_ERROR, TChain::kDistrusted}));

#else

TEST(Authenticode, UnavailableWithoutWindows) {
  TTempFolder dir;
  dir.Write("Torvaquelim.exe", std::string("MZ\x90\0", 4));
  for (const std::string& path : {dir.File("Torvaquelim.exe"), dir.File("missing.exe")}) {
    const platform::TAuthenticode signature = platform::ReadAuthenticode(path);
    EXPECT_EQ(signature.state, TState::kUnavailable) << StateName(signature.state);
    EXPECT_FALSE(signature.HasSigner());
    EXPECT_STREQ(ChainName(signature.chain), ChainName(TChain::kNotChecked));
    EXPECT_NE(signature.reason, "");
  }
}

#endif

}  // namespace
