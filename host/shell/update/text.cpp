/*
 * Makes arbitrary bytes presentable in messages and checks them for UTF-8. One decoder reads a
 * code point at a time and returns its length, by which quoting and checking both advance. On a
 * length of 0 the check stops, while quoting escapes that single byte and tries again at the next
 * one. The hexadecimal helper works on raw bytes and needs no decoding.
 */
#include "text.hpp"

#include <cstdint>
#include <cstdio>

namespace vusk::update {

namespace {

// The length of the UTF-8 sequence at `at` and its code point; 0 when invalid.
std::size_t sequence(std::string_view text, std::size_t at, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return point = first, 1;
  std::size_t length = 0;
  // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
  // below 0x80, and is refused.
  char32_t smallest = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, point = first & 0x1F, smallest = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, point = first & 0x0F, smallest = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, point = first & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop so that a sequence cut off by the end of the text is not read past it.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  // Surrogates and values above 0x10FFFF are not valid in UTF-8, even when the bits are well
  // formed.
  if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// Besides the control characters, this refuses the soft hyphen, the line and paragraph separators
// and the byte order mark, which would be invisible or break a line in a message.
bool printable(char32_t point) {
  if (point < 0x20 || point == 0x7F) return false;
  if (point >= 0x80 && point < 0xA0) return false;
  return point != 0xAD && point != 0x2028 && point != 0x2029 && point != 0xFEFF;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  // The longest escape, such as \U0010ffff, takes 10 characters and the closing NUL.
  char escape[16];
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    const std::size_t length = sequence(text, at, point);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += escape;
      ++at;
      continue;
    }
    switch (point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(point)) {
          out += text.substr(at, length);
        } else if (point < 0x80) {
          std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(point));
          out += escape;
        } else if (point < 0x10000) {
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
          out += escape;
        } else {
          std::snprintf(escape, sizeof escape, "\\U%08x", static_cast<unsigned>(point));
          out += escape;
        }
    }
    at += length;
  }
  return out + "\"";
}

bool validUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    const std::size_t length = sequence(text, at, point);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps the shift within 0 to 15; a negative char would index before the
  // digits.
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace vusk::update
