// Signed releases in the window, against the real FTP server and MariaDB of
// the fixtures: releases published with openssl by the vendor's script under
// the test's vendor key (the signed_update fixture), served whole or spoilt in
// the ways a forged, replayed or broken release comes, and a program built
// without a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdReplyRFC.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "rtl/Encoding.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/ClosingMessages.h"
#include "tests/support/Hex.h"
#include "tests/support/PublicKeyDer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/UpdateSignature.h"

namespace {

using namespace updater_testing;
using testing_support::kUpdated;
using testing_support::ReadWholeFile;
using Lines = std::vector<std::string>;

const std::string kBackupName = "Torvaquelim_31122026_235959.exe";
const std::string kStandardBox = "msgbox\t16\tATUALIZADOR DO SISTEMA\t";
const std::string kStateFile = "atualizador.versao";

std::string Signed(const std::string& name) {
  return ReadWholeFile(platform::JoinPath(testing_support::ServiceDir("signed-update"), name));
}

std::string Refusal(const std::string& reason) { return kStandardBox + "A atualiza\xE7\xE3o foi recusada: " + reason + "."; }

class SignedUpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(DatabasePort(), 0) << "the mariadb fixture did not start (run through ctest)";
    ASSERT_NE(FtpPort(), 0) << "the ftp_servers fixture did not start (run through ctest)";
    ASSERT_FALSE(Signed("vendor.pub").empty()) << "the signed_update fixture did not run (run through ctest)";
    CreateAccount("updater_ok", "4619027kt");
  }

  void SetUp() override {
    ResetTestDatabase();
    for (const char* name : {"Torvaquelim.exe", "at.txt", "versao.txt", "versao.txt.sig"})
      std::filesystem::remove(platform::JoinPath(ServerFolder(), name));
    w.programFolder.Write("sys.txt", "127.0.0.1");
    w.programFolder.Write("banco.txt", kTestDatabase);
    w.programFolder.Write("Torvaquelim.exe", "the old program");
    w.programFolder.Write("at.txt", "the script of the last update");
  }

  static void Serve(const std::string& name, const std::string& bytes) {
    testing_support::WriteWholeFile(platform::JoinPath(ServerFolder(), name), bytes);
  }
  // The four files of a release folder of the fixture.
  static void ServeRelease(const std::string& folder) {
    for (const char* name : {"Torvaquelim.exe", "at.txt", "versao.txt", "versao.txt.sig"})
      Serve(name, Signed(folder + "/" + name));
  }
  std::string Log() const { return w.programFolder.Read("atualizador.log"); }
  // The log holds UTF-8; the texts are Windows-1252 like the program's.
  bool Logged(const std::string& text) const { return Log().find(rtl::Cp1252ToUtf8(text)) != std::string::npos; }
  std::size_t TimesLogged(const std::string& text) const {
    const std::string log = Log(), utf8 = rtl::Cp1252ToUtf8(text);
    std::size_t n = 0;
    for (std::size_t at = log.find(utf8); at != std::string::npos; at = log.find(utf8, at + 1)) ++n;
    return n;
  }

  TWindowFixture w;
};

// How the server's release differs from what the vendor published.
enum class Spoilt { kNone, kOlderRelease, kOldScript, kExpired, kProgramChanged, kEndlessProgram,
                    kDescriptionTampered, kOtherKey, kNoDescription };

struct ReleaseCase {
  const char* name;
  Spoilt spoilt;
  std::string reason;  // the refusal's reason; "" when the release is taken
};

class SignedRelease : public SignedUpdateTest, public ::testing::WithParamInterface<ReleaseCase> {};

