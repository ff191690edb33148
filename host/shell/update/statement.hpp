// The signed statement: the seven lines that every update signature covers,
// and the check of a signature with the build's public key.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "../result.hpp"

namespace vusk::update {

using PublicKey = std::array<unsigned char, 32>;

struct Statement {
  std::string_view identifier;  // the app identifier
  std::string_view kind;        // "archive" or "delta"
  std::string_view target;      // the platform name; "windows-amd64" when empty
  std::string_view version;     // as the manifest writes it
  std::string_view from;        // a delta's starting version; empty for the archive
  std::string_view sha256;      // lower-case hexadecimal
};

std::string statementText(const Statement& statement);

// Standard Base64 of 32 bytes, white space around it ignored.
Returned<PublicKey> parsePublicKey(std::string_view text);

// Ed25519 over the statement's bytes; the signature in standard Base64.
Status checkSignature(const PublicKey& key, const Statement& statement, std::string_view signature);

// SHA-256 of bytes fed piece by piece.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  std::string hex();  // once, at the end

 private:
  alignas(64) unsigned char state_[512];
};

}  // namespace vusk::update
