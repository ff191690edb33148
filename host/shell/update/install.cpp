/*
 * Decides whether the feed offers a newer version and puts an offered one in place of the
 * installed one. `check` turns the manifest into an Offer; `install` takes the folder's lock,
 * builds the new version in a work folder beside the app, from a delta if possible and else from
 * the archive, and then swaps the entries in by renaming. The journal ties the swap together: it
 * is written before the first rename, marked done after the last and removed once `finishInstall`
 * has put the old entries away. A start that finds a journal undoes the swap without that mark and
 * finishes it with the mark.
 */
#include <algorithm>
#include <set>

#include "archive.hpp"
#include "delta.hpp"
#include "download.hpp"
#include "statement.hpp"
#include "swap.hpp"

namespace vusk::update {

namespace {

constexpr std::string_view checking = "vusk: checking for updates: ";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // The form with both ends makes texts of different length unequal instead of reading past the
  // shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Strips any mix of spaces and quotes from both ends and leaves inner ones alone. The result is a
// view into `text`, whose owner must outlive it.
std::string_view withoutQuotes(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '"')) text.remove_suffix(1);
  return text;
}

// Brings the new version's top-level entries into the install folder. Every
// move is written down before the first is made, so a start after a kill
// finishes or undoes the swap; on a failure every move made is undone.
Status swap(const Context& context, const std::string& app, const std::string& version) {
  Platform& platform = *context.platform;
  const std::string& folder = context.installFolder;
  auto listed = platform.list(app);
  if (listed.error) return Status::fail(*listed.error);
  std::vector<std::string> entries;
  for (auto& name : listed.value) {
    if (name != filesName && name != journalName) entries.push_back(std::move(name));
  }
  if (entries.empty()) return Status::fail("the update is empty");
  // The updater's own files are made here, never taken from the update.
  for (const std::string_view own : {filesName, journalName}) {
    if (!platform.exists(joined(app, own))) continue;
    if (auto removed = platform.removeAll(joined(app, own)); removed.error) return removed;
  }

  // When there is no list from an earlier installation, the old names are empty and nothing is
  // moved aside as dropped.
  auto oldList = platform.readFile(joined(folder, filesName), 16 << 20);
  if (oldList.error) return Status::fail(*oldList.error);
  const std::set<std::string> fresh(entries.begin(), entries.end());
  const int self = platform.processId();
  // Stays empty when the program does not lie directly in the install folder, so no entry is then
  // treated as the program.
  const std::string executableName =
      parentOf(context.executable) == folder ? baseOf(context.executable) : std::string();

  Journal journal;
  journal.version = version;
  journal.previous = context.settings.appVersion;
  // First the old names that the new version lacks: each is moved aside when it can be.
  std::vector<std::string> names = entries, leaving;
  for (const auto& name : readFilesList(oldList.value.value_or(""))) {
    if (fresh.contains(name)) continue;
    const std::string path = joined(folder, name);
    // The program's own entry stays even if the new version lacks it, and it stays in the list so
    // that a later update still knows of it.
    if (name == executableName) {
      names.push_back(name);
      continue;
    }
    if (!platform.exists(path)) continue;
    // `leaving[i]` belongs to `journal.moves[i]`, because these moves are pushed before any other.
    // Both loops over the moves below depend on that.
    leaving.push_back(name);
    journal.moves.push_back({.from = path, .to = asideOf(folder, name, self), .aside = true});
  }
  // Then each new entry, the one in its way moved aside first.
  std::vector<std::string> incoming = entries;
  // The new list is swapped in like any other entry, although its source in `app` is written only
  // after the journal.
  incoming.emplace_back(filesName);
  for (const auto& name : incoming) {
    replaceEntry(platform, journal, joined(app, name), joined(folder, name),
                 asideOf(folder, name, self), name == executableName);
  }
  if (auto written = writeJournal(context, journal); written.error) return written;

  Renames renames(platform);
  const auto undo = [&](const Status& failed) {
    // The journal goes only when every move was taken back. Otherwise it stays, so that a later
    // start can try the rest.
    if (renames.undo()) platform.removeAll(journalPath(context));
    return failed;
  };
  for (std::size_t i = 0; i < leaving.size(); ++i) {
    const auto& move = journal.moves[i];
    // A dropped entry that cannot be moved does not stop the update: its name goes back into the
    // list. Its move stays in the journal, where `resumeSwap` and `finishInstall` pass over it
    // because nothing has arrived at `to`.
    if (auto moved = renames.move(move.from, move.to); moved.error) {
      platform.log("vusk: keeping " + move.from + ": " + *moved.error);
      names.push_back(leaving[i]);
    }
  }

  // The list can be written only now, when it is known which dropped names had to stay. It is
  // written under another name and renamed, so `filesName` never holds half a list.
  const std::string temporary =
      joined(app, std::string(filesName) + "." + platform.randomDigits() + ".tmp");
  Status written = platform.writeFile(temporary, filesListText(names), 0644);
  if (!written.error) written = renames.move(temporary, joined(app, filesName));
  if (written.error) return undo(written);

  for (std::size_t i = leaving.size(); i < journal.moves.size(); ++i) {
    if (auto moved = make(renames, journal.moves[i]); moved.error) return undo(moved);
  }
  // This second write is the turning point: a kill before it makes the next start undo the swap, a
  // kill after it makes the next start finish it.
  journal.done = true;
  if (auto marked = writeJournal(context, journal); marked.error) return undo(marked);
  finishInstall(context, journal);
  return {};
}