// A refused release installs nothing: the old program under its name, no
// backup left, the old script untouched, no statement run, the release
// recorded before untouched; one box says why.
TEST_P(SignedRelease, OnlyWhatTheVendorPublishedIsInstalled) {
  const ReleaseCase& c = GetParam();
  ServeRelease(c.spoilt == Spoilt::kOlderRelease ? "r41" : c.spoilt == Spoilt::kExpired ? "expired" : "r42");
  w.programFolder.Write(kStateFile, "release 42\r\n");
  std::string program = Signed("r42/Torvaquelim.exe");
  switch (c.spoilt) {
    case Spoilt::kOldScript: Serve("at.txt", Signed("r41/at.txt")); break;
    case Spoilt::kProgramChanged: program[500] = static_cast<char>(program[500] ^ 1); Serve("Torvaquelim.exe", program); break;
    case Spoilt::kEndlessProgram: Serve("Torvaquelim.exe", program + std::string(8 * 1024 * 1024, 'x')); break;
    case Spoilt::kDescriptionTampered: Serve("versao.txt", [] { std::string d = Signed("r42/versao.txt"); d[9] = '3'; return d; }()); break;
    case Spoilt::kOtherKey: Serve("versao.txt.sig", Signed("r42/versao.txt.other.sig")); break;
    case Spoilt::kNoDescription: std::filesystem::remove(platform::JoinPath(ServerFolder(), "versao.txt")); break;
    default: break;
  }
  w.updateKeyPem = Signed("vendor.pub");
  w.Start();
  w.Click();
  const Lines& events = w.app.frontEnd.events;
  ASSERT_FALSE(events.empty());
  if (!c.reason.empty()) {
    EXPECT_EQ(events.back(), Refusal(c.reason));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("msgbox", 0) == 0; }), 1);
    EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), "the old program");
    EXPECT_FALSE(platform::FileExists(w.programFolder.File(kBackupName)));
    EXPECT_FALSE(platform::FileExists(w.programFolder.File("Torvaquelim.exe.baixando")));
    EXPECT_FALSE(platform::FileExists(w.programFolder.File("at.txt.baixando")));
    EXPECT_EQ(w.programFolder.Read("at.txt"), "the script of the last update");
    EXPECT_EQ(w.programFolder.Read(kStateFile), "release 42\r\n");
    EXPECT_TRUE(TableRows().empty());
    EXPECT_TRUE(Logged("mensagem: A atualiza\xE7\xE3o foi recusada: " + c.reason + ".")) << Log();
    // The transfer stopped within a piece past the line's size, never fetching the 8 MiB more.
    if (c.spoilt == Spoilt::kEndlessProgram) {
      EXPECT_TRUE(Logged("download: Torvaquelim.exe: interrompido, mais bytes que os 100000 da descri\xE7\xE3o")) << Log();
      EXPECT_FALSE(Logged("download: Torvaquelim.exe, 8")) << Log();
    }
    return;
  }
  EXPECT_EQ(events.back(), kUpdated);
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), program);
  EXPECT_EQ(w.programFolder.Read(kBackupName), "the old program");
  EXPECT_EQ(TableRows(), (Lines{"1=A", "2=B"}));
  EXPECT_EQ(w.programFolder.Read(kStateFile), "release 42\r\n");
  EXPECT_TRUE(Logged("assinatura de versao.txt (versao.txt.sig): verificada")) << Log();
  EXPECT_TRUE(Logged("vers\xE3o 42 verificada (publicada em ")) << Log();
  EXPECT_TRUE(Logged("Torvaquelim.exe confere com a descri\xE7\xE3o de vers\xE3o")) << Log();
  EXPECT_TRUE(Logged("at.txt confere com a descri\xE7\xE3o de vers\xE3o")) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Releases, SignedRelease,
    ::testing::Values(
        ReleaseCase{"same_release_again", Spoilt::kNone, ""},
        ReleaseCase{"older_release", Spoilt::kOlderRelease, "vers\xE3o 41 mais antiga que a instalada (42)"},
        ReleaseCase{"new_program_with_old_script", Spoilt::kOldScript,
                    "arquivo at.txt n\xE3o confere com a descri\xE7\xE3o"},
        ReleaseCase{"expired", Spoilt::kExpired, "descri\xE7\xE3o de vers\xE3o expirada em 2026-01-31T00:00:00Z"},
        ReleaseCase{"program_not_the_lines", Spoilt::kProgramChanged,
                    "arquivo Torvaquelim.exe n\xE3o confere com a descri\xE7\xE3o"},
        ReleaseCase{"program_past_its_size", Spoilt::kEndlessProgram,
                    "arquivo Torvaquelim.exe n\xE3o confere com a descri\xE7\xE3o"},
        ReleaseCase{"description_tampered", Spoilt::kDescriptionTampered, "assinatura de versao.txt inv\xE1lida"},
        ReleaseCase{"description_signed_with_another_key", Spoilt::kOtherKey, "assinatura de versao.txt inv\xE1lida"},
        ReleaseCase{"no_description", Spoilt::kNoDescription, "falta a descri\xE7\xE3o de vers\xE3o (versao.txt)"}),
    [](const ::testing::TestParamInfo<ReleaseCase>& param) { return std::string(param.param.name); });

