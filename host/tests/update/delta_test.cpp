/*
 * Checks that a delta file turns an installed folder into a new one, and that damaged deltas,
 * patches and links are refused with the expected text. Tests build a delta entry by entry with
 * fixture::Delta, apply it through Installed::apply to a scratch copy of the app, and compare the
 * error or a snapshot of the new folder. Patch blocks are also tried alone through patched(),
 * against blocks made by fixture::patchFor. Refusals come in two groups: faults seen in the
 * contents before anything is built, and faults that show only once a file is being made.
 */
#include "shell/update/delta.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Delta;
using fixture::Record;
using nlohmann::json;

// 15 + 40000 + 4 = 40019 bytes. Up to there the new program differs only in its version digits, so
// the diff stream is nearly all zeros; the new one is 10 bytes longer, 40029 in all.
const std::string oldProgram = "program 1.3.5: " + std::string(40000, 'p') + " end";
const std::string newProgram = "program 1.4.0: " + std::string(40000, 'p') + " end, and more";
// The new program from the old one: its first 40019 bytes added onto the
// old ones, then ", and more" copied.
const std::vector<Record> programRecords = {{15, 0, 0}, {40004, 10, 0}};

// The order of the members matters: folder and fresh are initialized from scratch.path, so scratch
// must be declared first. It is then also destroyed last, after the platform that worked in it.
struct Installed {
  fixture::Scratch scratch;
  vusk::gtk::LinuxPlatform platform{{}};
  fs::path folder = scratch.path / "Vemra";
  // Not created by the constructor, so a test can take its existence as a sign that building
  // began.
  fs::path fresh = scratch.path / "app";
  Installed() {
    fixture::write(folder / "vemra", oldProgram, 0755);
    fixture::write(folder / "data/palettes", "palettes");
    fixture::write(folder / "data/old", "moved along");
  }
  // Returns the error text, or an empty string on success. The wanted version is fixed at 1.4.0;
  // the contents of the delta must name it and the running version.
  std::string apply(const std::string& delta, const std::string& running = "1.3.5") {
    fixture::write(scratch.path / "update.delta", delta);
    auto file = platform.openFile((scratch.path / "update.delta").string());
    return vusk::update::applyDelta(platform, *file.value, running, "1.4.0", folder.string(),
                                    fresh.string())
        .error.value_or("");
  }
};

// One entry of each kind in a single delta. The folder moved/ has no entry of its own and must
// still appear in the snapshot, made for the file inside it.
TEST(Delta, BuildsTheNewFolderFromTheInstalledOne) {
  Installed installed;
  Delta delta;
  delta.changed("vemra", "vemra", oldProgram, newProgram, programRecords, 0755);
  delta.folder("data");
  delta.kept("data/palettes", "data/palettes", "palettes");
  delta.kept("moved/x", "data/old", "moved along");
  delta.added("notices.txt", "new in 1.4.0", 0444);
  delta.link("current", "vemra");
  // An empty result from a file that isn't empty. The block is still not empty, since it holds a
  // record count of 0 and three packed empty streams, so the entry gets a data length.
  delta.changed("empty", "data/palettes", "palettes", "", {});
  // Made with item() because added() would fill in a mode. Without one the file comes out with no
  // permission bits.
  delta.item({{"path", "no-mode"}, {"size", 1}, {"sha256", fixture::sha256("m")}},
             fixture::deflateRaw("m"));
  ASSERT_EQ(installed.apply(delta.file()), "");
  EXPECT_EQ(fixture::snapshot(installed.fresh),
            "current link vemra\n"
            "data/ 755\n"
            "data/palettes 644 palettes\n"
            "empty 644 \n"
            "moved/ 755\n"
            "moved/x 644 moved along\n"
            "no-mode 000 m\n"  // on Windows: read-only
            "notices.txt 444 new in 1.4.0\n"
            "vemra 755 " +
                newProgram + "\n");
}

// Applies a patch block to `old`; the new file's bytes, or the error.
std::string patched(const std::string& old, const std::string& block, std::uint64_t size) {
  fixture::Scratch scratch;
  fixture::write(scratch.path / "old", old);
  fixture::write(scratch.path / "block", block);
  vusk::gtk::LinuxPlatform platform({});
  auto oldFile = platform.openFile((scratch.path / "old").string());
  auto blockFile = platform.openFile((scratch.path / "block").string());
  auto out = platform.createFile((scratch.path / "new").string());
  // The patch is the whole block file, from offset 0 to its size. In a delta file it would be a
  // range among the other blocks.
  const auto done = vusk::update::patch(*out.value, size, *oldFile.value, *blockFile.value, 0,
                                        blockFile.value->size());
  // The output has to be finished before it is read back below. This also runs after a failed
  // patch, whose half-made file is then ignored.
  out.value->finish(0644);
  return done.error ? "error: " + *done.error : fixture::read(scratch.path / "new");
}

