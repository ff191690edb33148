/*
 * Pins down the exact text that an update signature covers, how the public key is read, and which
 * signatures are accepted for a statement. The key parsed from base64 and a statement built from
 * the file's digest go into checkSignature together. The fixture supplies the key pairs and signs
 * files, so accepted and refused signatures come from the same helper.
 */
#include "shell/update/statement.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using vusk::update::checkSignature;
using vusk::update::parsePublicKey;
using vusk::update::statementText;

TEST(Statement, IsSevenLinesEndedByLineFeeds) {
  // The fields go in as app, kind, target, version, from and digest. An empty target is written as
  // windows-amd64, the version keeps its v, and an empty "from" still gets its line, with the
  // space after the word. Signatures cover these bytes, so changing even a space would invalidate
  // existing ones.
  EXPECT_EQ(
      statementText({"org.example.sorvel", "archive", "", "v1.4.0", "", std::string(64, 'a')}),
      "vusk-update-file-2\napp org.example.sorvel\nkind archive\ntarget windows-amd64\n"
      "version v1.4.0\nfrom \nsha256 " +
          std::string(64, 'a') + "\n");
  EXPECT_EQ(statementText({"id", "delta", "linux-amd64", "2", "1", "ff"}),
            "vusk-update-file-2\napp id\nkind delta\ntarget linux-amd64\nversion 2\nfrom 1\n"
            "sha256 ff\n");
}

TEST(Statement, TheKeyIsThirtyTwoBytesOfBase64) {
  const fixture::Keys keys;
  EXPECT_FALSE(parsePublicKey(keys.publicBase64()).error);
  EXPECT_FALSE(parsePublicKey(" \n" + keys.publicBase64() + "\t\n").error);
  // 31, 32 and 33 bytes each encode to 44 base64 characters, so the decoded length has to be
  // checked, not the text's. The 43-character row lacks the padding, and the last row keeps the
  // length but holds a character outside the alphabet.
  for (const std::string bad :
       {std::string(), std::string("abc"), keys.publicBase64().substr(0, 43),
        fixture::base64(std::string(31, 'k')), fixture::base64(std::string(33, 'k')),
        keys.publicBase64().substr(0, 42) + "!="}) {
    EXPECT_EQ(parsePublicKey(bad).error.value_or(""), "invalid update public key") << bad;
  }
}

TEST(Statement, OnlyTheStatementSignedWithTheKeyPasses) {
  const fixture::Keys keys, others;
  const auto key = parsePublicKey(keys.publicBase64()).value;
  const std::string file = "the archive's bytes";
  const std::string digest = fixture::sha256(file);
  const vusk::update::Statement statement{
      "org.example.sorvel", "archive", "windows-amd64", "1.4.0", "", digest};
  const std::string good = keys.signFile("archive", "1.4.0", "", file);
  EXPECT_FALSE(checkSignature(key, statement, good).error);

  // One message serves all refusals; it names what was expected and not which part differed.
  const std::string refused =
      "the update is not signed with the app's key as the archive of org.example.sorvel 1.4.0 "
      "for windows-amd64";
  std::string flipped = good;
  // Swapping one base64 letter for another keeps the text decodable, so this case reaches the
  // signature check itself. Choosing B when the letter is already A guarantees a change.
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      others.signFile("archive", "1.4.0", "", file),      // another key
      keys.signFile("delta", "1.4.0", "", file),          // signed as a delta
      keys.signFile("archive", "1.4.1", "", file),        // another version
      keys.signFile("archive", "1.4.0", "", file + "x"),  // another digest
      keys.signFile("archive", "1.4.0", "", file, "org.example.other"),
      flipped,
      "",
      "not base64",
  };
  for (const auto& signature : cases)
    EXPECT_EQ(checkSignature(key, statement, signature).error.value_or(""), refused) << signature;
}

}  // namespace