// The second click of an unchanged release applies it again without fetching
// or backing up the program; a lost state file counts as release 0.
TEST_F(SignedUpdateTest, SameReleaseTwiceFetchesTheProgramOnce) {
  ServeRelease("r42");
  w.updateKeyPem = Signed("vendor.pub");
  w.Start();
  w.Click();
  ASSERT_EQ(w.app.frontEnd.events.back(), kUpdated);
  EXPECT_TRUE(Logged("vers\xE3o instalada: atualizador.versao ausente ou ileg\xEDvel, tomada como 0")) << Log();
  EXPECT_EQ(w.programFolder.Read(kStateFile), "release 42\r\n");
  std::filesystem::remove(w.programFolder.File(kBackupName));
  w.Click();
  EXPECT_EQ(w.app.frontEnd.events.back(), kUpdated);
  EXPECT_TRUE(Logged("Torvaquelim.exe j\xE1 \xE9 o da vers\xE3o 42")) << Log();
  EXPECT_EQ(TimesLogged("download: Torvaquelim.exe, "), 1u) << Log();
  EXPECT_EQ(TimesLogged("download: at.txt, "), 2u) << Log();
  EXPECT_FALSE(platform::FileExists(w.programFolder.File(kBackupName)));
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), Signed("r42/Torvaquelim.exe"));

  // The state file lost: an older release is taken again, and the log says why.
  std::filesystem::remove(w.programFolder.File(kStateFile));
  ServeRelease("r41");
  w.Click();
  EXPECT_EQ(w.app.frontEnd.events.back(), kUpdated);
  EXPECT_EQ(TimesLogged("vers\xE3o instalada: atualizador.versao ausente ou ileg\xEDvel, tomada como 0"), 2u) << Log();
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), Signed("r41/Torvaquelim.exe"));
  EXPECT_EQ(w.programFolder.Read(kStateFile), "release 41\r\n");
}

