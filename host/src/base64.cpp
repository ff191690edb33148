/*
 * Decodes padded Base64 in groups of four characters, skipping line breaks wherever they stand.
 * Decoding ends at the end of the text on a group boundary or after valid padding; anything else
 * fails with an input offset.
 */
#include "base64.hpp"

#include <array>
#include <cstdint>

namespace vemra {

namespace {

// Built at compile time, with -1 for every byte outside the alphabet. Lookups cast to unsigned
// char, so bytes from 0x80 up stay inside the table.
constexpr std::array<std::int8_t, 256> alphabet = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < letters.size(); ++i)
    values[static_cast<unsigned char>(letters[i])] = static_cast<std::int8_t>(i);
  return values;
}();

bool lineBreak(char c) { return c == '\n' || c == '\r'; }

vusk::Returned<std::string> illegal(std::size_t at) {
  return vusk::Returned<std::string>::fail("illegal base64 data at input byte " +
                                           std::to_string(at));
}

}  // namespace

vusk::Returned<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t at = 0;
  while (true) {
    std::uint32_t quantum = 0;
    int have = 0;  // characters of this quantum read so far
    bool padded = false;
    while (have < 4) {
      if (at == text.size()) {
        if (have == 0) return {std::move(out), std::nullopt};
        // For "TWFuTQ" this reports 4, where the unfinished group begins.
        return illegal(at - have);  // a quantum cut short; padding is required
      }
      const char c = text[at++];
      if (lineBreak(c)) continue;
      if (const int value = alphabet[static_cast<unsigned char>(c)]; value >= 0) {
        // The characters fill 24 bits from the top, at shifts 18, 12, 6 and 0: "TWFu" gives
        // 0x4D616E, the bytes of "Man".
        quantum |= static_cast<std::uint32_t>(value) << (18 - 6 * have);
        ++have;
        continue;
      }
      // One character carries only six bits, less than a byte, so padding needs at least two
      // before it.
      if (c != '=' || have < 2) return illegal(at - 1);
      if (have == 2) {
        // "==" must follow, line breaks allowed between them.
        while (at < text.size() && lineBreak(text[at])) ++at;
        if (at == text.size()) return illegal(text.size());
        if (text[at] != '=') return illegal(at - 1);
        ++at;
      }
      while (at < text.size() && lineBreak(text[at])) ++at;
      if (at < text.size()) return illegal(at);  // nothing may follow the padding
      padded = true;
      break;
    }
    // Two characters give one byte, three give two and four give three: "TQ==" becomes "M".
    out += static_cast<char>(quantum >> 16);
    if (have >= 3) out += static_cast<char>(quantum >> 8);
    if (have == 4) out += static_cast<char>(quantum);
    if (padded) return {std::move(out), std::nullopt};
  }
}

}  // namespace vemra