// Downloads exactly `size` bytes to `path` and checks their statement
// (whose digest is the download's).
Status downloadSigned(const Context& context, const std::string& url, std::int64_t size,
                      const std::string& path, Statement statement, const PublicKey& key,
                      std::string_view signature, const Deadline& deadline) {
  Platform& platform = *context.platform;
  auto file = platform.createFile(path);
  if (file.error) return Status::fail("downloading: " + *file.error);
  auto got = fetchFile(platform, url, size, *file.value, context.limits, deadline);
  if (got.error) return Status::fail(*got.error);
  // The file is finished before the signature check, and the callers open it by path only after
  // this function has succeeded.
  if (auto closed = file.value->finish(0600); closed.error)
    return Status::fail("downloading: " + *closed.error);
  // Callers leave the digest empty. It is filled from the bytes that arrived, so the signature has
  // to match those and not a digest the manifest claims.
  statement.sha256 = got.value.sha256;
  return checkSignature(key, statement, signature);
}

// The full archive, downloaded, checked and unpacked into `app`.
Status fromArchive(const Context& context, const Offer& offer, const PublicKey& key,
                   const std::string& work, const Deadline& deadline) {
  Platform& platform = *context.platform;
  const UpdateManifest& manifest = offer.manifest;
  const std::string app = joined(work, "app");
  // Checked before the download, as `fetchFile` casts the size to unsigned and a negative one
  // would become huge.
  if (manifest.size < 1 || manifest.size > largestDownload)
    return Status::fail("invalid size " + std::to_string(manifest.size));
  const std::string download = joined(work, "update.tar.gz");
  if (auto got = downloadSigned(context, manifest.url, manifest.size, download,
                                {context.settings.appIdentifier, "archive",
                                 context.settings.platformName, offer.version, "", ""},
                                key, manifest.signature2.value_or(""), deadline);
      got.error)
    return got;
  auto archive = platform.openFile(download);
  if (archive.error) return Status::fail(*archive.error);
  auto tree = platform.openTree(app, true);
  if (tree.error) return Status::fail(*tree.error);
  return unpack(*archive.value, *tree.value);
}

