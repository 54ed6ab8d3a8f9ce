#pragma once
// Makes minisign key pairs and signature files with libsodium, byte for byte in minisign's
// format, so the verifier's tests can make every kind of broken signature.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace kobarin::test {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct Signer {
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  std::string key_id;

  explicit Signer(std::string_view id = "\x01\x02\x03\x04\x05\x06\x07\x08") : key_id(id) {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }

  std::string public_key_file() const {
    std::string blob = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    // minisign writes the key id in hexadecimal, lowest byte last.
    std::string hex;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
      static const char* digits = "0123456789ABCDEF";
      hex += digits[static_cast<unsigned char>(*it) >> 4];
      hex += digits[static_cast<unsigned char>(*it) & 15];
    }
    return "untrusted comment: minisign public key " + hex + "\n" + b64(blob) + "\n";
  }
  std::string public_key_base64() const { return b64(public_key_file()); }

  std::string sign_raw(std::string_view message) const {
    std::string sig(64, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }

  // The .minisig text; `claimed_id` is the key id written into it (this key's by default).
  std::string signature_file(std::string_view data, std::string_view trusted_comment, bool prehashed = true,
                             std::string claimed_id = {}) const {
    std::string signed_data(data);
    if (prehashed) {
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      signed_data.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    std::string sig = sign_raw(signed_data);
    std::string global = sign_raw(sig + std::string(trusted_comment));
    std::string blob = std::string(prehashed ? "ED" : "Ed") + (claimed_id.empty() ? key_id : claimed_id) + sig;
    return "untrusted comment: signature from minisign secret key\n" + b64(blob) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + b64(global) + "\n";
  }
};

}  // namespace kobarin::test
