#pragma once
// Minisign public keys and signatures, checked with libsodium: Ed25519 over the BLAKE2b-512
// hash of the file ("ED", what minisign makes by default) or over the file itself (the legacy
// "Ed"), and a second signature binding the trusted comment to the first.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The two-line public-key file ("untrusted comment: …", then the key line).
Result<PublicKey> parse_public_key_file(std::string_view text);
// The same file as one Base64 text, as the application's configuration holds it.
Result<PublicKey> parse_public_key_base64(std::string_view base64_file);

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The four-line .minisig file.
Result<Signature> parse_signature_file(std::string_view text);

// Checks the key id and the signature of the trusted comment. Both sign nothing but the
// signature file's own text, so this needs no byte of the file: an update can be refused
// before it is downloaded.
Status verify_signature_file(const PublicKey& key, const Signature& signature);

// Checks the signature of a file's bytes fed in pieces, in one pass and in constant memory,
// whichever of the two forms signed it. Call verify_signature_file first.
class StreamVerifier {
 public:
  StreamVerifier(const PublicKey& key, const Signature& signature);
  void update(std::string_view bytes);
  Status finish();

 private:
  PublicKey key_;
  Signature signature_;
  crypto_generichash_state blake_;   // prehashed: the BLAKE2b-512 of the file
  crypto_hash_sha512_state sha_;     // legacy: Ed25519's own hash of R, the key and the file
};

// verify_signature_file, then the file's bytes, read once.
Status verify_file(const PublicKey& key, const Signature& signature, const fs::path& file);
Status verify_bytes(const PublicKey& key, const Signature& signature, std::string_view data);

// Standard Base64 with padding, the whole text or nothing.
Result<std::string> base64_decode(std::string_view text);

}  // namespace kobarin::update
