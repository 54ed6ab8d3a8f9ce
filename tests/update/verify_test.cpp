/*
 * Checks that a release is accepted only with a good signature from the release key, for the
 * version and platform on offer. Signer makes the signature files, some of which are then damaged
 * or signed with other keys; parse_public_key_base64 and parse_signature_file read the two sides,
 * and the verifiers compare them. accept_release is tested as a whole, and the steps under it are
 * tested for large files, for the older form fed in pieces and for the wording of refusals.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>

#include "support/temp.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/signer.h"
#include "update/updater.h"

namespace kobarin::update {
namespace {

using test::Signer;

constexpr std::string_view kArchive = "the release archive's bytes \x00\x01\x02 and more";
const std::string kComment = "timestamp:1765000000 version:1.6.0 platform:linux-x86_64 file:kobarin.tar.gz";

// Flipping the lowest bit guarantees a different byte whatever was there: at position 5 of the
// archive text, 'e' becomes 'd'. The position has to lie inside the text.
std::string changed_byte(std::string text, size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

// The trusted comment line of a signature file, replaced (its signature left as it was).
std::string with_comment(const std::string& sig_file, const std::string& comment) {
  // 18 is the length of the text searched for, so start is the comment's first character. The line
  // break in front keeps the search from matching inside "untrusted comment: ". The file must
  // contain such a line.
  auto start = sig_file.find("\ntrusted comment: ") + 18;
  auto end = sig_file.find('\n', start);
  return sig_file.substr(0, start) + comment + sig_file.substr(end);
}

TEST(ReleaseSignature, OnlyGoodSignaturesOfTheOfferedReleaseAreAccepted) {
  const Signer key;
  const Signer other;                                        // another key, another id
  const Signer same_id_other_key;                            // another key claiming our id
  const std::string data(kArchive);
  struct Case {
    const char* name;
    std::string archive;
    std::string signature;
    std::string version = "1.6.0";
    bool accepted;
  } cases[] = {
      {"prehashed", data, key.signature_file(data, kComment), "1.6.0", true},
      {"legacy", data, key.signature_file(data, kComment, false), "1.6.0", true},
      {"comment with only the two fields", data, key.signature_file(data, "version:1.6.0 platform:linux-x86_64"),
       "1.6.0", true},
      {"CRLF line ends", data, [&] {
         std::string s = key.signature_file(data, kComment), out;
         // The trusted comment was signed without a carriage return, so the reader has to drop the
         // one before each line break or the second signature would no longer fit.
         for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       }(), "1.6.0", true},
      {"one changed byte, prehashed", changed_byte(data, 5), key.signature_file(data, kComment), "1.6.0", false},
      {"one changed byte, legacy", changed_byte(data, 5), key.signature_file(data, kComment, false), "1.6.0", false},
      {"a byte added", data + "x", key.signature_file(data, kComment), "1.6.0", false},
      {"another key", data, other.signature_file(data, kComment, true, "\x09\x09\x09\x09\x09\x09\x09\x09"),
       "1.6.0", false},
      {"another key under our key id", data, same_id_other_key.signature_file(data, kComment), "1.6.0", false},
      {"our key, a wrong key id", data, key.signature_file(data, kComment, true, "\x01\x02\x03\x04\x05\x06\x07\x09"),
       "1.6.0", false},
      {"changed trusted comment", data,
       with_comment(key.signature_file(data, kComment), "version:1.6.0 platform:linux-x86_64 file:other"), "1.6.0",
       false},
      {"trusted comment raised to the offered version", data,
       with_comment(key.signature_file(data, "version:1.4.0 platform:linux-x86_64"),
                    "version:1.6.0 platform:linux-x86_64"),
       "1.6.0", false},
      {"an older release offered as the new one", data,
       key.signature_file(data, "version:1.4.0 platform:linux-x86_64"), "1.6.0", false},
      {"a newer version's prefix", data, key.signature_file(data, "version:1.6.01 platform:linux-x86_64"), "1.6.0",
       false},
      {"another platform's release", data, key.signature_file(data, "version:1.6.0 platform:darwin-aarch64"),
       "1.6.0", false},
      {"version named twice", data,
       key.signature_file(data, "version:1.4.0 version:1.6.0 platform:linux-x86_64"), "1.6.0", false},
      {"no version in the comment", data, key.signature_file(data, "timestamp:1 file:kobarin.tar.gz"), "1.6.0",
       false},
      {"truncated signature file", data, key.signature_file(data, kComment).substr(0, 120), "1.6.0", false},
      {"signature file without its last line", data, [&] {
         std::string s = key.signature_file(data, kComment);
         // Starting the search at size - 2 skips the final line break and finds the one that ends
         // the trusted comment. What goes missing is the signature over that comment, while the
         // archive's own signature stays intact.
         return s.substr(0, s.rfind('\n', s.size() - 2) + 1);
       }(), "1.6.0", false},
      {"garbled signature line", data, [&] {
         std::string s = key.signature_file(data, kComment);
         // The first line break ends the untrusted comment, so this is the third character of the
         // Base64 line. '*' isn't in the Base64 alphabet, which makes the line undecodable.
         auto at = s.find('\n') + 3;
         s[at] = '*';
         return s;
       }(), "1.6.0", false},
      {"unknown algorithm", data, [&] {
         // "ED" written as "EX" before encoding: the key line starts "RVg" instead of "RUQ".
         std::string s = key.signature_file(data, kComment);
         auto at = s.find('\n') + 1;
         // Three Base64 characters carry 18 bits: the two algorithm letters and the top two bits
         // of the key id. Those two bits are zero for the first id byte 0x01 and stay zero in
         // "RVg", so only the algorithm changes.
         s.replace(at, 3, "RVg");
         return s;
       }(), "1.6.0", false},
      {"empty signature file", data, "", "1.6.0", false},
      {"a public key file instead", data, key.public_key_file(), "1.6.0", false},
  };
  test::TempDir dir;
  auto pub = parse_public_key_base64(key.public_key_base64());
  ASSERT_TRUE(pub.ok()) << pub.error();
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // accept_release opens the file. Truncating keeps a longer archive from an earlier case out of
    // this one.
    std::ofstream(dir / "archive", std::ios::binary | std::ios::trunc) << c.archive;
    Status s = accept_release(*pub, c.signature, dir / "archive", c.version, "linux-x86_64");
    EXPECT_EQ(s.ok(), c.accepted) << c.name << (s.ok() ? "" : ": " + s.error());
    if (!c.accepted) {
      EXPECT_FALSE(s.error().empty()) << c.name;
    }
  }
}

TEST(ReleaseSignature, AMinisignSignatureOfALargeFileVerifiesWithoutReadingItWhole) {
  const Signer key;
  std::string big(3 << 20, 'k');  // larger than one read of the hashing loop
  big[2 << 20] = 'x';
  test::TempDir dir;
  std::ofstream(dir / "big", std::ios::binary) << big;
  auto pub = parse_public_key_base64(key.public_key_base64());
  ASSERT_TRUE(pub.ok());
  auto sig = parse_signature_file(key.signature_file(big, kComment));
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_TRUE(verify_file(*pub, *sig, dir / "big").ok());
  // The signature stays the same and one byte just past the 2 MiB mark changes, so a verifier that
  // hashed only the start of the file would wrongly pass.
  big[(2 << 20) + 1] = 'y';
  std::ofstream(dir / "big", std::ios::binary | std::ios::trunc) << big;
  EXPECT_FALSE(verify_file(*pub, *sig, dir / "big").ok());
}

TEST(ReleaseSignature, PublicKeyFilesOfTheWrongShapeAreRefused) {
  const Signer key;
  // The file is 113 bytes: 55 of comment, 56 of Base64 for the 42-byte key record, and two line
  // breaks. Base64 turns 113 bytes into 38 groups of 4, which is 152.
  EXPECT_EQ(key.public_key_base64().size(), 152u);
  EXPECT_TRUE(parse_public_key_base64(key.public_key_base64()).ok());
  EXPECT_TRUE(parse_public_key_file(key.public_key_file()).ok());
  // In order: nothing at all, a comment without a key, a first line that lacks the "untrusted
  // comment: " start, a line too many, and a key line cut from 56 to 51 characters.
  for (std::string bad : {std::string(""), std::string("untrusted comment: x\n"),
                          std::string("comment\n") + key.public_key_file().substr(key.public_key_file().find('\n') + 1),
                          key.public_key_file() + "extra line\n",
                          key.public_key_file().substr(0, key.public_key_file().size() - 6) + "\n"})
    EXPECT_FALSE(parse_public_key_file(bad).ok()) << bad;
  EXPECT_FALSE(parse_public_key_base64("not base64!").ok());
}


// The legacy form is verified from a hash fed in pieces; it must agree with libsodium's own
// verification of the whole message, for good signatures and for every kind of broken one.
TEST(ReleaseSignature, TheStreamedLegacyCheckAgreesWithLibsodium) {
  const Signer key;
  auto pub = parse_public_key_base64(key.public_key_base64()).value();
  // Ed25519 hashes R, the public key and then the message, so 63 and 64 bytes bring the input to
  // 127 and 128, either side of the end of a SHA-512 block. With size 0, update() isn't called at
  // all before finish().
  for (size_t size : {0, 1, 63, 64, 1000, 70000}) {
    std::string data(size, '\0');
    randombytes_buf(data.data(), data.size());
    auto sig = parse_signature_file(key.signature_file(data, kComment, false)).value();
    std::vector<std::pair<std::string, Signature>> variants = {{"good", sig}};
    auto s_changed = sig;
    // A signature is R in bytes 0 to 31 followed by S in bytes 32 to 63, so this change falls in S
    // and the one at index 3 falls in R.
    s_changed.signature[40] ^= 0x10;
    variants.push_back({"S changed", s_changed});
    auto r_changed = sig;
    r_changed.signature[3] ^= 0x01;
    variants.push_back({"R changed", r_changed});
    auto s_big = sig;  // S + the group order: the same point, but not the canonical scalar
    std::fill(s_big.signature.begin() + 32, s_big.signature.end(), 0xff);
    variants.push_back({"S above the order", s_big});
    for (const auto& [name, v] : variants) {
      bool expected = crypto_sign_verify_detached(v.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                                  data.size(), pub.key.data()) == 0;
      StreamVerifier streamed(pub, v);
      // 777 doesn't divide evenly into hash blocks, so pieces end in the middle of them. 70000
      // bytes take 90 full pieces and a last one of 70.
      for (size_t at = 0; at < data.size(); at += 777) streamed.update(std::string_view(data).substr(at, 777));
      EXPECT_EQ(streamed.finish().ok(), expected) << size << " " << name;
      // Agreement alone would also hold if both sides refused everything, so libsodium's own
      // answer is checked as well.
      EXPECT_EQ(expected, name == "good") << size << " " << name;
    }
    std::string other = data + "x";
    StreamVerifier wrong(pub, sig);
    wrong.update(other);
    EXPECT_FALSE(wrong.finish().ok()) << size;
  }
}

TEST(ReleaseSignature, ItsRefusalsSayWhatIsWrong) {
  const Signer key;
  const Signer other("\x09\x09\x09\x09\x09\x09\x09\x09");
  auto pub = parse_public_key_base64(key.public_key_base64()).value();
  const std::string data(kArchive);
  struct Case {
    const char* name;
    std::string signature;
    const char* error;
  } cases[] = {
      {"another key", other.signature_file(data, kComment), "The update was signed with another key."},
      {"a damaged key id byte", key.signature_file(data, kComment, true, "\x01\x02\x03\x04\x05\x06\x07\x09"),
       "The update's signature file is damaged."},
      {"a forged signature under our key id", other.signature_file(data, kComment, true, key.key_id),
       "The update's signature is not valid."},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature_file(c.signature);
    ASSERT_TRUE(sig.ok()) << c.name;
    // This call gets no archive. It can rely only on the key id and the signature over the trusted
    // comment, which is how a bad signature file is refused before any download. A foreign id with
    // a signature that fails means another key; a foreign id with one that fits means damage.
    Status s = verify_signature_file(pub, *sig);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

// minisign writes the key id into the public file's comment without leading zeros, so the
// Base64 of the file is 148 characters for about one key in 256.
TEST(ReleaseSignature, AKeyFileWithAShorterCommentReads) {
  const Signer key;
  std::string file = key.public_key_file();
  // These digits don't match the id inside the key record, which Signer would write as
  // 0807060504030201. The file must still read and verify, so the comment can't be used as the
  // source of the id.
  std::string shorter = "untrusted comment: minisign public key 2030405060708" + file.substr(file.find('\n'));
  EXPECT_EQ(test::b64(shorter).size(), 148u);
  auto pub = parse_public_key_base64(test::b64(shorter));
  ASSERT_TRUE(pub.ok()) << pub.error();
  auto sig = parse_signature_file(key.signature_file(kArchive, kComment)).value();
  EXPECT_TRUE(verify_bytes(*pub, sig, kArchive).ok());
}
}  // namespace
}  // namespace kobarin::update
