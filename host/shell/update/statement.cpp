/*
 * Rebuilds the exact text that an update signature covers, checks the signature over it with
 * libsodium, and computes SHA-256 digests. The caller's own fields go into the text, so a
 * signature made for another version, kind or target does not verify. Keys and signatures pass
 * through one strict Base64 decoder and then a length check. libsodium is initialised through a
 * constant of this file, and both the key parser and the signature check fail when that did not
 * succeed.
 */
#include "statement.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "text.hpp"

namespace vusk::update {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Standard Base64 with its padding; nothing else is accepted.
std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  // Empty text passes here and decodes to no bytes; the callers' length checks refuse it.
  if (text.size() % 4 != 0) return std::nullopt;
  // The extra byte keeps the buffer from being empty. For a key of 44 characters it is 34 bytes,
  // cut to 32 after decoding.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so the end must
  // be compared as well.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// sodium_init returns 1 when it has already run, which is a success too.
const bool ready = sodium_init() >= 0;

}  // namespace

// The header reserves plain bytes for the hash state, and the casts below rely on it fitting
// there.
static_assert(sizeof(crypto_hash_sha256_state) <= 512);

// Signer and checker must agree on every byte, including the last line feed. An empty `from` still
// gives its line, with the space after the word.
std::string statementText(const Statement& s) {
  const std::string_view target = s.target.empty() ? "windows-amd64" : s.target;
  std::string text = "vusk-update-file-2\n";
  text += "app " + std::string(s.identifier) + "\n";
  text += "kind " + std::string(s.kind) + "\n";
  text += "target " + std::string(target) + "\n";
  text += "version " + std::string(s.version) + "\n";
  text += "from " + std::string(s.from) + "\n";
  text += "sha256 " + std::string(s.sha256) + "\n";
  return text;
}

Returned<PublicKey> parsePublicKey(std::string_view text) {
  const auto bytes = base64(trimmed(text));
  if (!ready || !bytes || bytes->size() != 32)
    return Returned<PublicKey>::fail("invalid update public key");
  Returned<PublicKey> key;
  std::memcpy(key.value.data(), bytes->data(), 32);
  return key;
}

Status checkSignature(const PublicKey& key, const Statement& statement,
                      std::string_view signature) {
  const std::string text = statementText(statement);
  const auto bytes = base64(signature);
  // The length is tested before verifying, because the verify call reads crypto_sign_BYTES bytes
  // without knowing the size. Unlike the key, the signature is not trimmed, so white space around
  // it makes it fail.
  if (!ready || !bytes || bytes->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(bytes->data(),
                                  reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  key.data()) != 0) {
    const std::string_view target = statement.target.empty() ? "windows-amd64" : statement.target;
    return Status::fail("the update is not signed with the app's key as the " +
                        std::string(statement.kind) + " of " + std::string(statement.identifier) +
                        " " + std::string(statement.version) + " for " + std::string(target));
  }
  return {};
}

Sha256::Sha256() {
  (void)ready;
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::add(std::string_view bytes) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256::hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Finishing changes the state, so neither add() nor a second hex() may follow. The 32 bytes give
  // 64 characters.
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), digest);
  return lowerHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace vusk::update