// The delta from the running version, when the manifest offers one, built
// into `app`; false (and no `app`) when there is none or it fails, and its
// error when it fails after the deadline.
Returned<bool> tryDelta(const Context& context, const Offer& offer, const PublicKey& key,
                        const std::string& work, const Deadline& deadline) {
  Platform& platform = *context.platform;
  const std::string running(context.settings.appVersion);
  const std::vector<DeltaOffer>& deltas = offer.manifest.deltas;
  // The first delta whose `from` is the same text as the running version is taken; versions are
  // not compared by value here.
  const auto chosen = std::find_if(deltas.begin(), deltas.end(),
                                   [&](const DeltaOffer& delta) { return delta.from == running; });
  if (offer.manifest.deltasError)
    platform.log("vusk: no delta update: " + *offer.manifest.deltasError);
  if (chosen == deltas.end()) return {false, std::nullopt};
  const std::string app = joined(work, "app");
  // The steps sit in a lambda so that each failure ends in the same place below, where `app` is
  // removed and the fallback decided.
  const Status built = [&]() -> Status {
    if (chosen->size < 1 || chosen->size > largestDownload)
      return Status::fail("invalid size " + std::to_string(chosen->size));
    const std::string download = joined(work, "update.delta");
    if (auto got = downloadSigned(context, chosen->url, chosen->size, download,
                                  {context.settings.appIdentifier, "delta",
                                   context.settings.platformName, offer.version, running, ""},
                                  key, chosen->signature2, deadline);
        got.error)
      return got;
    auto delta = platform.openFile(download);
    if (delta.error) return Status::fail(*delta.error);
    return applyDelta(platform, *delta.value, running, offer.version, context.installFolder, app);
  }();
  if (!built.error) return {true, std::nullopt};
  // A half-built tree must be gone before the archive is unpacked into the same folder, or its
  // files would mix with the new ones.
  platform.removeAll(app);
  // With no time left the archive could not be fetched either, so the delta's error is reported
  // instead of falling back.
  if (deadline.passed()) return Returned<bool>::fail(*built.error, false);
  platform.log("vusk: the delta update failed, taking the archive: " + *built.error);
  return {false, std::nullopt};
}

Status installSteps(const Context& context, const Offer& offer, const Deadline& deadline) {
  Platform& platform = *context.platform;
  auto key = parsePublicKey(context.settings.updatePublicKey);
  if (key.error) return Status::fail(*key.error);
  const std::string& folder = context.installFolder;
  // Two installations never run at once.
  auto lock = platform.tryLock(folder, false);
  if (lock.error) return Status::fail(*lock.error);
  if (!lock.value) return Status::fail("another installation of the update is running");

  // Every start finishes or undoes a cut-off swap; one that is still there could not be.
  if (platform.exists(journalPath(context)))
    return Status::fail("an earlier update was cut off and is not finished");

  // Named after this process, so a later start knows when it is left over.
  const int self = platform.processId();
  // The work folder lies beside the install folder because a rename cannot cross file systems. For
  // "/opt/App" and process 42 it is "/opt/.App.update-42".
  const std::string work =
      joined(parentOf(folder), workPrefix(baseOf(folder)) + std::to_string(self));
  if (platform.exists(work)) platform.removeAll(work);  // an ended process's, of the same number
  if (auto made = platform.makeFolder(work); made.error)
    return Status::fail("cannot write next to the app: " + *made.error);
  // Removes the work folder on every way out from here on. `work` is declared earlier and so
  // outlives the reference to it.
  struct Removed {
    Platform& platform;
    const std::string& work;
    ~Removed() { platform.removeAll(work); }
  } removed{platform, work};
  const std::string app = joined(work, "app");

  const auto delta = tryDelta(context, offer, key.value, work, deadline);
  if (delta.error) return Status::fail(*delta.error);
  if (!delta.value) {
    if (auto archived = fromArchive(context, offer, key.value, work, deadline); archived.error)
      return archived;
  }

  // The last look at the deadline: `swap` is not given one, so renames that have begun are not cut
  // short by it.
  if (deadline.passed()) return Status::fail(std::string(deadlineExceeded));
  // The version kept by the last update is cleared first, so that `finishInstall` neither mixes
  // two old versions nor finds an old mark and skips writing its own. If clearing fails, no entry
  // has been moved yet.
  const std::string previous = joined(folder, previousName);
  if (platform.exists(previous)) {
    if (auto cleared = platform.removeAll(previous); cleared.error) return cleared;
  }
  if (auto swapped = swap(context, app, offer.version); swapped.error) return swapped;
  platform.removeAll(work);
  return {};
}

}  // namespace

