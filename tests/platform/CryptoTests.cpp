// The RSA public-key operation against values computed independently (Python's
// pow), its refusals, SHA-256 against FIPS 180-2, public keys in PEM, the
// signature check against blocks a lax check would take, and the system's
// random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/Crypto.h"
#include "tests/support/Hex.h"
#include "tests/support/PublicKeyDer.h"

using platform::crypto::TSHA256Managed;
using testing_support::FromHex;
using testing_support::Hex;

namespace {

// The only modulus the RSA operation tests use. It is 128 bytes long, so every result they expect
// is 128 bytes, with leading zeros where the value is smaller.
const std::string kModulus1024 = FromHex(
    "b63d2ec5c6ee074eb98097ea0baba838e17771f22d8aaf15fa6e58a7d63573f5e9d0ea79112abefe6193280907878b47093ab30b82e2a9f"
    "8752ecfdce709265565258a5956ed04c1711942813e6b4437981392b8302dbdc013b2a5e7d4c567f22b2272fae3e80613ca92148aaabfb5"
    "bae6b9e8026c03ec1841aa180b374a04bb");

// A 512-bit key made with `openssl genpkey`, and signatures of kSigned under
// it: "good" is what `openssl dgst -sha256 -sign` wrote; the others are blocks
// built by hand and raised to the private exponent with Python's pow.
constexpr const char* kTestKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAMQfzDBJIe+FENizCz1mu7AGOjDTa7wU\n"
    "OlOdfNFdrLNt2J0+ffBzeVDtsE1FfAU9d8L+ESqW8czbQvKrg75nD3cCAwEAAQ==\n"
    "-----END PUBLIC KEY-----\n";
// Every signature in this file signs the SHA-256 digest of this exact text. A change to it breaks
// kGoodSignature, and the refused blocks would then fail for the wrong reason.
constexpr const char* kSigned = "UPDATE estoque SET preco = preco * 1.1;";
// It is 64 bytes, the size of the 512-bit test key's modulus. The "cut short", "a byte too many"
// and "a leading zero added" cases are built from it.
constexpr const char* kGoodSignature =
    "8de417dc5a4e69b8073942c6069bab403362c53a9471f12085cf7b254a5d4c78bc2ffa19b4324725068d6416fc8866af87c4cfc2d4977268d2689ad7b5a04e65";

// If the PEM fails to parse, this records a non-fatal failure and returns a default-constructed
// key, so the calling test goes on and also fails its own checks.
platform::crypto::TRsaPublicKey TestKey() {
  platform::crypto::TRsaPublicKey key;
  std::string why;
  EXPECT_TRUE(platform::crypto::ParseRsaPublicKeyPem(kTestKeyPem, key, why)) << why;
  return key;
}

}  // namespace

// The exponents are 3, 65537 and an eight-byte one, so the operation is checked with short and
// long exponents against the same modulus.
TEST(Crypto, RsaPublicOperationMatchesIndependentValues) {
  const struct {
    std::string exponent, block, result;
  } cases[] = {
      {FromHex("010001"),
       "986e86cb0ab8ab67a26b7f62b1852f27e3eff9c0cf44dd3f89e7d15f17362f25244caf9c4dabb4817253edc6181879932fa91425cb0088"
       "539d2c67eda13ffe7979cb9e86830c71c2cdcc69292f45e678309d6b79965eda32dae445508201e2bd73ab48767734d7c1c7fde805ec99"
       "108ddb5b5fab8f4d3e27dda1494c73cf256d",
       "7f1c7551f48a3ad3b6949c19fd9815d966e1f2ee228459c2cb3b4cdb7b08666c559b97fcab4add235578ecb455cafcc95d5ca458c8b5dc"
       "124601531aa1710d539abfc1b1c8da35ae5c3f3a9c1285be08a4844dcd7953a713410c6a63640443b76c389d94db4795c97919fd15a5d6"
       "5f629cda3ee9aa8a586eea231d46953f9460"},
      {FromHex("03"),
       "4b4d8474a3ea284d3bd0334684e55160320094ead7a94ded97491e2370c6a5b85387f61376c468aec7321cc007b37e14998092253deffa"
       "38e12b2b8f30b17d0b09208a650f3ebdd3102b938b8743feb6d4ea65d003d716849f8558a628518867a66b0d389d95847ebd299753a767"
       "779673f778aaf6fa5db8656abd72fb710734",
       "53c81513b049921e7d47782b0a1fae5d4735ef9c401df36dd53990b5a24c4351cf8fd89ded49eec0f493a8fc249fa6f812a5789b4da87a"
       "1af80f0f616d3c486b63900c41c4d41862642d9f0bf7ae6f2fa3f08450d797957a3580080c47c8dbc8e267b27459d7d17c309c76e8cd22"
       "a98f0cf2d80f419329b36ae3ae01979d8a77"},
      {FromHex("f123456789abcdef"),
       "111b8aaa62f28d1a4a789cb3d8b9b45c1b98fbe466809a111ba1192ec42b7170902a174f11fa2ac0079dd25a49fe85b0834c687a3acb62"
       "66c20ba2c250b601fc4105cca7b53302fc154cd2aad7185ddaee82ec3ffee5a5b28d1fe1daff6665896822a6b24735af1ca7a114907513"
       "923715c1d2dfa9964aef012d0ea67ff12229",
       "129d1cb99b0483ade9cdbdb9efc59e0233f73978ef9b443b1401857a504c2472722ba4990e4a33f99de21cd24b5536c654a6871bd8b6ea"
       "000d270641e75cc8e4ee0bf3d95051fa45f04a02a90fac41809dc9c5d30c855af18a111aa2420f0faf61bafa28eb710edab098d84fcf79"
       "86156bf3a8a3055a3833b577fa5f523ea6c4"},
  };
  // Blocks and results are written in hex and decoded here; each exponent is already raw bytes.
  for (const auto& c : cases)
    EXPECT_EQ(platform::crypto::RsaPublicOperation(kModulus1024, c.exponent, FromHex(c.block)), FromHex(c.result));
  // Leading zero bytes change nothing; the result keeps the modulus's length.
  const std::string one = platform::crypto::RsaPublicOperation(std::string(3, '\0') + kModulus1024, "\x03", "\x02");
  // Worked case: 2^3 mod n is 8, since n is far larger than 8. The three leading zero bytes on the
  // modulus do not count toward its length, so the result is 127 zero bytes and then 0x08, not 131
  // bytes.
  EXPECT_EQ(one, std::string(127, '\0') + "\x08");
}