// Without a built-in key the job is what it always was, with or without
// signatures on the server, and the log says that nothing was checked.
// Only "no such file" (550) means the server has no description: a data
// connection refused over TLS (522) is a failure to tell, not a missing file.
TEST(SmallFile, OnlyNoSuchFileIsAbsent) {
  const Lines login = {"220 ready", "<", "331 password", "<", "230 in", "<", "500 no FEAT", "<", "200 binary", "<",
                       "215 UNIX", "<"};
  struct Case {
    const char* what;
    Lines fetch;
    bool absent;
  } cases[] = {
      {"550", {"550 No such file", "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<",
               "550 No such file", "<", "221 bye"}, true},
      {"522", {"213 100", "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<", "150 sending",
               "!data-close", "522 SSL connection failed: session reuse required", "<", "221 bye"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lines script = login;
    script.insert(script.end(), c.fetch.begin(), c.fetch.end());
    ftp_testing::TScriptedFtpServer server(script);
    ftp::TIdFTP client;
    client.AutoLogin = true;
    client.Passive = true;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.Username = "kolde418";
    client.Password = "qe4816vr";
    client.Connect();
    if (c.absent) {
      EXPECT_EQ(updater::FetchSmallFile(client, "versao.txt", 65536), std::nullopt);
    } else {
      EXPECT_THROW(updater::FetchSmallFile(client, "versao.txt", 65536), ftp::EIdReplyRFCError);
    }
    client.Disconnect();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
  }
}

TEST_F(SignedUpdateTest, ProgramWithoutAKeyAsksForNoSignature) {
  Serve("Torvaquelim.exe", Signed("Torvaquelim.exe"));
  Serve("at.txt", Signed("at.txt"));
  w.Start();
  w.Click();
  EXPECT_EQ(w.app.frontEnd.events.back(), kUpdated);
  EXPECT_EQ(TableRows(), (Lines{"1=A", "2=B"}));
  EXPECT_TRUE(Logged("assinaturas: programa sem chave embutida, arquivos baixados n\xE3o verificados")) << Log();
  EXPECT_FALSE(Logged("assinatura de")) << Log();
}

// A built-in key the program cannot use refuses everything rather than
// letting everything through.
TEST_F(SignedUpdateTest, KeyTooShortRefusesEveryFile) {
  ServeRelease("r42");
  w.updateKeyPem =
      "-----BEGIN PUBLIC KEY-----\n"
      "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAMQfzDBJIe+FENizCz1mu7AGOjDTa7wU\n"
      "OlOdfNFdrLNt2J0+ffBzeVDtsE1FfAU9d8L+ESqW8czbQvKrg75nD3cCAwEAAQ==\n"
      "-----END PUBLIC KEY-----\n";
  w.Start();
  w.Click();
  EXPECT_EQ(w.app.frontEnd.events.back(), Refusal("assinatura de versao.txt inv\xE1lida"));
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), "the old program");
  EXPECT_TRUE(Logged("a chave embutida n\xE3o serve (the key has 512 bits, not 2048 to 8192)")) << Log();
}

// With exponent 1 the encoded block is its own signature, so anyone could sign:
// the vendor's key with that exponent, and a "signature" that is the block
// itself for the release's description, is refused like any key that is no
// sound RSA key.
TEST_F(SignedUpdateTest, KeyWithExponentOneRefusesEveryFile) {
  platform::crypto::TRsaPublicKey vendor;
  std::string why;
  ASSERT_TRUE(platform::crypto::ParseRsaPublicKeyPem(Signed("vendor.pub"), vendor, why)) << why;
  const auto block = [&](const std::string& bytes) {
    const platform::crypto::TSHA256Managed::Digest digest = platform::crypto::TSHA256Managed::ComputeHash(bytes);
    const std::string digestInfo =
        testing_support::FromHex("3031300d060960864801650304020105000420") + std::string(digest.begin(), digest.end());
    return std::string("\x00\x01", 2) + std::string(vendor.modulus.size() - 3 - digestInfo.size(), '\xFF') + '\0' +
           digestInfo;
  };
  ServeRelease("r42");
  Serve("versao.txt.sig", block(Signed("r42/versao.txt")));
  w.updateKeyPem = testing_support::PublicKeyPem(testing_support::TRsaKeyParts(vendor.modulus, "\x01").SubjectPublicKeyInfo());
  w.Start();
  w.Click();
  EXPECT_EQ(w.app.frontEnd.events.back(), Refusal("assinatura de versao.txt inv\xE1lida"));
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), "the old program");
  EXPECT_TRUE(TableRows().empty());
  EXPECT_TRUE(Logged("a chave embutida n\xE3o serve (the public exponent is not an odd number of at least 3)")) << Log();
}

}  // namespace

