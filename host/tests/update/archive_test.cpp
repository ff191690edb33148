/*
 * Builds small tar archives in memory, unpacks them into scratch folders and compares the exact
 * error text, and often the resulting tree, with what is expected. Apart from the size limit,
 * which calls checkEntry directly so that no huge archive is needed, the tests go through one
 * helper that writes the archive to disk, opens it and the target through the platform layer and
 * runs the unpacker. An empty error string stands for success throughout. The error texts are
 * compared word for word, so rewording a message in the unpacker means changing it here too.
 */
#include "shell/update/archive.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using fixture::TarItem;

// Unpacks a tar.gz made of these items into a fresh folder; gives the error.
std::string unpacked(const std::string& archive, const std::filesystem::path& into) {
  // Holds only the archive. The target belongs to the caller, which can still inspect it after
  // this returns and never finds a.tar.gz in it.
  fixture::Scratch scratch;
  fixture::write(scratch.path / "a.tar.gz", archive);
  vusk::gtk::LinuxPlatform platform({});
  auto input = platform.openFile((scratch.path / "a.tar.gz").string());
  auto tree = platform.openTree(into.string(), true);
  // A target that cannot be opened is reported the same way as a failed unpack, so a case
  // expecting "" fails on either.
  if (tree.error) return *tree.error;
  return vusk::update::unpack(*input.value, *tree.value).error.value_or("");
}

TEST(Archive, UnpacksFilesFoldersAndLinksWithTheirBits) {
  fixture::Scratch scratch;
  const auto app = scratch.path / "app";
  // Longer than the 100 bytes a tar header has for a name, so it has to travel in the 'L' entry,
  // whose data names the entry after it.
  const std::string longName = std::string(120, 'n');
  // The 'L' and 'x' entries make no files themselves: they rename the next entry, so "cut" lands
  // under long/ and "short" becomes pax/名字.txt. "./x/../dot" is cleaned to "dot" without a folder
  // x being made, and mode 04755 comes out as 755.
  const std::string archive = fixture::gzip(fixture::tar({
      {.name = "bin/", .type = '5', .mode = 0755},
      {.name = "bin/vemra", .mode = 04755, .data = "#!program"},  // never set-user-ID
      {.name = "readonly.txt", .mode = 0444, .data = "keep"},
      {.name = "old-style", .type = '\0', .mode = 0600, .data = "v7"},
      {.name = "deep/er/file", .data = std::string(70000, 'z')},
      {.name = "bin/current", .type = '2', .link = "vemra"},
      {.name = "up", .type = '2', .link = "deep/er/../er"},
      {.name = "./x/../dot", .data = "cleaned"},
      {.name = "ignored.txt", .data = "ustar prefix", .prefix = "long/prefix"},
      {.name = "././@LongLink", .type = 'L', .data = "long/" + longName + std::string(1, '\0')},
      {.name = "cut", .data = "GNU long name"},
      {.name = "pax", .type = 'x', .data = fixture::paxRecord("path", "pax/名字.txt")},
      {.name = "short", .data = "pax path"},
  }));
  ASSERT_EQ(unpacked(archive, app), "");
  // Folders such as deep/ and long/prefix/ have no entry of their own; they are made for the files
  // below them, with mode 755. Link targets stay as written: "up" keeps deep/er/../er although
  // file names are cleaned.
  EXPECT_EQ(fixture::snapshot(app),
            "bin/ 755\n"
            "bin/current link vemra\n"
            "bin/vemra 755 #!program\n"
            "deep/ 755\n"
            "deep/er/ 755\n"
            "deep/er/file 644 " +
                std::string(70000, 'z') +
                "\n"
                "dot 644 cleaned\n"
                "long/ 755\n"
                "long/" +
                longName +
                " 644 GNU long name\n"
                "long/prefix/ 755\n"
                "long/prefix/ignored.txt 644 ustar prefix\n"
                "old-style 600 v7\n"
                "pax/ 755\n"
                "pax/名字.txt 644 pax path\n"
                "readonly.txt 444 keep\n"
                "up link deep/er/../er\n");
}