// Splits at "/" only: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder.ends_with('/') ? folder + std::string(name) : folder + "/" + std::string(name);
}

// The aside name lies in the same folder, so moving there is a plain rename: "bin" in "/opt/App"
// becomes "/opt/App/.bin.old-42" for process 42.
std::string asideOf(const std::string& folder, std::string_view name, int process) {
  return joined(folder, "." + std::string(name) + ".old-" + std::to_string(process));
}

std::string workPrefix(const std::string& installName) {
  // An install folder of "/" has an empty base name and "." has no real one, so both use "app";
  // "App" gives ".App.update-".
  const bool plain =
      installName != "." && installName.find('/') == std::string::npos && !installName.empty();
  return "." + (plain ? installName : std::string("app")) + ".update-";
}

// Runs after a swap and again from `resumeSwap` when a done journal was left behind. Each step
// therefore accepts that it may already have happened: the folder may exist, entries may have
// moved and the mark may be there.
void finishInstall(const Context& context, const Journal& journal) {
  Platform& platform = *context.platform;
  const std::string previous = joined(context.installFolder, previousName);
  const bool kept = platform.exists(previous) || !platform.makeFolder(previous).error;
  if (!kept) platform.log("vusk: cannot keep the previous version in " + previous);
  for (const auto& move : journal.moves) {
    if (!move.aside || !platform.exists(move.to)) continue;
    // `rename` returns an error or nothing, so an old entry that cannot be kept is deleted instead
    // of lying in the install folder under its aside name.
    if (!kept || platform.rename(move.to, joined(previous, baseOf(move.from))))
      platform.removeAll(move.to);
  }
  const std::string mark = joined(previous, markName);
  // The mark is written after the old entries have moved in. If it cannot be written they are
  // deleted, since no roll-back is possible without it.
  if (kept && !platform.exists(mark)) {
    const std::string text = journal.version + "\nfrom " + journal.previous + "\n";
    if (auto marked = platform.writeFile(mark, text, 0644); marked.error) {
      platform.log("vusk: cannot mark the update, no roll-back is possible: " + *marked.error);
      platform.removeAll(previous);
    }
  }
  recordVersion(context, journal.version);
  // The journal goes last: a kill at any earlier step leaves it in place, and the next start
  // repeats this function.
  platform.removeAll(journalPath(context));
}

// Only a busy error is tried again, up to ten times, with pauses of 100, 200 and so on up to 900
// ms, 4.5 seconds in all. An exchange is its own reverse, so `back` changes nothing for it.
std::optional<RenameError> Renames::tried(const Done& step, bool back) {
  for (int failures = 1;; ++failures) {
    auto error = step.exchange ? platform_.exchange(step.from, step.to)
                 : back        ? platform_.rename(step.to, step.from)
                               : platform_.rename(step.from, step.to);
    if (!error || !error->busy || failures == 10) return error;
    platform_.wait(std::chrono::milliseconds(100 * failures), Deadline{});
  }
}

Status Renames::made(const Done& step) {
  // Only a step that succeeded is recorded, so `undo` never touches one that was not made.
  if (const auto error = tried(step, false)) return Status::fail(error->text);
  done_.push_back(step);
  return {};
}

Status Renames::move(const std::string& from, const std::string& to) {
  return made({from, to, false});
}

Status Renames::exchange(const std::string& a, const std::string& b) { return made({a, b, true}); }

bool Renames::undo() {
  bool whole = true;
  // Goes backwards because a new entry has to leave its place before the old one can return there.
  // A failure does not stop the loop, so as much as possible is restored.
  for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
    if (const auto error = tried(*it, true)) {
      platform_.log("vusk: cannot move " + it->to + " back: " + error->text);
      whole = false;
    }
  }
  done_.clear();
  return whole;
}