namespace {

// The Windows programs of the signed_programs fixture (Authenticode is read on
// Windows only; elsewhere the rule below says why it did not apply), made by the test with
// the mingw compiler and signed with osslsigncode by test publishers.
const std::string kPublisherA = "O=Torvaquelim Inform\xE1tica Ltda, CN=Torvaquelim Sistemas";
const std::string kPublisherB = "O=Outra Editora de Programas, CN=Outra Editora";
// Two publishers that read alike once written as "O=..., CN=...".
const std::string kCommaPublisher = "O=Editora, CN=Torvaquelim, CN=Sistemas";
const std::string kSameKey = "a mesma chave p\xFA" "blica do programa instalado";
const std::string kNotTrustedHere = "outra chave p\xFA" "blica e a cadeia do certificado do novo n\xE3o vale "
                                    "(raiz n\xE3o confi\xE1vel neste computador)";

struct PublisherCase {
  const char* name;
  const char* installed;  // file of the fixture installed as Torvaquelim.exe
  const char* fresh;      // file of the fixture served as the new one
  bool accepted;
  std::string record;     // what the run log says of it
};

#ifdef _WIN32
class NewProgramPublisher : public SignedUpdateTest, public ::testing::WithParamInterface<PublisherCase> {};

TEST_P(NewProgramPublisher, MustBeTheInstalledProgramsPublisher) {
  const PublisherCase& c = GetParam();
  const auto program = [](const char* name) {
    return ReadWholeFile(platform::JoinPath(testing_support::ServiceDir("signed-programs"), name));
  };
  const std::string installed = program(c.installed);
  const std::string fresh = program(c.fresh);
  w.programFolder.Write("Torvaquelim.exe", installed);
  Serve("Torvaquelim.exe", fresh);
  Serve("at.txt", Signed("at.txt"));
  w.Start();
  w.Click();
  EXPECT_TRUE(Logged("assinatura Authenticode de Torvaquelim.exe: " + c.record)) << Log();
  if (c.accepted) {
    EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), fresh);
    EXPECT_EQ(w.app.frontEnd.events.back(), kUpdated);
    return;
  }
  EXPECT_EQ(w.app.frontEnd.events.back().rfind(kStandardBox + "O arquivo Torvaquelim.exe foi recusado: ", 0), 0u)
      << w.app.frontEnd.events.back();
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), installed);
  EXPECT_FALSE(platform::FileExists(w.programFolder.File(kBackupName)));
  EXPECT_FALSE(platform::FileExists(w.programFolder.File("Torvaquelim.exe.baixando")));
  EXPECT_TRUE(TableRows().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Authenticode, NewProgramPublisher,
    ::testing::Values(
        PublisherCase{"same_publisher", "signed-a.exe", "signed-a2.exe", true,
                      "v\xE1lida, do mesmo editor (" + kPublisherA + "): " + kSameKey},
        // A new certificate for the same key.
        PublisherCase{"same_key_renewal", "signed-a.exe", "signed-a-renewed.exe", true,
                      "v\xE1lida, do mesmo editor (" + kPublisherA + "): " + kSameKey},
        // Anyone can make a certificate with the vendor's names, and no root here vouches for it.
        PublisherCase{"look_alike", "signed-a.exe", "signed-lookalike.exe", false,
                      "de outro editor (" + kPublisherA + "); programa instalado de " + kPublisherA + ": " +
                          kNotTrustedHere},
        PublisherCase{"comma_moved", "signed-comma-1.exe", "signed-comma-2.exe", false,
                      "de outro editor (" + kCommaPublisher + "); programa instalado de " + kCommaPublisher + ": " +
                          kNotTrustedHere},
        PublisherCase{"new_unsigned", "signed-a.exe", "unsigned.exe", false,
                      "ausente; programa instalado de " + kPublisherA},
        PublisherCase{"new_from_another_publisher", "signed-a.exe", "signed-b.exe", false,
                      "de outro editor (" + kPublisherB + "); programa instalado de " + kPublisherA + ": " +
                          kNotTrustedHere},
        PublisherCase{"new_changed_after_signing", "signed-a.exe", "signed-a-changed.exe", false, "inv\xE1lida ("},
        PublisherCase{"both_unsigned", "unsigned.exe", "unsigned.exe", true,
                      "o programa instalado n\xE3o tem assinatura, o editor do novo n\xE3o \xE9 comparado"}),
    [](const ::testing::TestParamInfo<PublisherCase>& param) { return std::string(param.param.name); });
