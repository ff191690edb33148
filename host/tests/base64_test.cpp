/*
 * Checks the Base64 decoder against a table of accepted and refused texts, then against all 256
 * byte values. Refusals are compared by their full message, so both the wording and the reported
 * position are fixed here.
 */
#include "src/base64.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  const char* bytes;  // nullptr: refused
  // Counted in the raw text, line breaks included; not looked at for accepted texts. An unfinished
  // last group gives the text's length less the group's characters: "QUJDQQ" gives 6 - 2 = 4, and
  // "Q\nQ" gives 3 - 2 = 1.
  int at;             // where the refusal points
};

TEST(Base64, DecodesStandardPaddedTextAndPointsAtTheFirstBadByte) {
  const Case cases[] = {
      {"", "", 0},
      {"QQ==", "A", 0},
      {"QUI=", "AB", 0},
      {"QUJD", "ABC", 0},
      {"QUJD\r\nREVG", "ABCDEF", 0},
      {"Q\nQ\n=\r=\n", "A", 0},
      {"QUJD\n", "ABC", 0},
      {"QQ", nullptr, 0},  // padding is required
      {"QUJDQQ", nullptr, 4},
      {"Q\nQ", nullptr, 1},
      {"QQ=", nullptr, 3},  // the second "=" is missing
      {"QQ=A", nullptr, 2},
      {"Q===", nullptr, 1},
      {"=QQQ", nullptr, 0},
      {"QUJD=", nullptr, 4},
      {"QQ==QQ==", nullptr, 4},  // nothing may follow the padding
      {"QUJ-", nullptr, 3},      // the URL alphabet is not standard Base64
      {"QU J", nullptr, 2},
      {"@", nullptr, 0},
  };
  for (const Case& c : cases) {
    const auto decoded = vemra::decodeBase64(c.text);
    if (c.bytes) {
      EXPECT_FALSE(decoded.error) << c.text << ": " << decoded.error.value_or("");
      EXPECT_EQ(decoded.value, c.bytes) << c.text;
    } else {
      EXPECT_EQ(decoded.error.value_or("decoded"),
                "illegal base64 data at input byte " + std::to_string(c.at))
          << c.text;
    }
  }
}

TEST(Base64, KeepsEveryByteValue) {
  std::string all;
  // Starts with a zero byte, which the table above cannot hold, since its expected bytes end at
  // the first zero.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The same 256 bytes written by a standard encoder.
  const std::string text =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
      "P0BBQkNERUZHSElKS0xNTk9Q"
      "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
      "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
      "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/"
      "g4eLj5OXm5+jp6uvs7e7v8PHy"
      "8/T19vf4+fr7/P3+/w==";
  const auto decoded = vemra::decodeBase64(text);
  ASSERT_FALSE(decoded.error);
  EXPECT_EQ(decoded.value, all);
}

}  // namespace
