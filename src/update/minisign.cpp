/*
 * Reads minisign public keys and signature files and checks data against them with libsodium. The
 * parsers check line counts, prefixes and decoded lengths before copying fixed-size fields out.
 * Verification has two halves: verify_signature_file checks the key id and the signed trusted
 * comment, and StreamVerifier checks the content itself. verify_bytes and verify_file run both in
 * that order; code that feeds a StreamVerifier directly has to call verify_signature_file itself,
 * since the verifier doesn't compare key ids.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "core/text.h"

namespace kobarin::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr const char* kBadSignature = "The update's signature is not valid.";

Status sodium_ready() {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and calling this repeatedly does no harm.
  if (sodium_init() < 0) return fail("the crypto library failed to start");
  return {};
}

// Lines at line feeds, one carriage return before each removed; a final line feed ends the
// last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Copies N bytes starting at `at` without a bounds check, so callers compare the decoded length
// first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, const std::string& bytes, size_t at) {
  std::memcpy(out.data(), bytes.data() + at, N);
}

// The global signature signs the file's signature and the trusted comment, so it is checked
// first: a key id that differs while it verifies with our key is a damaged byte, not a
// stranger's signature.
Status check_key_and_comment(const PublicKey& key, const Signature& sig) {
  // The signed message is the 64 signature bytes followed directly by the comment text, without
  // its "trusted comment: " prefix.
  std::vector<unsigned char> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  bool comment_ok = crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                                signed_comment.size(), key.key.data()) == 0;
  if (sig.key_id != key.key_id)
    return fail(comment_ok ? "The update's signature file is damaged." : "The update was signed with another key.");
  if (!comment_ok) return fail(kBadSignature);
  return {};
}

// Ed25519 verification ([S]B == R + [h]A, h = SHA-512(R || A || message)) with the hash fed
// in pieces, so a legacy signature of a large file needs no copy of the file in memory.
bool ed25519_verify_hashed(const std::array<uint8_t, 64>& sig, const std::array<uint8_t, 32>& pk,
                           crypto_hash_sha512_state& hash_of_r_a_message) {
  const unsigned char* r = sig.data();
  const unsigned char* s = sig.data() + 32;
  // The reduce call takes 64 bytes, so S is padded with zeros at its high, little-endian end. A
  // value already below the group order comes back unchanged; order + 5 would come back as 5,
  // differ from S and be refused.
  unsigned char wide[64] = {};
  std::memcpy(wide, s, 32);
  unsigned char reduced[32];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  if (sodium_memcmp(reduced, s, 32) != 0) return false;  // S must be below the group order
  if (!crypto_core_ed25519_is_valid_point(pk.data()) || !crypto_core_ed25519_is_valid_point(r)) return false;
  unsigned char digest[64];
  // This finalises the caller's hash state, so it can't be fed or checked a second time.
  crypto_hash_sha512_final(&hash_of_r_a_message, digest);
  unsigned char h[32];
  crypto_core_ed25519_scalar_reduce(h, digest);
  unsigned char sb[32], ha[32], sum[32];
  // The noclamp variants use the scalars exactly as given; clamping would change bits of S and h,
  // and the equation would no longer hold for a genuine signature.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ha, h, pk.data()) != 0) return false;
  if (crypto_core_ed25519_add(sum, r, ha) != 0) return false;
  return sodium_memcmp(sum, sb, 32) == 0;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (auto s = sodium_ready(); !s) return s.take_error();
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Because `end` is passed, decoding stops at the first character that isn't Base64 and still
  // reports success, so comparing `end` with the end of the text is what refuses trailing
  // characters. No characters are set to be ignored, so a space or line break inside the text
  // fails too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not Base64");
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
    return fail("the update key is not a two-line public-key file");
  auto blob = base64_decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  if (!blob || blob->size() != 42 || blob->compare(0, 2, "Ed") != 0)
    return fail("the update key's key line is not an Ed25519 public key");
  PublicKey key;
  copy_into(key.key_id, *blob, 2);
  copy_into(key.key, *blob, 10);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_file) {
  auto file = base64_decode(base64_file);
  if (!file) return fail("the update key is not Base64 text");
  // The key's fields are copied out of the decoded text, so the result doesn't depend on `file`,
  // which ends here.
  return parse_public_key_file(*file);
}

Result<Signature> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. Only the prefix of the first is looked at; its text is covered by no signature and
  // is dropped.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return fail("The update's signature file is damaged.");
  auto blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!blob || blob->size() != 74 || !global || global->size() != 64)
    return fail("The update's signature file is damaged.");
  Signature sig;
  // The case of the second letter decides what was signed: "ED" means the BLAKE2b hash of the
  // file, "Ed" the file's own bytes.
  if (blob->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (blob->compare(0, 2, "Ed") == 0) sig.prehashed = false;
  else return fail("The update's signature uses an algorithm this version doesn't know.");
  copy_into(sig.key_id, *blob, 2);
  copy_into(sig.signature, *blob, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Status verify_signature_file(const PublicKey& key, const Signature& sig) {
  if (auto s = sodium_ready(); !s) return s;
  return check_key_and_comment(key, sig);
}

StreamVerifier::StreamVerifier(const PublicKey& key, const Signature& signature) : key_(key), signature_(signature) {
  (void)sodium_ready();
  crypto_generichash_init(&blake_, nullptr, 0, crypto_generichash_BYTES_MAX);
  crypto_hash_sha512_init(&sha_);
  // The legacy hash covers R, then the public key, then the message. R is the first 32 bytes of
  // the signature; both go in here so that update() only has to add the message.
  crypto_hash_sha512_update(&sha_, signature_.signature.data(), 32);
  crypto_hash_sha512_update(&sha_, key_.key.data(), key_.key.size());
}

// Pieces must come in file order, but where they are cut doesn't matter. Only the hash this
// signature needs is fed.
void StreamVerifier::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (signature_.prehashed) crypto_generichash_update(&blake_, p, bytes.size());
  else crypto_hash_sha512_update(&sha_, p, bytes.size());
}

// Call once, after the last piece: it finalises the hash state. For a prehashed signature the
// signed message is the 64-byte digest, not the file.
Status StreamVerifier::finish() {
  bool ok;
  if (signature_.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&blake_, digest, sizeof digest);
    ok = crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest, key_.key.data()) == 0;
  } else {
    ok = ed25519_verify_hashed(signature_.signature, key_.key, sha_);
  }
  if (!ok) return fail(kBadSignature);
  return {};
}

Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto s = verify_signature_file(key, sig); !s) return s;
  StreamVerifier v(key, sig);
  v.update(data);
  return v.finish();
}

Status verify_file(const PublicKey& key, const Signature& sig, const fs::path& file) {
  if (auto s = verify_signature_file(key, sig); !s) return s;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("Couldn't read the downloaded update: " + os_error_text(errno));
  StreamVerifier v(key, sig);
  std::vector<char> buf(1 << 20);
  // The last read usually comes up short and sets the stream's fail state, yet gcount still tells
  // how much arrived. A file of 2.5 MiB is fed as 1, 1 and 0.5 MiB before the loop ends.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = in.gcount();
    if (n > 0) v.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  // End of file doesn't set bad(), a read error does; without this check a failing disk would be
  // reported as an invalid signature.
  if (in.bad()) return fail("Couldn't read the downloaded update.");
  return v.finish();
}

}  // namespace kobarin::update
