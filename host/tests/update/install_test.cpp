/*
 * Runs an updater against real files in a scratch folder, with a fake platform that serves
 * downloads, counts steps and can fail or die at a chosen one. An installed 1.3.5 is offered a
 * signed 1.4.0, installed from an archive or a delta, and then started by a helper that plays the
 * shell's part. What has to hold is compared as text snapshots of whole folders, so a stray file,
 * a changed mode or a lost entry shows up. Interrupted runs happen in forked children, and the
 * parent then works only with what they left on disk. Later tests cover the first start after an
 * update, its roll-back, and the clearing of leftovers.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::TarItem;
using vusk::update::FirstStart;

// Both addresses serve only as keys into the fake platform's routes. An address without a route
// fails like an unknown host, which the unreachable cases rely on.
const std::string archiveUrl = "https://updates.example.org/vemra-1.4.0.tar.gz";
const std::string feedUrl = "https://updates.example.org/updates/update-windows-amd64.json";

// An installed 1.3.5 (its program, a data folder and a file that 1.4.0 no
// longer has) beside a registry entry, with a fake platform under it.
struct Installed {
  // Declared first because the initializers of folder and platform read scratch.path, and members
  // are built in the order they are declared.
  fixture::Scratch scratch;
  fixture::Keys keys;
  fs::path folder = scratch.path / "Vemra";
  fixture::FakePlatform platform{scratch.path / "registry"};
  // Reaches the settings through runAs, so a test that changes the key calls runAs again.
  std::string key = keys.publicBase64();
  std::string version = "1.3.5";
  vusk::update::Context context;

  Installed() {
    fixture::write(folder / "vemra", "program 1.3.5", 0755);
    fixture::write(folder / "data/palettes", "palettes 1.3.5");
    fixture::write(folder / "gone.txt", "only in 1.3.5");
    // The list names top-level entries only: data stands for the whole folder, and data/palettes
    // is not listed.
    fixture::write(folder / ".vusk-files", "data\ngone.txt\nvemra\n");
    fs::create_directories(scratch.path / "user");
    // The location is written with a quote and a space at each end, as in ' "/tmp/x/Vemra" '. The
    // entry still has to be recognised as this folder's, so the comparison must look past both.
    fixture::write(
        platform.uninstallKey("org.example.sorvel") + "/values.json",
        R"({"DisplayName": "Vemra", "DisplayVersion": "1.3.5", "InstallLocation": " \")" +
            folder.string() + R"(\" "})");
    context.production = true;
    context.installFolder = folder.string();
    context.executable = (folder / "vemra").string();
    // These arguments and the start folder come back in the platform's record of a restart, where
    // the roll-back test compares them word for word.
    context.arguments = {"vemra", "--from-test"};
    context.startFolder = "/";
    context.userData = (scratch.path / "user").string();
    // The context points into this same object, so an Installed has to stay where it was built. A
    // copy or a moved one would still point at the first object's platform; the helpers therefore
    // take it by reference.
    context.platform = &platform;
    runAs("1.3.5");
  }
  // The same install as another version of the program sees it.
  void runAs(std::string running) {
    // Changes only what the settings say about the running version. The files stay as they are, so
    // a test can let a program claim a version that differs from the one installed.
    version = std::move(running);
    context.settings = {"Vemra", version, "org.example.sorvel", "1", feedUrl, key, "windows-amd64"};
  }

  static std::string newVersion() {
    // Compared with 1.3.5 this drops gone.txt, adds a read-only notices.txt and changes the other
    // two files, so one archive covers an entry removed, one added and some replaced.
    return fixture::gzip(fixture::tar({{.name = "vemra", .mode = 0755, .data = "program 1.4.0"},
                                       {.name = "data/", .type = '5', .mode = 0755},
                                       {.name = "data/palettes", .data = "palettes 1.4.0"},
                                       {.name = "notices.txt", .mode = 0444, .data = "1.4.0"}}));
  }

  // Builds an offer that is right in every part: size and signature come from the very bytes put
  // on the route. Tests then spoil one part of it. A second call replaces what archiveUrl serves,
  // so the offer from an earlier call with other bytes no longer fits the download.
  vusk::update::Offer offer(const std::string& archive = newVersion(),
                            const std::string& kind = "archive",
                            const std::string& version = "1.4.0") {
    vusk::update::Offer offer{version, {}};
    offer.manifest.version = version;
    offer.manifest.url = archiveUrl;
    offer.manifest.size = static_cast<std::int64_t>(archive.size());
    offer.manifest.signature2 = keys.signFile(kind, version, "", archive);
    platform.routes[archiveUrl] = {{200, archive}};
    return offer;
  }

  vusk::Status install(const vusk::update::Offer& offer, vusk::update::Deadline deadline = {}) {
    return vusk::update::install(context, offer, deadline);
  }

  // A missing entry reads as an empty one, so the caller's comparison fails instead of the access
  // to the value.
  std::string displayVersion() {
    return platform.uninstallEntry("org.example.sorvel")
        .value_or(vusk::update::UninstallEntry{})
        .displayVersion;
  }

  // Does the work in a child process that ends at once after the platform's
  // n-th step; false when the work was over before that step.
  bool diesAfter(int step, const std::function<void()>& work) {
    // The child works on a copy of the memory but on the same files. Its counters, records and
    // settings are lost when it ends, and the parent sees only what reached the disk.
    const pid_t child = fork();
    if (child == 0) {
      // Set in the child alone, so the parent can go on using the same platform for the next start
      // without dying. The number counts from the platform's creation, not from this call.
      platform.dieAfter = step;
      work();
      // Reached only if the work ended before step n. Returning would let the child run the rest
      // of the test as a second copy, and _exit also skips the exit handlers and buffers inherited
      // from the parent.
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Status 0 can only come from the platform's own ending, as the line above ends with 1. A
    // child killed by a signal counts as false too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// A start as the shell makes it: of the program in its place, so there has
// to be one; first an unfinished swap is finished or undone; then the
// program that the folder holds runs, its first start after an update is
// judged (a restart or a roll-back starts the folder's program again), and
// leftovers go. The version that runs, and its first start.
struct Started {
  // Holds a sentence instead of a version when no start succeeded, so a failed comparison prints
  // the reason.
  std::string version;
  // Kept alive with the result because the start is being proven as long as this object lives.
  // Dropping it early looks to the next start like a program that crashed.
  FirstStart first;
};

Started start(Installed& installed) {
  // The fake platform only records a restart, so the loop plays the restarted program itself.
  // Finishing a swap and rolling back may each cost one pass; the limit turns an endless chain of
  // restarts into a failed test.
  for (int starts = 0; starts < 4; ++starts) {
    // Checked before resumeSwap, because the repair is done by the program itself: without a
    // program in its place nobody could run it.
    if (!fixture::read(installed.folder / "vemra").starts_with("program "))
      return {"no program to start", {}};
    const auto resumed = vusk::update::resumeSwap(installed.context);
    // Read again, as resumeSwap may have put another version's program in place.
    const std::string program = fixture::read(installed.folder / "vemra");
    if (!program.starts_with("program ")) return {"no program: " + program, {}};
    // The text after "program " is the version, so "program 1.4.0" cut at 8 gives "1.4.0".
    installed.runAs(program.substr(8));
    if (resumed == vusk::update::Resumed::restarted) continue;
    FirstStart first = FirstStart::judge(installed.context);
    if (first.outcome() == FirstStart::Outcome::rolledBack) continue;
    vusk::update::removeLeftovers(installed.context);
    // While a version is still proving itself, the previous one is what a roll-back would restore,
    // so it has to stay.
    if (first.outcome() != FirstStart::Outcome::proving)
      vusk::update::removeProvenPrevious(installed.context);
    // Moved out so that the proving start stays open in the caller's hands after this function
    // returns.
    return {installed.version, std::move(first)};
  }
  return {"started again and again", {}};
}

TEST(Install, PutsTheNewVersionInPlaceAndKeepsThePreviousBesideIt) {
  Installed installed;
  const std::string before = fixture::snapshot(installed.folder);
  const auto done = installed.install(installed.offer());
  ASSERT_FALSE(done.error) << *done.error;
  // Each snapshot line gives path, mode and contents, with a slash after folders. The previous
  // version is complete, its own file list included, and the update mark has no "started" line
  // yet, since only the first start adds it. The read-only mode of notices.txt survives the swap.
  EXPECT_EQ(fixture::snapshot(installed.folder),
            ".vusk-files 644 data\nnotices.txt\nvemra\n\n"
            ".vusk-previous/ 755\n"
            ".vusk-previous/.vusk-files 644 data\ngone.txt\nvemra\n\n"
            ".vusk-previous/data/ 755\n"
            ".vusk-previous/data/palettes 644 palettes 1.3.5\n"
            ".vusk-previous/gone.txt 644 only in 1.3.5\n"
            ".vusk-previous/update 644 1.4.0\nfrom 1.3.5\n\n"
            ".vusk-previous/vemra 755 program 1.3.5\n"
            "data/ 755\n"
            "data/palettes 644 palettes 1.4.0\n"
            "notices.txt 444 1.4.0\n"
            "vemra 755 program 1.4.0\n");
  // No work folder is left beside the install folder.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(installed.scratch.path))
    beside.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Vemra", "registry", "user"}));
  EXPECT_EQ(installed.displayVersion(), "1.4.0");
  EXPECT_NE(before, fixture::snapshot(installed.folder));
}

// A clean installation is run first to count its renames; then one fresh installation is made for
// each number, with exactly that rename failing.
TEST(Install, ARenameFailingAtAnyStepLeavesTheFolderAsItWas) {
  int renames = 0;
  {
    Installed installed;
    ASSERT_FALSE(installed.install(installed.offer()).error);
    renames = installed.platform.renames;
  }
  // Guards the loop below, which would pass without testing much if the counter stayed near zero.
  ASSERT_GT(renames, 8);
  for (int failing = 1; failing <= renames; ++failing) {
    Installed installed;
    // Taken of the whole scratch folder, so a changed registry entry or a work folder left beside
    // the installation counts as a difference too.
    const std::string before = fixture::snapshot(installed.scratch.path);
    installed.platform.failRename = failing;
    const auto done = installed.install(installed.offer());
    if (done.error) {
      const std::string prefix = "vusk: installing the update: ";
      EXPECT_TRUE(done.error->starts_with(prefix + "rename ") ||
                  done.error->starts_with(prefix + "exchange "))
          << *done.error;
      EXPECT_EQ(fixture::snapshot(installed.scratch.path), before) << "rename " << failing;
    } else {
      // Only a move into .vusk-previous may fail without failing the update:
      // that entry is deleted instead.
      EXPECT_EQ(fixture::read(installed.folder / "vemra"), "program 1.4.0") << failing;
      // An entry on its way out is called ".<name>.old-<process id>", for example
      // ".gone.txt.old-4242". gone.txt is the one that 1.4.0 lacks, so nothing takes its place,
      // and its old copy must not stay behind under this name.
      EXPECT_FALSE(fs::exists(installed.folder / (".gone.txt.old-" + std::to_string(getpid()))));
    }
  }
}

TEST(Install, AKillAtAnyStepLeavesOneWholeVersionThatTheNextStartRuns) {
  int steps = 0;
  std::string updated;  // a finished installation once its first start has begun
  {
    Installed installed;
    ASSERT_FALSE(installed.install(installed.offer()).error);
    // Read before the start below, so that the count covers the installation alone.
    steps = installed.platform.steps;
    const Started started = start(installed);
    ASSERT_EQ(started.version, "1.4.0");
    ASSERT_EQ(started.first.outcome(), FirstStart::Outcome::proving);
    // Taken after the first start was judged, while it is still open, so it contains the "started"
    // mark and the lock file. The loop compares at that same point.
    updated = fixture::snapshot(installed.folder);
  }
  ASSERT_GT(steps, 20);
  for (int step = 1; step <= steps; ++step) {
    Installed installed;
    // Covers the user folder as well. An installation that is undone after a kill therefore must
    // not be recorded as rolled back, or 1.4.0 would be refused for good.
    const std::string before = fixture::snapshot(installed.scratch.path);
    // Made before the fork, so that signing and routing are done and the child's steps belong to
    // the installation.
    const auto offer = installed.offer();
    // Has to be true for each number up to the count, which also shows that an installation takes
    // the same number of steps every time.
    ASSERT_TRUE(installed.diesAfter(step, [&] { installed.install(offer); })) << step;
    Started started = start(installed);
    // Either version is right after a kill, depending on how far the swap had come. A mixture is
    // not: each branch compares with the full snapshot of its version.
    if (started.version == "1.3.5") {
      // The work folder and everything moved aside are gone too.
      EXPECT_EQ(fixture::snapshot(installed.scratch.path), before) << "killed after step " << step;
      continue;
    }
    ASSERT_EQ(started.version, "1.4.0") << "killed after step " << step;
    EXPECT_EQ(fixture::snapshot(installed.folder), updated) << "killed after step " << step;
    EXPECT_EQ(installed.displayVersion(), "1.4.0") << "killed after step " << step;
    // Reached this way, the new version still has to prove itself: this start
    // ends before its window, and the next one rolls back.
    started.first = FirstStart{};
    EXPECT_EQ(start(installed).version, "1.3.5") << "killed after step " << step;
    EXPECT_EQ(fixture::read(installed.scratch.path / "user/vusk-rolled-back"), "1.4.0\n");
  }
}

// Uses a real SIGKILL at one chosen point and real scripts as programs, so that the restored one
// can be run at the end.
TEST(Install, AProcessKilledInTheMiddleOfTheSwapLeavesAProgramThatStarts) {
  Installed installed;
  const auto program = [](const std::string& version) {
    return "#!/bin/sh\necho " + version + "\n";
  };
  // Replaces the plain text written by the constructor, before the snapshot is taken.
  fixture::write(installed.folder / "vemra", program("1.3.5"), 0755);
  const std::string before = fixture::snapshot(installed.scratch.path);
  const auto offer = installed.offer(fixture::gzip(fixture::tar(
      {{.name = "vemra", .mode = 0755, .data = program("1.4.0")}, {.name = "notices.txt"}})));
  // The child sends one byte through this pipe when it has reached the wanted point, so the kill
  // does not depend on timing.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Right after the new program has taken the old one's place, before the
    // old one is moved aside.
    installed.platform.renamed = [&](const std::string& from) {
      if (from != installed.context.executable) return;
      // Sleeps right after reporting, so the swap stays exactly half done until the signal
      // arrives.
      if (write(ready[1], "x", 1) == 1) pause();
    };
    installed.install(offer);
    _exit(1);
  }
  char signal = 0;
  // Blocks until the child has the new program in place.
  ASSERT_EQ(read(ready[0], &signal, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // An exit would mean that the child ran past the pause and the folder is no longer in the middle
  // of a swap.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Confirms the half-done state itself: the new program is in place, so the check for the old one
  // further down proves that something was undone.
  ASSERT_EQ(fixture::read(installed.folder / "vemra"), program("1.4.0"));

  // The next start, of the program in its place, puts the old one back and
  // starts it again.
  EXPECT_EQ(vusk::update::resumeSwap(installed.context), vusk::update::Resumed::restarted);
  ASSERT_EQ(installed.platform.started.size(), 1u);
  // With the swap undone there is no update left to judge, so the old version starts as on any
  // other day.
  EXPECT_EQ(FirstStart::judge(installed.context).outcome(), FirstStart::Outcome::nothing);
  vusk::update::removeLeftovers(installed.context);
  EXPECT_EQ(fixture::snapshot(installed.scratch.path), before);
  // Running the file shows that the executable bit came back along with the contents.
  FILE* ran = popen(installed.context.executable.c_str(), "r");
  ASSERT_TRUE(ran);
  char said[16] = {};
  const std::size_t got = fread(said, 1, sizeof said - 1, ran);
  pclose(ran);
  EXPECT_EQ(std::string(said, got), "1.3.5\n");
}

TEST(Install, AnExecutableInUseIsMovedOnceItIsFree) {
  Installed installed;
  // The counter drops only for the executable, since the comparison with its path comes first. Six
  // requests are refused and the seventh goes through.
  int refusals = 6;  // 100 + 200 + ... + 600 ms: locked for about 2 s
  installed.platform.busy = [&](const std::string& from) {
    return from == installed.context.executable && refusals-- > 0;
  };
  ASSERT_FALSE(installed.install(installed.offer()).error);
  EXPECT_EQ(fixture::read(installed.folder / "vemra"), "program 1.4.0");
  using ms = std::chrono::milliseconds;
  // Each wait is 100 ms longer than the one before, 2100 ms in sum, and none follows the move that
  // works.
  EXPECT_EQ(installed.platform.waits,
            (std::vector<ms>{ms(100), ms(200), ms(300), ms(400), ms(500), ms(600)}));
}

TEST(Install, FailsWithTheUpdatersTextsAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(Installed&, vusk::update::Offer&)> change;
    std::string error;
  };
  const std::string prefix = "vusk: installing the update: ";
  // Has to be the same bytes that offer() uses by default, because the sizes in the expected texts
  // and the wrong signatures below are derived from it.
  const std::string archive = Installed::newVersion();
  // Each change spoils one thing in an offer that would otherwise install, so the text shows which
  // check stopped it. The size limit is 1 GiB, 1073741824 bytes, and the case goes one byte past
  // it.
  const Case cases[] = {
      {"size 0", [](Installed&, auto& o) { o.manifest.size = 0; }, "invalid size 0"},
      {"size past 1 GiB", [](Installed&, auto& o) { o.manifest.size = 1073741825; },
       "invalid size 1073741825"},
      {"signed as a delta",
       [&](Installed& i, auto& o) {
         // The right key and the right bytes, but signed as another kind: the kind is part of what
         // is signed, so a delta's signature cannot pass for an archive's.
         o.manifest.signature2 = i.keys.signFile("delta", "1.4.0", "", archive);
       },
       "the update is not signed with the app's key as the archive of org.example.sorvel 1.4.0 "
       "for windows-amd64"},
      {"another file's digest",
       [&](Installed& i, auto& o) {
         o.manifest.signature2 = i.keys.signFile("archive", "1.4.0", "", archive + "!");
       },
       "the update is not signed with the app's key as the archive of org.example.sorvel 1.4.0 "
       "for windows-amd64"},
      {"short", [](Installed&, auto& o) { o.manifest.size += 5; },
       "downloaded " + std::to_string(archive.size()) + " bytes, want " +
           std::to_string(archive.size() + 5)},
      {"long", [](Installed&, auto& o) { o.manifest.size -= 5; },
       "downloaded more than " + std::to_string(archive.size() - 5) + " bytes, want " +
           std::to_string(archive.size() - 5)},
      {"unreachable", [](Installed& i, auto&) { i.platform.routes.clear(); },
       "GET " + archiveUrl + ": Could not resolve host: " + archiveUrl},
      {"no key",
       [](Installed& i, auto&) {
         i.key = "short";
         // Builds the settings again, now with the bad key.
         i.runAs("1.3.5");
       },
       "invalid update public key"},
      {"an archive link out",
       [](Installed& i, auto& o) {
         // A fresh offer signs the new archive properly, so the size and signature checks pass and
         // the link itself is what gets refused.
         o = i.offer(fixture::gzip(fixture::tar({{.name = "l", .type = '2', .link = "../../x"}})));
       },
       "update archive link \"l\" points outside the app"},
      {"empty", [](Installed& i, auto& o) { o = i.offer(fixture::gzip(fixture::tar({}))); },
       "the update is empty"},
  };
  for (const Case& c : cases) {
    Installed installed;
    const std::string before = fixture::snapshot(installed.scratch.path);
    auto offer = installed.offer();
    c.change(installed, offer);
    // A success reads as an empty text here and so fails the comparison as well.
    EXPECT_EQ(installed.install(offer).error.value_or(""), prefix + c.error) << c.what;
    EXPECT_EQ(fixture::snapshot(installed.scratch.path), before) << c.what;
  }
  // A deadline that is already past ends the installation before it changes anything.
  Installed late;
  const std::string before = fixture::snapshot(late.scratch.path);
  const auto done =
      late.install(late.offer(), {std::chrono::steady_clock::now() - std::chrono::seconds(1)});
  EXPECT_EQ(done.error.value_or(""), prefix + "context deadline exceeded");
  EXPECT_EQ(fixture::snapshot(late.scratch.path), before);
}

TEST(Install, TwoInstallationsNeverRunAtOnce) {
  Installed installed;
  // Takes the lock on the folder as a running installation would. It is held until the value is
  // reset, even against an installation in this same process.
  auto held = installed.platform.tryLock(installed.folder.string(), false);
  ASSERT_TRUE(held.value);
  EXPECT_EQ(installed.install(installed.offer()).error.value_or(""),
            "vusk: installing the update: another installation of the update is running");
  held.value.reset();
  // The refused attempt must leave nothing behind that would stop the next one.
  EXPECT_FALSE(installed.install(installed.offer()).error);
}

TEST(Install, TheUninstallEntryIsSetOnlyWhenItNamesThisFolder) {
  for (const auto& [location, set] :
       std::vector<std::pair<std::string, bool>>{{"/somewhere/else", false}, {"", false}}) {
    Installed installed;
    // Overwrites the entry from the constructor, whose location does name this folder.
    fixture::write(installed.platform.uninstallKey("org.example.sorvel") + "/values.json",
                   R"({"DisplayVersion": "1.3.5", "InstallLocation": ")" + location + R"("})");
    ASSERT_FALSE(installed.install(installed.offer()).error);
    EXPECT_EQ(installed.displayVersion(), set ? "1.4.0" : "1.3.5") << location;
  }
  Installed upper;  // compared without regard to case
  std::string shouted = upper.folder.string();
  // Only the text in the registry is changed; the folder on disk keeps its name.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
  // The entry has no DisplayVersion this time, so the update has to add the value, not just
  // replace it.
  fixture::write(upper.platform.uninstallKey("org.example.sorvel") + "/values.json",
                 R"({"InstallLocation": ")" + shouted + R"("})");
  ASSERT_FALSE(upper.install(upper.offer()).error);
  EXPECT_EQ(upper.displayVersion(), "1.4.0");
  Installed none;  // no entry: nothing is made
  fs::remove_all(none.scratch.path / "registry");
  ASSERT_FALSE(none.install(none.offer()).error);
  EXPECT_FALSE(fs::exists(none.scratch.path / "registry"));
}

TEST(Check, OffersOnlyANewerSignedVersionNotRolledBack) {
  struct Case {
    const char* what;
    std::string manifest;
    std::string rolledBack;
    std::string offered;
    std::string error;
  };
  const std::string checking = "vusk: checking for updates: ";
  // A missing signature matters only for a version that would be offered: the same and the older
  // one pass without an error. The signature "s" shows that the check wants one to be present and
  // leaves verifying it to the installation. Of the rolled-back file only the first word counts,
  // and it shuts out older versions too, as 1.3.9 after 1.4.0.
  const Case cases[] = {
      {"newer", R"({"version":"1.4.0","url":"https://u/a","signature2":"s"})", "", "1.4.0", ""},
      {"same, unsigned", R"({"version":"1.3.5","url":"https://u/a"})", "", "", ""},
      {"older, unsigned", R"({"version":"v1.2.9","url":"https://u/a"})", "", "", ""},
      {"rolled back", R"({"version":"1.4.0","url":"https://u/a","signature2":"s"})", "1.4.0\n", "",
       ""},
      {"older than rolled back", R"({"version":"1.3.9","url":"https://u/a","signature2":"s"})",
       "1.4.0 and more words\n", "", ""},
      {"newer than rolled back", R"({"version":"1.4.1","url":"https://u/a","signature2":"s"})",
       "1.4.0\n", "1.4.1", ""},
      {"newer, unsigned", R"({"version":"1.4.0","url":"https://u/a"})", "", "",
       checking + "version 1.4.0 is not signed"},
      {"no url", R"({"version":"1.4.0","signature2":"s"})", "", "",
       checking + "incomplete manifest"},
      {"no version", R"({"url":"https://u/a"})", "", "", checking + "incomplete manifest"},
      {"unreadable", R"({"version":"1.4.0",)", "", "",
       checking + "the manifest does not parse: [json.exception.parse_error.101] parse error at "
                  "line 1, column 20: syntax error while parsing object key - unexpected end of "
                  "input; expected string literal"},
  };
  for (const Case& c : cases) {
    Installed installed;
    // The manifest is served as it stands, so the unreadable case reaches the parser unchanged.
    installed.platform.routes[feedUrl] = {{200, c.manifest}};
    if (!c.rolledBack.empty())
      fixture::write(installed.scratch.path / "user/vusk-rolled-back", c.rolledBack);
    const auto checked = vusk::update::check(installed.context, {});
    EXPECT_EQ(checked.error.value_or(""), c.error) << c.what;
    // An absent value reads as an empty text, the same as the cases that expect no offer.
    EXPECT_EQ(checked.value ? checked.value->version : "", c.offered) << c.what;
  }
}

TEST(Check, APlainHttpFeedToAnotherHostIsRefusedBeforeAnyRequest) {
  Installed installed;
  // Set directly in the settings, as runAs would put the usual feed back.
  installed.context.settings.updateFeedUrl = "http://updates.example.org/updates/x.json";
  EXPECT_EQ(vusk::update::check(installed.context, {}).error.value_or(""),
            "vusk: checking for updates: refusing to download "
            "http://updates.example.org/updates/x.json: updates need HTTPS");
  // The refusal has to come first: a request over plain HTTP would already have left the machine.
  EXPECT_TRUE(installed.platform.requests.empty());
}

// ---- delta updates ----------------------------------------------------------------

const std::string deltaUrl = "https://updates.example.org/vemra-1.3.5-1.4.0.delta";

// 1.4.0 as a delta from the installed 1.3.5.
fixture::Delta newVersionDelta() {
  // Leads to the same files as newVersion(), by a patch for the program and whole contents for the
  // rest. gone.txt is not mentioned and therefore not part of the new version.
  fixture::Delta delta;
  // The size and digest describe the result, not the source: "program 1.4.0" is 13 bytes long, and
  // the patch is applied to the installed vemra.
  delta.item({{"path", "vemra"},
              {"mode", 0755},
              {"size", 13},
              {"sha256", fixture::sha256("program 1.4.0")},
              {"from", "vemra"}},
             fixture::patchFor("program 1.3.5", "program 1.4.0", {{13, 0, 0}}));
  delta.folder("data");
  delta.added("data/palettes", "palettes 1.4.0");
  delta.added("notices.txt", "1.4.0", 0444);
  return delta;
}

struct Offered {
  Installed installed;
  // Also puts the archive on its route, which is what a failed delta falls back to.
  vusk::update::Offer offer = installed.offer();
  void delta(const std::string& file, const std::string& kind = "delta") {
    // The entry that fits stands between one from another version and a second one from 1.3.5.
    // Neither neighbour has a route, so choosing the wrong one fails the download and shows in the
    // list of requests.
    offer.manifest.deltas = {{"1.3.4", "https://elsewhere/never", 9, "x"},
                             {"1.3.5", deltaUrl, static_cast<std::int64_t>(file.size()),
                              installed.keys.signFile(kind, "1.4.0", "1.3.5", file)},
                             {"1.3.5", "https://elsewhere/second", 9, "x"}};
    installed.platform.routes[deltaUrl] = {{200, file}};
  }
  std::vector<std::string> fetched() const { return installed.platform.requests; }
};

TEST(Install, AGoodDeltaBuildsTheNewVersionWithoutTheArchive) {
  Offered offered;
  offered.delta(newVersionDelta().file());
  ASSERT_FALSE(offered.installed.install(offered.offer).error);
  // The list holds every request, so this also shows that the archive was not fetched.
  EXPECT_EQ(offered.fetched(), std::vector<std::string>{deltaUrl});  // the first offer from 1.3.5
  Installed archived;
  ASSERT_FALSE(archived.install(archived.offer()).error);
  // Both ways have to give the same folder, with modes, file list and previous version, so that
  // later starts cannot depend on how the update came.
  EXPECT_EQ(fixture::snapshot(offered.installed.folder), fixture::snapshot(archived.folder));
}

TEST(Install, AFailedDeltaFallsBackToTheArchive) {
  struct Case {
    const char* what;
    std::function<void(Offered&)> change;
    std::string logged;
  };
  const Case cases[] = {
      {"contents from another version",
       [](Offered& o) {
         // The delta is signed and offered as one from 1.3.5, so it passes the signature check;
         // only the version written inside it is wrong.
         auto delta = newVersionDelta();
         delta.from = "1.3.4";
         o.delta(delta.file());
       },
       "the delta updates 1.3.4 to 1.4.0, not 1.3.5 to 1.4.0"},
      {"a kept file with another digest",
       [](Offered& o) {
         auto delta = newVersionDelta();
         // Claims that gone.txt is kept unchanged but gives the digest of other contents. The
         // mismatch is found in the file that was built, before the swap.
         delta.kept("gone.txt", "gone.txt", "not what 1.3.5 has");
         o.delta(delta.file());
       },
       "the delta update made gone.txt wrong"},
      {"signed as the archive", [](Offered& o) { o.delta(newVersionDelta().file(), "archive"); },
       "the update is not signed with the app's key as the delta of org.example.sorvel 1.4.0 for "
       "windows-amd64"},
      {"an archive offered as a delta", [](Offered& o) { o.delta(Installed::newVersion()); },
       "not a delta update"},
      {"unreachable",
       [](Offered& o) {
         o.delta(newVersionDelta().file());
         o.installed.platform.routes.erase(deltaUrl);
       },
       "GET " + deltaUrl + ": Could not resolve host: " + deltaUrl},
  };
  for (const Case& c : cases) {
    Offered offered;
    c.change(offered);
    // A delta is only a shortcut: when it fails, the update still has to succeed, and the reason
    // goes to the log.
    ASSERT_FALSE(offered.installed.install(offered.offer).error) << c.what;
    EXPECT_EQ(offered.fetched().back(), archiveUrl) << c.what;
    EXPECT_EQ(fixture::read(offered.installed.folder / "vemra"), "program 1.4.0") << c.what;
    ASSERT_FALSE(offered.installed.platform.lines.empty()) << c.what;
    EXPECT_EQ(offered.installed.platform.lines.back(),
              "vusk: the delta update failed, taking the archive: " + c.logged)
        << c.what;
  }
  Offered late;  // after the deadline the delta's error ends the installation
  late.delta(newVersionDelta().file());
  // The answer takes 300 ms against a deadline of 100 ms, so the time runs out during the delta.
  // Fetching the archive then would only go further past the deadline.
  late.installed.platform.routes[deltaUrl][0].delay = std::chrono::milliseconds(300);
  const std::string before = fixture::snapshot(late.installed.scratch.path);
  EXPECT_EQ(
      late.installed
          .install(late.offer, {std::chrono::steady_clock::now() + std::chrono::milliseconds(100)})
          .error.value_or(""),
      "vusk: installing the update: context deadline exceeded");
  EXPECT_EQ(late.fetched(), std::vector<std::string>{deltaUrl});
  EXPECT_EQ(fixture::snapshot(late.installed.scratch.path), before);

  Offered other;  // an offer from another version is not even fetched
  other.offer.manifest.deltas = {{"1.3.0", deltaUrl, 100, "x"}};
  ASSERT_FALSE(other.installed.install(other.offer).error);
  EXPECT_EQ(other.fetched(), std::vector<std::string>{archiveUrl});
}

// ---- the first start ----------------------------------------------------------------

TEST(FirstStart, AProvenStartDropsThePreviousVersion) {
  Installed installed;
  ASSERT_FALSE(installed.install(installed.offer()).error);
  installed.runAs("1.4.0");
  // Judging writes the "started" line and takes the lock. Together they tell a later start whether
  // this one is still running or ended unproven.
  FirstStart start = FirstStart::judge(installed.context);
  EXPECT_EQ(start.outcome(), FirstStart::Outcome::proving);
  EXPECT_EQ(fixture::read(installed.folder / ".vusk-previous/update"),
            "1.4.0\nfrom 1.3.5\nstarted\n");
  EXPECT_TRUE(fs::exists(installed.folder / ".vusk-previous/started.lock"));
  // A second process of the same version does not judge the same start.
  EXPECT_EQ(FirstStart::judge(installed.context).outcome(), FirstStart::Outcome::nothing);
  // Proving removes the previous version and with it the mark, so there is nothing to judge from
  // now on.
  start.proven(false);
  EXPECT_FALSE(fs::exists(installed.folder / ".vusk-previous"));
  EXPECT_EQ(fixture::read(installed.folder / "vemra"), "program 1.4.0");
  EXPECT_EQ(FirstStart::judge(installed.context).outcome(), FirstStart::Outcome::nothing);
}

TEST(FirstStart, AVersionThatEndsBeforeItsWindowIsRolledBackOnTheNextStart) {
  Installed installed;
  const std::string old = fixture::snapshot(installed.folder);
  ASSERT_FALSE(installed.install(installed.offer()).error);
  installed.runAs("1.4.0");
  {
    FirstStart crashed = FirstStart::judge(installed.context);
    EXPECT_EQ(crashed.outcome(), FirstStart::Outcome::proving);
  }  // ended without a window: the lock goes with the process
  // Finds the "started" line while nobody holds the lock, which means that the earlier start ended
  // without being proven.
  FirstStart again = FirstStart::judge(installed.context);
  EXPECT_EQ(again.outcome(), FirstStart::Outcome::rolledBack);
  EXPECT_EQ(fixture::snapshot(installed.folder), old);
  EXPECT_EQ(fixture::read(installed.scratch.path / "user/vusk-rolled-back"), "1.4.0\n");
  EXPECT_EQ(installed.displayVersion(), "1.3.5");
  ASSERT_EQ(installed.platform.started.size(), 1u);
  // The old version is started with the same program path, start folder and arguments as the one
  // that gave way.
  EXPECT_EQ(installed.platform.started[0],
            (std::vector<std::string>{installed.context.executable, "/", "vemra", "--from-test"}));
  // That version, and every older one, is never offered again.
  installed.runAs("1.3.5");
  // The feed still has 1.4.0, as it would in practice. Without the record in the user folder the
  // old version would install it again, and the two would take turns.
  installed.platform.routes[feedUrl] = {
      {200, R"({"version":"1.4.0","url":"https://u/a","signature2":"s"})"}};
  EXPECT_FALSE(vusk::update::check(installed.context, {}).value);
}

TEST(FirstStart, ANewVersionWhoseProgramSaysAnotherVersionIsRolledBackAtOnce) {
  struct Case {
    std::string offered, running;
    FirstStart::Outcome outcome;
  };
  // Versions are compared by meaning, not by spelling: a leading "v" and a build suffix such as
  // "+7" make no difference, while 1.3.9 under an offer of 1.4.0 does.
  const Case cases[] = {
      {"1.3.7", "1.3.5", FirstStart::Outcome::rolledBack},  // the release carries the old build
      {"1.4.0", "1.3.9", FirstStart::Outcome::rolledBack},
      {"v1.4.0", "1.4.0", FirstStart::Outcome::proving},  // the same version, written otherwise
      {"1.4.0", "1.4.0+7", FirstStart::Outcome::proving},
  };
  for (const Case& c : cases) {
    Installed installed;
    const std::string old = fixture::snapshot(installed.folder);
    ASSERT_FALSE(
        installed.install(installed.offer(Installed::newVersion(), "archive", c.offered)).error);
    // The archive's program text is the same in each case; only this call decides which version
    // the program claims to be.
    installed.runAs(c.running);
    // This is the first start after the installation, so a wrong version does not need a crash
    // before it is rolled back.
    const FirstStart first = FirstStart::judge(installed.context);
    EXPECT_EQ(first.outcome(), c.outcome) << c.offered << " as " << c.running;
    if (c.outcome != FirstStart::Outcome::rolledBack) continue;
    EXPECT_EQ(fixture::snapshot(installed.folder), old) << c.offered;
    // The record names the release that was offered, not what its program called itself. With
    // 1.3.5 written here, a feed that keeps offering 1.3.7 would be accepted again.
    EXPECT_EQ(fixture::read(installed.scratch.path / "user/vusk-rolled-back"), c.offered + "\n");
    EXPECT_EQ(installed.displayVersion(), "1.3.5");
    EXPECT_EQ(installed.platform.started.size(), 1u);
    // The previous version, started again, is not offered that release again.
    installed.runAs("1.3.5");
    installed.platform.routes[feedUrl] = {
        {200, R"({"version":")" + c.offered + R"(","url":"https://u/a","signature2":"s"})"}};
    EXPECT_FALSE(vusk::update::check(installed.context, {}).value) << c.offered;
  }
}

TEST(FirstStart, AKillAtAnyStepOfARollBackLeavesOneWholeVersion) {
  // 1.4.0 installed, and its first start ended before its window.
  const auto unproven = [](Installed& installed) {
    ASSERT_FALSE(installed.install(installed.offer()).error);
    installed.runAs("1.4.0");
    // The judged start is a temporary that ends with this statement, which releases its lock and
    // so stands for a crash.
    ASSERT_EQ(FirstStart::judge(installed.context).outcome(), FirstStart::Outcome::proving);
  };
  int steps = 0;
  {
    Installed installed;
    unproven(installed);
    // The platform has been counting since the installation, so the roll-back's own steps are the
    // difference.
    const int before = installed.platform.steps;
    ASSERT_EQ(start(installed).version, "1.3.5");
    steps = installed.platform.steps - before;
  }
  for (int step = 1; step <= steps; ++step) {
    Installed installed;
    const std::string old = fixture::snapshot(installed.folder);
    unproven(installed);
    const int before = installed.platform.steps;
    // Adds the steps already taken, because the child inherits the running count. With 40 steps so
    // far, the roll-back's third is number 43.
    ASSERT_TRUE(installed.diesAfter(before + step, [&] { start(installed); })) << step;
    EXPECT_EQ(start(installed).version, "1.3.5") << "killed after step " << step;
    EXPECT_EQ(fixture::snapshot(installed.folder), old) << "killed after step " << step;
    // The record has to be there wherever the kill came, or the restored version would take the
    // same release again.
    EXPECT_EQ(fixture::read(installed.scratch.path / "user/vusk-rolled-back"), "1.4.0\n") << step;
    EXPECT_EQ(installed.displayVersion(), "1.3.5") << "killed after step " << step;
  }
}

TEST(FirstStart, AFailedRollBackIsUndoneAndTheNewVersionGoesOn) {
  Installed installed;
  ASSERT_FALSE(installed.install(installed.offer()).error);
  installed.runAs("1.4.0");
  { FirstStart::judge(installed.context); }
  // Counting starts anew here, so the failing rename is the fourth of the roll-back and not one of
  // the installation.
  installed.platform.renames = 0;
  installed.platform.failRename = 4;
  EXPECT_EQ(FirstStart::judge(installed.context).outcome(), FirstStart::Outcome::nothing);
  EXPECT_EQ(fixture::read(installed.folder / "vemra"), "program 1.4.0");
  // The previous version is given up after the failed attempt, so the following starts do not try
  // the same roll-back again.
  EXPECT_FALSE(fs::exists(installed.folder / ".vusk-previous"));
  EXPECT_TRUE(installed.platform.started.empty());
  EXPECT_FALSE(installed.platform.lines.empty());
}

// ---- leftovers ---------------------------------------------------------------------

TEST(Leftovers, OnlyEntriesMovedAsideByEndedProcessesGo) {
  // A leftover is a dot, a name, ".old-" and a process id of up to ten digits at the very end. The
  // last ".old-" counts, so ".x.old-1.old-9" belongs to process 9. A missing name, a missing first
  // dot, an eleventh digit or a trailing letter rules it out.
  const std::pair<const char*, std::optional<int>> names[] = {
      {".vemra.old-123", 123},       {"..vusk-files.old-7", 7},
      {".vusk-previous.old-42", 42}, {".x.old-1234567890", 1234567890},
      {".old-12", std::nullopt},     {"a.old-12", std::nullopt},
      {".x.old-", std::nullopt},     {".x.old-12345678901", std::nullopt},
      {".x.old-12a", std::nullopt},  {".x.old-1.old-9", 9},
  };
  for (const auto& [name, process] : names)
    EXPECT_EQ(vusk::update::leftoverOf(name), process) << name;

  Installed installed;
  const int self = getpid();
  for (const std::string& name : std::vector<std::string>{".vemra.old-1", ".data.old-2",
                                                          ".gone.txt.old-" + std::to_string(self),
                                                          ".vusk-previous.old-3", "keep.old-1"})
    fixture::write(installed.folder / name / "x", "left");
  // Processes 1 and 3 count as ended. This process is not listed either, yet its own entry has to
  // stay, because it may be in the middle of a move.
  installed.platform.alive = {2};  // still running: it may move its entry back
  vusk::update::removeLeftovers(installed.context);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(installed.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".old-") != std::string::npos) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  // Left are the entry of a running process, this process's own, and one that lacks the leading
  // dot and so may be the user's file.
  EXPECT_EQ(left, (std::vector<std::string>{".data.old-2", ".gone.txt.old-" + std::to_string(self),
                                            "keep.old-1"}));

  // The work folders of installations beside the install folder, the same way.
  Installed beside;
  // Work folders are called ".<install folder>.update-<process id>". Those of another program, one
  // without a number and one without the dot are not this installation's to delete.
  for (const std::string& name : std::vector<std::string>{
           ".Vemra.update-1", ".Vemra.update-2", ".Vemra.update-" + std::to_string(self),
           ".Other.update-1", ".Vemra.update-x", "Vemra.update-1"})
    fixture::write(beside.scratch.path / name / "app/vemra", "half");
  beside.platform.alive = {2};
  vusk::update::removeLeftovers(beside.context);
  std::set<std::string> works;
  for (const auto& entry : fs::directory_iterator(beside.scratch.path)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".update-") != std::string::npos) works.insert(name);
  }
  // Only ".Vemra.update-1" goes: the right name, and a process that has ended.
  EXPECT_EQ(works, (std::set<std::string>{".Other.update-1", ".Vemra.update-2",
                                          ".Vemra.update-" + std::to_string(self),
                                          ".Vemra.update-x", "Vemra.update-1"}));

  // While a swap is unfinished, nothing it moved or made goes.
  Installed unfinished;
  // A journal that cannot be read gives no way to finish or undo the swap, but its presence still
  // says that one was begun. The entries moved aside may then be the only copy of the old program.
  fixture::write(unfinished.folder / ".vusk-swap", "not a journal that can be read\n");
  fixture::write(unfinished.folder / ".vemra.old-1", "program 1.3.5");
  fixture::write(unfinished.scratch.path / ".Vemra.update-1/app/vemra", "program 1.4.0");
  const std::string kept = fixture::snapshot(unfinished.scratch.path);
  EXPECT_EQ(vusk::update::resumeSwap(unfinished.context), vusk::update::Resumed::nothing);
  vusk::update::removeLeftovers(unfinished.context);
  EXPECT_EQ(fixture::snapshot(unfinished.scratch.path), kept);

  fixture::write(installed.folder / ".vusk-previous.old-77/x", "proven");
  // This mark has no "started" line. The folder has to stay, while the copy already renamed aside
  // goes.
  fixture::write(installed.folder / ".vusk-previous/update", "1.3.5\n");
  vusk::update::removeProvenPrevious(installed.context);
  EXPECT_FALSE(fs::exists(installed.folder / ".vusk-previous.old-77"));
  EXPECT_TRUE(fs::exists(installed.folder / ".vusk-previous"));
}

TEST(Leftovers, TheFilesListSkipsNamesThatCannotBeEntries) {
  // A carriage return at the end of a line is dropped, the order is kept, and the last name needs
  // no newline. Names with a slash or backslash would reach beyond the folder's own entries, and
  // the two .vusk names are the updater's own files.
  EXPECT_EQ(
      vusk::update::readFilesList("b\r\na\n\n.\n..\n.vusk-files\n.vusk-swap\nx/y\nx\\y\nlast"),
      (std::vector<std::string>{"b", "a", "last"}));
  // Writing sorts by byte value, so "Z" comes before "data", and drops duplicates and names that
  // reading would skip.
  EXPECT_EQ(vusk::update::filesListText({"vemra", "data", "vemra", "", "a/b", "Z"}),
            "Z\ndata\nvemra\n");
  const auto mark = vusk::update::readMark("1.4.0\nfrom 1.3.5\nstarted\n");
  EXPECT_EQ(mark.version, "1.4.0");
  EXPECT_EQ(mark.previous, "1.3.5");
  EXPECT_TRUE(mark.started);
  EXPECT_FALSE(vusk::update::readMark("started\n").started);  // the first word is the version
}

}  // namespace
