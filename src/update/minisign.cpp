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
  if (sodium_init() < 0) return fail("the crypto library failed to start");
  return {};
}

// Lines at line feeds, one carriage return before each removed; a final line feed ends the
// last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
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

template <size_t N>
void copy_into(std::array<uint8_t, N>& out, const std::string& bytes, size_t at) {
  std::memcpy(out.data(), bytes.data() + at, N);
}

Status check_key_and_comment(const PublicKey& key, const Signature& sig) {
  if (sig.key_id != key.key_id) return fail("The update was signed with another key.");
  std::vector<unsigned char> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("The update's signature is not valid: its trusted comment was changed.");
  return {};
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (auto s = sodium_ready(); !s) return s.take_error();
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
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
  return parse_public_key_file(*file);
}

Result<Signature> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return fail("The update's signature file is damaged.");
  auto blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!blob || blob->size() != 74 || !global || global->size() != 64)
    return fail("The update's signature file is damaged.");
  Signature sig;
  if (blob->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (blob->compare(0, 2, "Ed") == 0) sig.prehashed = false;
  else return fail("The update's signature uses an algorithm this version doesn't know.");
  copy_into(sig.key_id, *blob, 2);
  copy_into(sig.signature, *blob, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto s = sodium_ready(); !s) return s;
  if (auto s = check_key_and_comment(key, sig); !s) return s;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
  }
  if (rc != 0) return fail(kBadSignature);
  return {};
}

Status verify_file(const PublicKey& key, const Signature& sig, const fs::path& file) {
  if (auto s = sodium_ready(); !s) return s;
  if (!sig.prehashed) {
    auto data = read_file(file);
    if (!data) return data.take_error();
    return verify_bytes(key, sig, *data);
  }
  if (auto s = check_key_and_comment(key, sig); !s) return s;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("Couldn't read the downloaded update: " + os_error_text(errno));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = in.gcount();
    if (n > 0) crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buf.data()), static_cast<size_t>(n));
  }
  if (in.bad()) return fail("Couldn't read the downloaded update.");
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) != 0)
    return fail(kBadSignature);
  return {};
}

}  // namespace kobarin::update