TEST(Delta, PatchesAgreeWithAnIndependentGenerator) {
  const std::string old = "the installed file, 0123456789";
  struct Case {
    const char* what;
    std::string fresh;
    std::vector<Record> records;
  };
  // The old text has 30 bytes. In the third case the position goes to -5, so 8 added bytes lie
  // over -5 to 2: five zeros, then "the". In the fifth it goes to 20, ten added bytes take it to
  // 30, and the move of -30 brings it back to 0 for the last 7. The 70000 added bytes of the sixth
  // need three pieces of 32768, the last of 4464.
  const std::vector<Case> cases = {
      {"copy only", "brand new", {{0, 9, 0}}},
      {"same bytes", old, {{old.size(), 0, 0}}},
      {"before the start: zeros under it", "abcdefgh", {{0, 0, -5}, {8, 0, 0}}},
      {"past the end", "xyz", {{0, 0, 100}, {3, 0, 0}}},
      {"moves back and forth", "0123the installed", {{0, 0, 20}, {10, 0, -30}, {7, 0, 0}}},
      {"pieces of 32768", std::string(100000, 'q'), {{70000, 30000, -70000}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(patched(old, fixture::patchFor(old, c.fresh, c.records), c.fresh.size()), c.fresh)
        << c.what;
  // And a few hundred random tables over random files.
  std::mt19937 random(7);
  // The generator has a fixed seed, so a round that fails has the same number and the same bytes
  // on the next run.
  for (int round = 0; round < 300; ++round) {
    std::string before(random() % 200, '\0'), after(random() % 300, '\0');
    for (char& c : before) c = static_cast<char>(random());
    // About a quarter of the bytes are 'a', the rest are random over the full byte range, so that
    // differences wrap around in both directions.
    for (char& c : after) c = static_cast<char>(random() % 4 ? random() : 'a');
    std::vector<Record> records;
    for (std::size_t made = 0; made < after.size();) {
      Record r{random() % 40, random() % 10, static_cast<long long>(random() % 300) - 150};
      // Cut to what is still due, add first and then copy, so that the records come to exactly the
      // size of the new file. With 10 bytes wanted, 5 made and an add of 30, the add becomes 5 and
      // the copy 0.
      r.add = std::min<unsigned long long>(r.add, after.size() - made);
      r.copy = std::min<unsigned long long>(r.copy, after.size() - made - r.add);
      made += r.add + r.copy;
      records.push_back(r);
    }
    ASSERT_EQ(patched(before, fixture::patchFor(before, after, records), after.size()), after)
        << round;
  }
}

TEST(Delta, DamagedPatchesAreRefused) {
  const std::string old = "old bytes";
  // Packs three streams as given, with a record count of the caller's choosing. The two lengths in
  // the header are right, so what a case gets wrong lies in the count or in the streams.
  const auto raw = [](const std::string& control, const std::string& diff, const std::string& extra,
                      long long records) {
    const std::string c = fixture::deflateRaw(control), d = fixture::deflateRaw(diff);
    return fixture::leb(records) + fixture::leb(c.size()) + fixture::leb(d.size()) + c + d +
           fixture::deflateRaw(extra);
  };
  struct Case {
    const char* what;
    std::string block;
    std::uint64_t size;
  };
  // A good block to cut short. Its last stream is empty and packs to 2 bytes, so taking 3 off
  // reaches into the diff stream, whose stated length then runs past the end.
  const std::string ok = fixture::patchFor(old, "abc", {{3, 0, 0}});
  // Each block is applied for a file of 3 bytes, so at most 4 records are allowed. The records
  // that add 4, or add 1 and copy 3, ask for one byte too many; the one that adds 2 leaves one
  // missing. The large move comes after all 3 bytes are made and must be refused even though
  // nothing is read there.
  const Case cases[] = {
      {"more records than bytes + 1", raw("", "", "", 5), 3},
      {"adds more than due",
       raw(fixture::leb(4) + fixture::leb(0) + fixture::leb(0), "abcd", "", 1), 3},
      {"copies more than due",
       raw(fixture::leb(1) + fixture::leb(3) + fixture::leb(0), "a", "bcd", 1), 3},
      {"fewer bytes than the size",
       raw(fixture::leb(2) + fixture::leb(0) + fixture::leb(0), "ab", "", 1), 3},
      {"the diff stream ends early",
       raw(fixture::leb(3) + fixture::leb(0) + fixture::leb(0), "a", "", 1), 3},
      {"the control stream ends early", raw(fixture::leb(3), "abc", "", 1), 3},
      {"moved past 2^40 at the end",
       raw(fixture::leb(3) + fixture::leb(0) + fixture::zigzag((1ll << 40) + 1), "abc", "", 1), 3},
      {"streams longer than the block", ok.substr(0, ok.size() - 3), 3},
      {"not even a header", "\xff\xff", 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(patched(old, c.block, c.size), "error: damaged patch") << c.what;
}

TEST(Delta, DamagedFilesAreRefusedBeforeAnythingIsBuilt) {
  // Starts from a valid delta with one file named a, so the change is the only thing wrong. Cases
  // rely on that file: one adds it a second time, others use it as a source.
  const auto with = [](const std::function<void(Delta&)>& change) {
    Delta delta;
    delta.added("a", "a");
    change(delta);
    return delta.file();
  };
  const auto contents = [](const std::string& text) { return fixture::deltaFile(text, {}); };
  const std::string good = with([](Delta&) {});
  // LEB128 carries 7 bits a byte, so 64 bits need at most 10 bytes.
  std::string elevenBytes = "vusk delta 1\n" + std::string(10, '\x80') + "\x01";
  // Nine bytes carry 63 bits, which leaves one bit for the tenth. A 2 there would be bit 64.
  std::string tenthTooBig = "vusk delta 1\n" + std::string(9, '\x80') + "\x02";
  struct Case {
    const char* what;
    std::string file;
    std::string error;
  };
  const std::string damaged = "damaged delta update";
  // The magic line has 13 bytes, so cutting the good file to 16 leaves three bytes of the length
  // and contents. The version cases carry no entries: the versions alone decide them.
  const Case cases[] = {
      {"too short", "vusk delta", "not a delta update"},
      {"another magic", fixture::deltaFile(Delta().contents(), {}, "vusk delta 2\n"),
       "not a delta update"},
      {"an archive", fixture::gzip(fixture::tar({{.name = "a"}})), "not a delta update"},
      {"LEB128 of 11 bytes", elevenBytes, damaged},
      {"a tenth byte above 1", tenthTooBig, damaged},
      {"contents past the end", good.substr(0, 16), damaged},
      {"contents not JSON", contents("{\"from\":"), damaged},
      {"contents not an object", contents("[]"), damaged},
      {"a member of the wrong kind",
       contents(R"({"from":"1.3.5","version":"1.4.0","entries":[{"path":7}]})"), damaged},
      {"another from", contents(R"({"from":"1.3.4","version":"1.4.0"})"),
       "the delta updates 1.3.4 to 1.4.0, not 1.3.5 to 1.4.0"},
      {"another version", contents(R"({"from":"1.3.5","version":"1.5.0"})"),
       "the delta updates 1.3.5 to 1.5.0, not 1.3.5 to 1.4.0"},
      {"one spare byte", good + "x", damaged},
      {"a block cut short", good.substr(0, good.size() - 1), damaged},
      {"a path twice", with([](Delta& d) { d.added("a", "again"); }), damaged},
      {"a path up", with([](Delta& d) { d.added("../a", "x"); }), damaged},
      {"an absolute path", with([](Delta& d) { d.added("/a", "x"); }), damaged},
      {"an empty part", with([](Delta& d) { d.added("b//c", "x"); }), damaged},
      {"a dot part", with([](Delta& d) { d.added("./b", "x"); }), damaged},
      {"the folder itself", with([](Delta& d) { d.folder("."); }), damaged},
      {"folder and link", with([](Delta& d) {
         d.item({{"path", "b"}, {"dir", true}, {"link", "a"}});
       }),
       damaged},
      {"a folder with data", with([](Delta& d) {
         d.item({{"path", "b"}, {"dir", true}}, "xx");
       }),
       damaged},
      {"a folder with a size", with([](Delta& d) {
         d.item({{"path", "b"}, {"dir", true}, {"size", 1}});
       }),
       damaged},
      {"a link from a file", with([](Delta& d) {
         d.item({{"path", "b"}, {"link", "a"}, {"from", "a"}});
       }),
       damaged},
      {"a file of nothing", with([](Delta& d) {
         // No dir, link, from or data, so nothing says where the bytes come from, even for a size
         // of 0.
         d.item({{"path", "b"}, {"size", 0}});
       }),
       damaged},
      {"a from leaving", with([](Delta& d) { d.kept("b", "../etc/passwd", "x"); }), damaged},
      {"a negative size", with([](Delta& d) {
         d.item({{"path", "b"}, {"size", -1}, {"from", "a"}});
       }),
       damaged},
      {"data past the end", with([](Delta& d) {
         // Claims 1 MiB of data while its block is empty. item() sets data only for a block that
         // has bytes, so the value given here stays.
         d.item({{"path", "b"}, {"from", "a"}, {"data", 1 << 20}});
       }),
       damaged},
      {"a link out", with([](Delta& d) { d.link("sub/l", "../../x"); }),
       "delta update link \"sub/l\" points outside the app"},
      {"an absolute link", with([](Delta& d) { d.link("l", "/etc"); }),
       "delta update link \"l\" points outside the app"},
      {"a link out through another", with([](Delta& d) {
         // As plain text l/.. is the app folder itself. But l already leads to that folder, so the
         // .. after it goes outside.
         d.link("l", ".");
         d.link("x", "l/..");
       }),
       "delta update link \"x\" points outside the app"},
      {"a link out through one listed after it", with([](Delta& d) {
         // sub/l leads to the app folder, and two steps up from there leave it. The entry for
         // sub/l comes second, so links can't be judged with only the earlier entries known.
         d.link("x", "sub/l/../..");
         d.link("sub/l", "..");
       }),
       "delta update link \"x\" points outside the app"},
      {"past 8 GiB in all", with([](Delta& d) {
         d.kept("b", "vemra", "x");
         // Exactly the limit by itself; the 1 byte of file a puts the total over it.
         d.entries.back()["size"] = 8589934592;
       }),
       "delta update unpacks to more than 8589934592 bytes"},
  };
  for (const Case& c : cases) {
    Installed installed;
    EXPECT_EQ(installed.apply(c.file), c.error) << c.what;
    EXPECT_FALSE(fs::exists(installed.fresh)) << c.what;  // checked before anything is built
  }
  // Contents that unpack past 16 MiB.
  Installed installed;
  // The notes alone are 16 MiB, so the rest of the JSON takes the contents past the limit, though
  // they pack to very little.
  const std::string big =
      "{\"from\":\"1.3.5\",\"version\":\"1.4.0\",\"notes\":\"" + std::string(16777216, 'n') + "\"}";
  EXPECT_EQ(installed.apply(contents(big)), damaged);
}

TEST(Delta, EveryFileMustComeOutAsItsSizeAndDigestSay) {
  struct Case {
    const char* what;
    std::function<void(Delta&)> add;
    std::string error;
  };
  const Case cases[] = {
      {"a kept file with another digest",
       [](Delta& d) {
         d.kept("data/palettes", "data/palettes", "palettes");
         // Changed after kept() has filled the entry in, so the size still fits and only the
         // digest is wrong.
         d.entries.back()["sha256"] = fixture::sha256("other palettes");
       },
       "the delta update made data/palettes wrong"},
      {"a kept file of another size",
       [](Delta& d) { d.kept("data/palettes", "data/palettes", "palettes and more"); },
       "the delta update made data/palettes wrong"},
      {"a kept file longer than its size",
       [](Delta& d) { d.kept("data/palettes", "data/palettes", "pal"); },
       "the delta update made data/palettes wrong"},
      {"a new file of another size",
       [](Delta& d) {
         d.added("n", "new");
         d.entries.back()["size"] = 2;
       },
       "the delta update made n wrong"},
      {"a damaged new file",
       [](Delta& d) {
         d.added("n", "new");
         // The first three bits set mean a block type that deflate doesn't have, so unpacking
         // fails at once. The data length must be set to match, or the file would be refused as
         // damaged before this block is reached.
         d.blocks.back() = "\xff\xff\xff";
         d.entries.back()["data"] = 3;
       },
       "the delta update made n wrong"},
      {"a damaged patch",
       [](Delta& d) {
         d.changed("vemra", "vemra", oldProgram, newProgram, programRecords);
         // The first byte is the record count, 2 before this. A file of 3 bytes allows 4 records,
         // while 9 would be few enough for the real 40029 bytes, hence the smaller size below.
         d.blocks.back()[0] = 9;  // more records than the file has bytes to spare
         d.entries.back()["size"] = 3;
       },
       "the delta update made vemra wrong"},
      {"a from that is missing", [](Delta& d) { d.kept("x", "no/such", "x"); },
       "open " /* the system's text follows */},
  };
  for (const Case& c : cases) {
    Installed installed;
    Delta delta;
    c.add(delta);
    const std::string error = installed.apply(delta.file());
    EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
  }
}

TEST(Delta, InstalledFilesAreReadWithoutFollowingLinks) {
  for (const std::string from : {"linked", "data/up", "data"}) {
    Installed installed;
    fixture::write(installed.scratch.path / "secret", "outside the app");
    fs::create_symlink(installed.scratch.path / "secret", installed.folder / "linked");
    fs::create_symlink("../../secret", installed.folder / "data/up");
    Delta delta;
    // Size and digest are those of the file outside, so if a link were followed the copy would
    // pass both checks. Only the look at what the path is can refuse it.
    delta.kept("copy", from, "outside the app");
    EXPECT_EQ(installed.apply(delta.file()), from + " is not a file") << from;
  }
}

}  // namespace