TEST(Archive, RefusesEntriesThatLeaveTheFolderOrAreNotFilesFoldersOrLinks) {
  struct Case {
    const char* what;
    std::vector<TarItem> items;
    const char* error;
  };
  // A link target counts from the link's own folder: "../../x" in a/l becomes a/../../x, one level
  // above the app. In the pax cases the error quotes the path from the record, not "fine", so the
  // check must run on the final name. The NUL case passes a length of 3 because a plain literal
  // would end at "a".
  const Case cases[] = {
      {"parent", {{.name = "../x", .data = "x"}}, "invalid path in update archive: \"../x\""},
      {"parent after cleaning",
       {{.name = "a/../../x"}},
       "invalid path in update archive: \"a/../../x\""},
      {"absolute", {{.name = "/etc/x"}}, "invalid path in update archive: \"/etc/x\""},
      {"the folder itself",
       {{.name = "./", .type = '5'}},
       "invalid path in update archive: \"./\""},
      {"absolute link",
       {{.name = "l", .type = '2', .link = "/etc/passwd"}},
       "update archive link \"l\" points outside the app"},
      {"link out",
       {{.name = "a/l", .type = '2', .link = "../../x"}},
       "update archive link \"a/l\" points outside the app"},
      {"hard link",
       {{.name = "h", .type = '1', .link = "a"}},
       "unsupported entry in update archive: \"h\""},
      {"device", {{.name = "dev", .type = '3'}}, "unsupported entry in update archive: \"dev\""},
      {"fifo", {{.name = "p", .type = '6'}}, "unsupported entry in update archive: \"p\""},
      {"oversized long name",
       {{.name = "L", .type = 'L', .data = std::string(1048577, 'a')}},
       "update archive header of 1048577 bytes is too large"},
      {"pax path out",
       {{.name = "x", .type = 'x', .data = fixture::paxRecord("path", "../up")},
        {.name = "fine", .data = "x"}},
       "invalid path in update archive: \"../up\""},
      {"NUL in a pax path",
       {{.name = "x", .type = 'x', .data = fixture::paxRecord("path", std::string("a\0b", 3))},
        {.name = "fine"}},
       "invalid path in update archive: \"a\\x00b\""},
  };
  for (const Case& c : cases) {
    fixture::Scratch scratch;
    EXPECT_EQ(unpacked(fixture::gzip(fixture::tar(c.items)), scratch.path / "app"), c.error)
        << c.what;
    // The refused entry must leave nothing behind, not even a parent folder such as a/ for "a/l".
    EXPECT_EQ(fixture::snapshot(scratch.path / "app"), "") << c.what;  // checked before written
  }
  // The path alone is 1048576 bytes and the record adds its length, key and newline, so the
  // expected number is taken from the whole record.
  const std::string pax = fixture::paxRecord("path", std::string(1048576, 'p'));
  fixture::Scratch scratch;
  EXPECT_EQ(unpacked(fixture::gzip(fixture::tar({{.name = "x", .type = 'x', .data = pax}})),
                     scratch.path / "app"),
            "update archive header of " + std::to_string(pax.size()) + " bytes is too large");
}

TEST(Archive, ALinkMayNotLeadOutThroughOtherLinks) {
  struct Case {
    const char* what;
    std::vector<TarItem> items;
    const char* error;
  };
  // Cleaning the text is not enough here. "l/.." looks like the app folder itself, but l is ".",
  // so it leads to the parent. "b/../secret" goes b, a/up, app folder, then out. The second case
  // lists x before l, so the verdict must also hold for links that arrive later. In the last case
  // Current/../A goes through Versions/A back to Versions and ends at Versions/A, inside.
  const Case cases[] = {
      {"through a link to the folder",
       {{.name = "l", .type = '2', .link = "."}, {.name = "x", .type = '2', .link = "l/.."}},
       "update archive link \"x\" points outside the app"},
      {"through a link made after it",
       {{.name = "x", .type = '2', .link = "l/.."}, {.name = "l", .type = '2', .link = "."}},
       "update archive link \"x\" points outside the app"},
      {"through two links",
       {{.name = "a/", .type = '5'},
        {.name = "a/up", .type = '2', .link = ".."},
        {.name = "b", .type = '2', .link = "a/up"},
        {.name = "x", .type = '2', .link = "b/../secret"}},
       "update archive link \"x\" points outside the app"},
      {"through links in a loop",
       {{.name = "a", .type = '2', .link = "b/x"}, {.name = "b", .type = '2', .link = "a"}},
       "update archive link \"a\" points outside the app"},
      {"a link to a link, and through links that stay inside",
       {{.name = "Versions/A/Foo", .data = "foo"},
        {.name = "Versions/Current", .type = '2', .link = "A"},
        {.name = "Foo", .type = '2', .link = "Versions/Current/Foo"},
        {.name = "Again", .type = '2', .link = "Foo"},
        {.name = "Versions/B", .type = '2', .link = "Current/../A"}},
       ""},
  };
  for (const Case& c : cases) {
    fixture::Scratch scratch;
    EXPECT_EQ(unpacked(fixture::gzip(fixture::tar(c.items)), scratch.path / "app"), c.error)
        << c.what;
  }
}