#endif

// Where Authenticode cannot be read the rule cannot apply, and the log says so.
TEST(PublisherRule, WithoutAuthenticodeNothingIsCompared) {
  platform::TAuthenticode unavailable;
  unavailable.reason = "n\xE3o lida";
  platform::TAuthenticode signedByA;
  signedByA.state = platform::TAuthenticode::TState::kValid;
  signedByA.organisation = "Torvaquelim Inform\xE1tica Ltda";
  signedByA.commonName = "Torvaquelim Sistemas";
  signedByA.signerKey = std::string(32, 'A');
  const updater::TPublisherCheck check = updater::ComparePublishers("Torvaquelim.exe", unavailable, signedByA);
  EXPECT_EQ(check.record, "assinatura Authenticode de Torvaquelim.exe: n\xE3o verificada (n\xE3o lida)");
  EXPECT_EQ(check.refusal, "");
}

// The rule on signers as the system reads them, every chain result included
// (Wine trusts no chain, so a trusted one is seen only here): the same key
// passes whatever the chains and names; another key passes only when both
// chains are trusted and the organisation and common name are each equal.
using TChain = platform::TAuthenticode::TChain;

platform::TAuthenticode Signer(const std::string& organisation, const std::string& commonName, char key,
                               TChain chain) {
  platform::TAuthenticode signature;
  signature.state = platform::TAuthenticode::TState::kValid;
  signature.organisation = organisation;
  signature.commonName = commonName;
  signature.signerKey = std::string(32, key);
  signature.chain = chain;
  return signature;
}

const std::string kRecordPrefix = "assinatura Authenticode de Torvaquelim.exe: ";
const std::string kOrganisationA = "Torvaquelim Inform\xE1tica Ltda";
const std::string kCommonNameA = "Torvaquelim Sistemas";
const std::string kRefusedAsAnotherPublisher = "O arquivo Torvaquelim.exe foi recusado: a assinatura digital \xE9 de outro editor (";

TEST(PublisherRule, AnotherKeyPassesOnlyWhereBothChainsAreTrusted) {
  const struct {
    TChain chain;
    const char* text;
  } chains[] = {
      {TChain::kTrusted, ""},
      {TChain::kUntrustedRoot, "raiz n\xE3o confi\xE1vel neste computador"},
      {TChain::kBroken, "cadeia incompleta ou inv\xE1lida"},
      {TChain::kDistrusted, "certificado revogado ou marcado como n\xE3o confi\xE1vel"},
      {TChain::kNotChecked, "cadeia n\xE3o verificada"},
  };
  for (const auto& installedChain : chains) {
    for (const auto& freshChain : chains) {
      const std::string name = std::string("installed ") + installedChain.text + ", new " + freshChain.text;
      const platform::TAuthenticode installed = Signer(kOrganisationA, kCommonNameA, 'A', installedChain.chain);
      // The same key: the chains do not matter.
      const updater::TPublisherCheck sameKey =
          updater::ComparePublishers("Torvaquelim.exe", installed, Signer(kOrganisationA, kCommonNameA, 'A', freshChain.chain));
      EXPECT_EQ(sameKey.record, kRecordPrefix + "v\xE1lida, do mesmo editor (" + kPublisherA + "): " + kSameKey) << name;
      EXPECT_EQ(sameKey.refusal, "") << name;
      // A renewal with a new key, or a look-alike: the chains decide.
      const updater::TPublisherCheck newKey =
          updater::ComparePublishers("Torvaquelim.exe", installed, Signer(kOrganisationA, kCommonNameA, 'B', freshChain.chain));
      const std::string otherPublisher =
          kRecordPrefix + "de outro editor (" + kPublisherA + "); programa instalado de " + kPublisherA + ": outra chave p\xFA" "blica e ";
      if (freshChain.chain != TChain::kTrusted) {
        EXPECT_EQ(newKey.record, otherPublisher + "a cadeia do certificado do novo n\xE3o vale (" + freshChain.text + ")") << name;
      } else if (installedChain.chain != TChain::kTrusted) {
        EXPECT_EQ(newKey.record, otherPublisher + "a cadeia do certificado do programa instalado n\xE3o vale (" +
                                     installedChain.text + ")")
            << name;
      } else {
        EXPECT_EQ(newKey.record, kRecordPrefix + "v\xE1lida, do mesmo editor (" + kPublisherA +
                                     "): outra chave p\xFA" "blica, as duas cadeias confi\xE1veis neste computador, "
                                     "a mesma organiza\xE7\xE3o e o mesmo nome comum")
            << name;
        EXPECT_EQ(newKey.refusal, "") << name;
        continue;
      }
      // Today's box for another publisher.
      EXPECT_EQ(newKey.refusal, kRefusedAsAnotherPublisher + kPublisherA + "), n\xE3o do editor do programa instalado (" +
                                    kPublisherA + ").")
          << name;
    }
  }
}

