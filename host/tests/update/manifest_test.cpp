/*
 * Checks three pure text functions against fixed inputs: version ordering, manifest reading, and
 * the quoting used in messages. Most tests walk a table and print the failing input, so a new rule
 * is usually one more row. parseManifest hands back an optional error beside a value, and the
 * tests assert that no error is set before they read the value. Some defects refuse the whole
 * document, while others leave a field empty and let the rest stand.
 */
#include "shell/update/manifest.hpp"

#include <gtest/gtest.h>

#include "shell/update/text.hpp"

namespace {

using vusk::update::compareVersions;
using vusk::update::parseManifest;

TEST(Version, OrdersReleasesAndPreReleasesByTheirFields) {
  struct Case {
    const char *a, *b;
    int order;
  };
  // The order is that of a compared with b. Fields compare by value, so 1.3.5 is below 1.3.10, and
  // when one version runs out of fields the shorter is lower. A leading v and anything after +
  // change nothing. A pre-release sorts below its release, and inside it a numeric field sorts
  // below a textual one, so 1.4.0-2 is below 1.4.0-beta.
  const Case cases[] = {
      {"1.3.5", "1.3.10", -1},
      {"1.3.5", "1.3.5.0", -1},
      {"v1.4.0", "1.4.0", 0},
      {"1.4.0", "1.4.0+7", 0},
      {"1.4.0-beta", "1.4.0", -1},
      {"1.4.0-2", "1.4.0-beta", -1},
      {"1.4.0-beta.2", "1.4.0-beta.10", -1},
      {"1.4.0-beta", "1.4.0-beta+build.3", 0},
      {"1.10", "1.9", 1},
      {"1.010", "1.10", 0},  // leading zeros do not count
      {"1.0.0", "1.0.0-rc.1", 1},
      {"1.4.0-alpha", "1.4.0-beta", -1},
      {"2", "10", -1},
      {"1.a", "1.1", 1},  // a field with any other character is greater than digits
      {"1.3.5", "1.3.5", 0},
      {"", "0", -1},
      // Never turned into a number: this many digits still compare.
      {"1.99999999999999999999999", "1.100000000000000000000000", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must negate the result, which catches a rule applied to one side only;
    // equal pairs stay 0 both ways.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(Manifest, ReadsTheMembersByTheirExactNames) {
  // "signature" and "Version" sit beside the real members as decoys: a lookup that ignored case
  // could yield 9.9.9 as the version. Unknown members such as "extra" must not cause an error.
  const auto parsed = parseManifest(R"({
    "version": "1.4.0", "url": "https://u.example/a.tar.gz", "size": 1234,
    "signature2": "c2ln", "signature": "old", "Version": "9.9.9", "extra": [1, 2],
    "notes": "修好了", "date": "2026-12-01T10:00:00Z",
    "changelog": [{"version": "1.4.0", "notes": "n"}],
    "deltas": [{"from": "1.3.5", "url": "https://u.example/d", "size": 9, "signature2": "ZA=="}],
    "signatures": [{"algorithm": "x", "signature": "y"}], "previous": "anything"
  })");
  ASSERT_FALSE(parsed.error) << *parsed.error;
  const auto& m = parsed.value;
  EXPECT_EQ(m.version, "1.4.0");
  EXPECT_EQ(m.url, "https://u.example/a.tar.gz");
  EXPECT_EQ(m.size, 1234);
  // The fallback makes a missing signature show up as a failed comparison instead of reading an
  // empty optional.
  EXPECT_EQ(m.signature2.value_or("-"), "c2ln");
  EXPECT_EQ(m.notes, "修好了");
  EXPECT_EQ(m.date, "2026-12-01T10:00:00Z");
  ASSERT_EQ(m.changelog.size(), 1u);
  ASSERT_EQ(m.deltas.size(), 1u);
  EXPECT_EQ(m.deltas[0].from, "1.3.5");
  EXPECT_EQ(m.deltas[0].size, 9);
  EXPECT_FALSE(m.deltasError);
}

TEST(Manifest, ForgivesWhatItOnlyReads) {
  // The changelog of the wrong kind and the unreadable date become empty without an error. The
  // number in "from" empties the delta list and sets deltasError, yet the manifest as a whole
  // still parses.
  const auto parsed = parseManifest(
      R"({"version": "1.4.0", "url": "u", "changelog": "not a list", "date": "yesterday",
          "deltas": [{"from": 135}]})");
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_TRUE(parsed.value.changelog.empty());
  EXPECT_EQ(parsed.value.date, "");
  EXPECT_FALSE(parsed.value.signature2);
  EXPECT_TRUE(parsed.value.deltas.empty());
  EXPECT_TRUE(parsed.value.deltasError);  // no delta is tried; the archive still is
}

TEST(Manifest, RefusesDuplicatesBadTextWrongKindsAndLongDocuments) {
  struct Case {
    std::string document;
    const char* error;
  };
  // Duplicates are refused inside nested objects too, as the "from" row shows. A size must be a
  // whole number written as a number, so both 1.5 and "12" fail. In the last row the notes alone
  // fill 1048576 bytes, so the text around them pushes the document past the limit.
  const Case cases[] = {
      {R"({"version": "1.4.0", "version": "9.0.0", "url": "u"})",
       "the manifest holds the member \"version\" twice"},
      {R"({"version": "1.4.0", "url": "u", "deltas": [{"from": "a", "from": "b"}]})",
       "the manifest holds the member \"from\" twice"},
      {"{\"version\": \"1.4\xff\", \"url\": \"u\"}", "the manifest is not valid UTF-8"},
      {R"({"version": 140, "url": "u"})",
       "json: cannot unmarshal number into the manifest's version of type string"},
      {R"({"version": "1", "url": "u", "size": 1.5})",
       "json: cannot unmarshal number into the manifest's size of type int64"},
      {R"({"version": "1", "url": "u", "size": "12"})",
       "json: cannot unmarshal string into the manifest's size of type int64"},
      {R"(["version"])", "json: cannot unmarshal array into the manifest of type object"},
      {"{\"version\": \"1\", \"url\": \"u\", \"notes\": \"" + std::string(1048576, 'x') + "\"}",
       "the manifest is longer than 1048576 bytes"},
  };
  // Only the first 80 characters are printed, which keeps the megabyte document out of a failure
  // message.
  for (const Case& c : cases) {
    const auto parsed = parseManifest(c.document);
    EXPECT_EQ(parsed.error.value_or("(parsed)"), c.error) << c.document.substr(0, 80);
  }
  EXPECT_TRUE(
      parseManifest(R"({"version": "1", )").error->starts_with("the manifest does not parse: "));
}

TEST(Text, QuotesAsTheMessagesPrintIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"../x", R"("../x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"图纸", R"("图纸")"},
      {"bad\xff", R"("bad\xff")"},
      {"\x7f\xc2\x85", R"("\x7f\u0085")"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(vusk::update::quote(text), shown);
}

}  // namespace