void replaceEntry(Platform& platform, Journal& journal, const std::string& from,
                  const std::string& to, const std::string& aside, bool program) {
  if (!platform.exists(to)) {
    journal.moves.push_back({.from = from, .to = to});
    return;
  }
  // An identity is asked for only when the entry is the program. Without one the entry takes the
  // two plain moves, between which its place is briefly empty.
  const auto identity = program ? platform.identity(from) : std::nullopt;
  if (!identity) {
    journal.moves.push_back({.from = to, .to = aside, .aside = true});
    journal.moves.push_back({.from = from, .to = to});
    return;
  }
  // The exchange keeps a program at `to` throughout. Both paths hold an entry before and after it,
  // so the new program's identity is noted for `resumeSwap` to tell whether it was made.
  journal.moves.push_back({.from = from, .to = to, .exchange = true, .identity = *identity});
  // After the exchange the old program lies at `from`, so it is moved aside from there. Its base
  // name is the same as at `to`, which `finishInstall` relies on when it puts the entry away.
  journal.moves.push_back({.from = from, .to = aside, .aside = true});
}

Status make(Renames& renames, const Journal::Move& move) {
  return move.exchange ? renames.exchange(move.from, move.to) : renames.move(move.from, move.to);
}

// A failure here is only logged and never fails the update, as the new version is already in
// place.
void recordVersion(const Context& context, const std::string& version) {
  Platform& platform = *context.platform;
  const std::string identifier(context.settings.appIdentifier);
  if (identifier.empty() || identifier.find_first_of("/\\") != std::string::npos) return;
  const auto entry = platform.uninstallEntry(identifier);
  if (!entry) return;
  const std::string_view location = withoutQuotes(entry->installLocation);
  // The entry may belong to a copy in another folder, whose version must not change. The texts are
  // compared first, then the folders themselves, as one folder can be spelled in several ways.
  if (!equalIgnoringCase(location, context.installFolder) &&
      !platform.sameFolder(std::string(location), context.installFolder))
    return;
  if (entry->displayVersion == version) return;
  if (auto set = platform.setDisplayVersion(identifier, version); set.error)
    platform.log("vusk: cannot record the version in the uninstall entry: " + *set.error);
}

Returned<std::optional<Offer>> check(const Context& context, const Deadline& deadline) {
  using Checked = Returned<std::optional<Offer>>;
  Platform& platform = *context.platform;
  auto document = fetchDocument(platform, std::string(context.settings.updateFeedUrl),
                                manifestLimit, context.limits, deadline);
  if (document.error) return Checked::fail(std::string(checking) + *document.error);
  auto manifest = parseManifest(document.value);
  if (manifest.error) return Checked::fail(std::string(checking) + *manifest.error);
  if (manifest.value.version.empty() || manifest.value.url.empty())
    return Checked::fail(std::string(checking) + "incomplete manifest");
  const std::string& version = manifest.value.version;
  // A version that is not newer is no error: the result is empty and carries no message.
  if (compareVersions(version, context.settings.appVersion) <= 0) return Checked{};
  auto rolledBack = platform.readFile(joined(context.userData, rolledBackName), 4096);
  if (!rolledBack.error && rolledBack.value) {
    const std::string failed = readMark(*rolledBack.value).version;
    // Neither a version that was rolled back nor anything older is offered again: with 1.4 running
    // after a roll-back from 1.6, 1.5 and 1.6 are passed over and 1.7 is offered. A mark that
    // cannot be read blocks nothing.
    if (!failed.empty() && compareVersions(version, failed) <= 0) return Checked{};
  }
  // Only the presence of a signature is tested here; it is verified in `downloadSigned`, once the
  // digest is known.
  if (!manifest.value.signature2)
    return Checked::fail(std::string(checking) + "version " + version + " is not signed");
  // `version` refers into the manifest that is moved here. Braces evaluate from left to right, so
  // it is read before the move.
  return Checked{Offer{version, std::move(manifest.value)}, std::nullopt};
}

Status install(const Context& context, const Offer& offer, const Deadline& deadline) {
  if (auto done = installSteps(context, offer, deadline); done.error)
    return Status::fail("vusk: installing the update: " + *done.error);
  return {};
}

}  // namespace vusk::update