TEST(PublisherRule, NamesAreComparedFieldByField) {
  const struct {
    const char* name;
    platform::TAuthenticode installed, fresh;
    const char* why;  // "" when the new program passes
  } cases[] = {
      {"the same names", Signer(kOrganisationA, kCommonNameA, 'A', TChain::kTrusted),
       Signer(kOrganisationA, kCommonNameA, 'B', TChain::kTrusted), ""},
      {"a comma moved from the organisation to the common name",
       Signer("Editora, CN=Torvaquelim", "Sistemas", 'A', TChain::kTrusted),
       Signer("Editora", "Torvaquelim, CN=Sistemas", 'B', TChain::kTrusted), "a organiza\xE7\xE3o difere"},
      {"another organisation", Signer(kOrganisationA, kCommonNameA, 'A', TChain::kTrusted),
       Signer("Torvaquelim Informatica Ltda", kCommonNameA, 'B', TChain::kTrusted), "a organiza\xE7\xE3o difere"},
      {"another common name", Signer(kOrganisationA, kCommonNameA, 'A', TChain::kTrusted),
       Signer(kOrganisationA, "Torvaquelim Sistemas ", 'B', TChain::kTrusted), "o nome comum difere"},
      {"no common name", Signer(kOrganisationA, "", 'A', TChain::kTrusted),
       Signer(kOrganisationA, "", 'B', TChain::kTrusted), "o certificado n\xE3o tem nome comum"},
  };
  for (const auto& c : cases) {
    const updater::TPublisherCheck check = updater::ComparePublishers("Torvaquelim.exe", c.installed, c.fresh);
    if (*c.why == '\0') {
      EXPECT_EQ(check.refusal, "") << c.name;
      EXPECT_NE(check.record.find("a mesma organiza\xE7\xE3o e o mesmo nome comum"), std::string::npos) << check.record;
      continue;
    }
    EXPECT_EQ(check.refusal.rfind(kRefusedAsAnotherPublisher, 0), 0u) << c.name << ": " << check.refusal;
    const std::string ending = std::string(": outra chave p\xFA" "blica e ") + c.why;
    EXPECT_TRUE(check.record.size() >= ending.size() &&
                check.record.compare(check.record.size() - ending.size(), ending.size(), ending) == 0)
        << c.name << ": " << check.record;
  }
  // Both comma publishers read alike in the box, but are two.
  EXPECT_EQ(cases[1].installed.Publisher(), cases[1].fresh.Publisher());
  EXPECT_EQ(cases[1].installed.Publisher(), kCommaPublisher);
}

}  // namespace