TEST(Archive, LinksAreNeverFollowedWhileUnpacking) {
  fixture::Scratch scratch;
  std::filesystem::create_directories(scratch.path / "outside");
  // A link that stays inside by its target, then entries that would reach
  // through it: the link is made, the entries through it fail.
  const std::string error =
      unpacked(fixture::gzip(fixture::tar({{.name = "in", .type = '5'},
                                           {.name = "a", .type = '2', .link = "in"},
                                           {.name = "a/file", .data = "through the link"}})),
               scratch.path / "app");
  EXPECT_NE(error, "");
  // This is where the data would land if the link "a" had been followed.
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "app/in/file"));
  // A name given twice does not replace what the first made.
  EXPECT_NE(
      unpacked(
          fixture::gzip(fixture::tar({{.name = "f", .data = "one"}, {.name = "f", .data = "two"}})),
          scratch.path / "app2"),
      "");
  EXPECT_EQ(fixture::read(scratch.path / "app2/f"), "one");
}

TEST(Archive, CountsTheFilesSizesAgainstTheLimit) {
  std::uint64_t total = 0;
  // Exactly the limit is still accepted; total carries over to the next call, where a single byte
  // more fails.
  vusk::update::TarEntry big{.name = "big", .type = '0', .size = vusk::update::unpackLimit};
  EXPECT_FALSE(vusk::update::checkEntry(big, total).error);
  vusk::update::TarEntry one{.name = "one", .type = '0', .size = 1};
  EXPECT_EQ(vusk::update::checkEntry(one, total).error.value_or(""),
            "update archive unpacks to more than 8589934592 bytes");
  // Folders and links carry no data, whatever their size field says.
  vusk::update::TarEntry folder{.name = "d", .type = '5', .size = 5};
  EXPECT_FALSE(vusk::update::checkEntry(folder, total).error);
}

TEST(Archive, DamagedArchivesAreRefused) {
  const std::string good = fixture::tar({{.name = "f", .data = "data"}});
  std::string badSum = good;
  // Changes the name from "f" to "g" but leaves the stored checksum, which covers the whole
  // header, as it was.
  badSum[0] = 'g';
  const std::string gz = fixture::gzip(good);
  struct Case {
    const char* what;
    std::string archive;
    const char* error;
  };
  // The gzip trailer is 8 bytes, so cutting 12 also removes the end of the compressed data. 600
  // bytes are the 512-byte header and 88 bytes of the data block: the four bytes of "data" are
  // there, but their padding is cut short. A tar ends with two zero blocks, so a header after just
  // one is refused.
  const Case cases[] = {
      {"not gzip", good, "the update archive is not gzip data: incorrect header check"},
      {"cut gzip", gz.substr(0, gz.size() - 12), "unexpected end of the update archive"},
      {"bad checksum", fixture::gzip(badSum), "invalid tar header in the update archive"},
      {"cut data", fixture::gzip(good.substr(0, 600)), "unexpected end of the update archive"},
      {"a header after one end block",
       fixture::gzip(good.substr(0, 1024) + std::string(512, '\0') +
                     fixture::tarHeader({.name = "late"})),
       "invalid tar header in the update archive"},
  };
  for (const Case& c : cases) {
    fixture::Scratch scratch;
    EXPECT_EQ(unpacked(c.archive, scratch.path / "app"), c.error) << c.what;
  }
  // The split at 1024 falls after the file's header and data block, leaving the end blocks to the
  // second member; a reader that stopped after the first would never reach them.
  fixture::Scratch scratch;  // two members back to back make one stream
  EXPECT_EQ(unpacked(fixture::gzip(good.substr(0, 1024)) + fixture::gzip(good.substr(1024)),
                     scratch.path / "app"),
            "");
}

}  // namespace
