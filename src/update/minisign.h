#pragma once
// Minisign public keys and signatures, checked with libsodium: Ed25519 over the BLAKE2b-512
// hash of the file ("ED", what minisign makes by default) or over the file itself (the legacy
// "Ed"), and a second signature binding the trusted comment to the first.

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

// Checks the key id, the signature of the file's bytes and the signature of the trusted
// comment. Reads the file once; a prehashed signature never holds the whole file in memory.
Status verify_file(const PublicKey& key, const Signature& signature, const fs::path& file);
Status verify_bytes(const PublicKey& key, const Signature& signature, std::string_view data);

// Standard Base64 with padding, the whole text or nothing.
Result<std::string> base64_decode(std::string_view text);

}  // namespace kobarin::update