// Each case is expected to give an empty string, which is how RsaPublicOperation refuses.
TEST(Crypto, RsaPublicOperationRefusesWhatIsNotAKey) {
  std::string even = kModulus1024;
  // Clearing the lowest bit of the last byte, the least significant in big-endian order, makes the
  // modulus even and leaves the rest as it was.
  even.back() = static_cast<char>(even.back() & ~1);
  const struct {
    // The cases are an even modulus, a seven-byte modulus, an exponent of zero, a block equal to
    // the modulus, and a block larger than it because an extra 0x01 comes first.
    std::string modulus, exponent, block;
  } cases[] = {
      {even, "\x03", "\x02"},
      {kModulus1024.substr(0, 6) + "\x01", "\x03", "\x02"},  // shorter than 8 bytes
      {kModulus1024, std::string(2, '\0'), "\x02"},
      {kModulus1024, "\x03", kModulus1024},                   // not below the modulus
      {kModulus1024, "\x03", "\x01" + kModulus1024},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::crypto::RsaPublicOperation(c.modulus, c.exponent, c.block), "");
}

// Two 32-byte draws match only with probability 2^-256. The all-zero check catches a call that
// reports success but writes nothing into the buffer.
TEST(Crypto, RandomBytesDiffer) {
  std::string a(32, '\0'), b(32, '\0');
  ASSERT_TRUE(platform::crypto::RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(platform::crypto::RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
}

// These are the FIPS 180-2 vectors "abc", the two-block message and a million 'a', plus the digest
// of the empty string.
TEST(Crypto, Sha256Fips180Vectors) {
  EXPECT_EQ(Hex(TSHA256Managed::ComputeHash("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(TSHA256Managed::ComputeHash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(TSHA256Managed::ComputeHash(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(Hex(TSHA256Managed::ComputeHash("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Pieces that end on and around the padding's boundaries.
  const std::string text(200, 'q');
  // The sizes straddle the 64-byte block. 55 is the longest tail that still fits the 0x80 byte and
  // the 8-byte length in one block (55+1+8=64), and 56 forces an extra block.
  for (std::size_t piece : {1u, 55u, 56u, 63u, 64u, 65u}) {
    TSHA256Managed sha;
    // std::min shortens the last piece. For piece 56 the updates are 56, 56, 56 and 32 bytes, and
    // for 65 they are 65, 65, 65 and 5.
    for (std::size_t at = 0; at < text.size(); at += piece) sha.Update(text.data() + at, std::min(piece, text.size() - at));
    // SHA256 of 200 'q', worked out apart from the client with Python's hashlib.
    EXPECT_EQ(Hex(sha.Final()), "ff550476527be4d27b596094d6cc4f8f127bbae50525e1747563ef63d4dc1448") << piece;
  }
}

TEST(Crypto, SignatureOfTheRightBlockVerifies) {
  const platform::crypto::TRsaPublicKey key = TestKey();
  // A 512-bit modulus is what makes the 64-byte signatures the right length.
  EXPECT_EQ(key.ModulusBits(), 512u);
  EXPECT_TRUE(platform::crypto::VerifyRsaSha256Signature(key, TSHA256Managed::ComputeHash(kSigned),
                                                         FromHex(kGoodSignature)));
}

// Each case is a signature of kSigned under the test key that a lax check might accept; each fails
// in the one way its name gives.
TEST(Crypto, SignatureBlocksALaxCheckWouldTakeAreRefused) {
  const platform::crypto::TRsaPublicKey key = TestKey();
  const std::string good = FromHex(kGoodSignature);
  const struct {
    const char* name;
    std::string signature;
  } cases[] = {
      {"block type 2", FromHex("000d9a6a310f96890c8fbab41796c971fc91a316d2d2ba979abd4390d2fd52c466685cd41d258a38d50c43cb50"
                               "2105e227c59d8600dbd7f30c54354db4107eaa")},
      {"a padding byte not FF", FromHex("bcd66143558a88a088aa17432d50384a6aa13cfca05976b8151f9ae0ae28e4c93f43954a42317421"
                                        "40a309c8ca1db3b5723396426459cc067b3af16541793707")},
      {"no zero after the padding", FromHex("bfc993b3dd3187602dadcdda31241f874d643aaf5f8676c2a352cdaf39d2b82b105288912bf"
                                            "fa3266af4da73707e9d40155d53031ac65d36510cdf37def4cfb3")},
      {"SHA-1 digest info", FromHex("6806fbaef4ed7364d45ae1f7644436cf4db6c4631021c75193e0e95e5472b114d41d705288d5e64c917"
                                    "17f3cf69046e70178ecbaebbe4673b7966af461410397")},
      {"bytes after the digest", FromHex("64dc775b1871a02c687201826cb39f872431bed728e3473bfad0a987c4cfd1f16e2c6a42c9dc6d1"
                                         "27128179a2325da39616fb2df128fc98806ae68cf1940fb05")},
      {"a block one byte shorter", FromHex("8f3b8587715a4166b87496b75f919ecd226305ad07abf4a43543510469355daedc830020046"
                                           "4e0f64888154af2a8ddb8b0f8a43e167cb6ac3386be587f8fa027")},
      {"another message's digest", FromHex("0866ddfbcbc44b496c6e7b7fc86378ec67cfe3620bd239c07aab8b973934736498bd8bb3f61e"
                                           "5a328eaf5e39403b6c69a05aab8743b995d929702b88a61fb471")},
      {"digest info without its NULL", FromHex("28d0ed9a39fb1d8b56c1deae27eb4c7a0bdb9ddfb2cfb21b97548f09318a9a612bc356d8"
                                               "4d6ed23e71a49d2f62713d102630cf32e57eee1a00208e82b484910c")},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a byte too many", good + '\0'},
      {"a leading zero added", '\0' + good},
      {"not below the modulus", std::string(good.size(), '\xFF')},
      {"empty", ""},
  };
  // The digest is computed once for all cases. Apart from "another message's digest", only the
  // structure of the block or the signature's length and value can cause the refusal.
  const TSHA256Managed::Digest digest = TSHA256Managed::ComputeHash(kSigned);
  for (const auto& c : cases)
    EXPECT_FALSE(platform::crypto::VerifyRsaSha256Signature(key, digest, c.signature)) << c.name;
}

TEST(Crypto, PemKeysThatAreNotRsaPublicKeysAreRefused) {
  // This is kTestKeyPem's base64 with its line break taken out, so the cases differ from the sound
  // key only in how the text is framed or cut.
  const std::string body = "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAMQfzDBJIe+FENizCz1mu7AGOjDTa7wU"
                           "OlOdfNFdrLNt2J0+ffBzeVDtsE1FfAU9d8L+ESqW8czbQvKrg75nD3cCAwEAAQ==";
  // It wraps the base64 in the PEM header and footer as a single line.
  const auto pem = [](const std::string& base64) {
    return "-----BEGIN PUBLIC KEY-----\n" + base64 + "\n-----END PUBLIC KEY-----\n";
  };
  const struct {
    std::string text, why;
  } cases[] = {
      {"", "the text is not a PEM public key"},
      {"-----BEGIN PUBLIC KEY-----\n" + body, "the text is not a PEM public key"},
      {pem(body.substr(0, body.size() - 3)), "the PEM text is cut short"},
      {pem("*" + body), "the PEM text holds a character that is not base64"},
      // The same key with its DER cut after the algorithm identifier.
      {pem("MA8wDQYJKoZIhvcNAQEBBQA="), "the DER structure is not a key"},
  };
  // Both the refusal and the exact reason text are checked, so a change to a message's wording
  // fails here.
  for (const auto& c : cases) {
    platform::crypto::TRsaPublicKey key;
    std::string why;
    EXPECT_FALSE(platform::crypto::ParseRsaPublicKeyPem(c.text, key, why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// A key whose DER is not the one encoding of a sound RSA key: the exponent
// that lets anyone sign, an even one, and bytes the reader must not pass
// over. The same parts put together soundly give the test key itself.
TEST(Crypto, PemKeysThatAreNotSoundRsaKeysAreRefused) {
  using testing_support::Der;
  using testing_support::TRsaKeyParts;
  const platform::crypto::TRsaPublicKey testKey = TestKey();
  // It keeps the test key's modulus and takes the exponent as hex, so only the exponent and the
  // spoiled part differ between cases.
  const auto parts = [&](const std::string& exponent) { return TRsaKeyParts(testKey.modulus, FromHex(exponent)); };
  {
    platform::crypto::TRsaPublicKey key;
    std::string why;
    const std::string pem = testing_support::PublicKeyPem(parts("010001").SubjectPublicKeyInfo());
    // Rebuilding with exponent 65537 must give kTestKeyPem byte for byte. This shows that
    // TRsaKeyParts writes the same DER that openssl wrote, so each spoiled variant differs from a
    // real key in one place only.
    ASSERT_EQ(pem, kTestKeyPem);
    ASSERT_TRUE(platform::crypto::ParseRsaPublicKeyPem(pem, key, why)) << why;
    ASSERT_TRUE(platform::crypto::ParseRsaPublicKeyPem(
        testing_support::PublicKeyPem(parts("03").SubjectPublicKeyInfo()), key, why))
        << why;
    // Exponent 3 is accepted and stored as the single byte 0x03, with no leading zero.
    EXPECT_EQ(key.exponent, "\x03");
  }
  // It builds the parts, applies `spoil` when one is given, and returns the SubjectPublicKeyInfo
  // DER.
  const auto with = [&](const char* exponent, void (*spoil)(TRsaKeyParts&)) {
    TRsaKeyParts key = parts(exponent);
    if (spoil != nullptr) spoil(key);
    return key.SubjectPublicKeyInfo();
  };
  const std::string kExponent = "the public exponent is not an odd number of at least 3";
  const std::string kTrailing = "bytes follow the last part of a DER element of the key";
  // The three encoding cases at the end are as follows. 00010001 pads the INTEGER with a needless
  // zero. 0281 03 uses the long length form for a length under 128. 0282 0003 spends two octets on
  // a length whose first octet is zero.
  const struct {
    const char* name;
    std::string der, why;
  } cases[] = {
      {"exponent 1", with("01", nullptr), kExponent},
      {"exponent 2", with("02", nullptr), kExponent},
      {"exponent 65536", with("010000", nullptr), kExponent},
      {"a byte after the exponent", with("010001", [](TRsaKeyParts& k) { k.afterExponent.assign(1, '\x05'); }), kTrailing},
      {"an element after the RSA key", with("010001", [](TRsaKeyParts& k) { k.afterRsaKey = Der(0x05, ""); }),
       kTrailing},
      {"an element after the bit string",
       with("010001", [](TRsaKeyParts& k) { k.afterBitString = Der(0x04, "junk"); }), kTrailing},
      {"a byte after the NULL parameters",
       with("010001", [](TRsaKeyParts& k) { k.algorithm += '\0'; }), kTrailing},
      {"parameters that are not NULL",
       with("010001", [](TRsaKeyParts& k) { k.algorithm.replace(k.algorithm.size() - 2, 2, Der(0x05, "x")); }),
       "the key's algorithm parameters are not NULL"},
      {"no parameters", with("010001", [](TRsaKeyParts& k) { k.algorithm.resize(k.algorithm.size() - 2); }),
       "the DER structure is not a key"},
      {"an exponent with a zero byte before it",
       with("010001", [](TRsaKeyParts& k) { k.exponent = Der(0x02, FromHex("00010001")); }),
       "an integer of the key is not in its shortest form"},
      {"a length in the long form where the short one does",
       with("010001", [](TRsaKeyParts& k) { k.exponent = FromHex("028103010001"); }),
       "a DER length is not in its shortest form"},
      {"a length with a zero octet before it",
       with("010001", [](TRsaKeyParts& k) { k.exponent = FromHex("02820003010001"); }),
       "a DER length is not in its shortest form"},
  };
  for (const auto& c : cases) {
    platform::crypto::TRsaPublicKey key;
    std::string why;
    // Each spoiled DER goes through the same PEM wrapping as the sound key, so the parser sees
    // only the change in the DER.
    EXPECT_FALSE(platform::crypto::ParseRsaPublicKeyPem(testing_support::PublicKeyPem(c.der), key, why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}
