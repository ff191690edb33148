// What happens at start: the first start of a new version is proven or
// rolled back, and what earlier updates left behind is removed.
#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "swap.hpp"

namespace vusk::update {

namespace {

// Notes that `version` was rolled back, so that it is not offered again.
void noteRolledBack(const Context& context, const std::string& version) {
  Platform& platform = *context.platform;
  if (auto written =
          platform.writeFile(joined(context.userData, rolledBackName), version + "\n", 0644);
      written.error) {
    platform.log("vusk: cannot note the rolled-back version " + version + ": " + *written.error);
  }
}

// Puts the previous version back: every move is written down before the
// first is made, as for an installation. The journal once every move is
// made; none when a step failed and the moves were undone (or are left for
// the next start to undo).
std::optional<Journal> rollBack(const Context& context, const Mark& mark) {
  Platform& platform = *context.platform;
  const std::string& folder = context.installFolder;
  const std::string previous = joined(folder, previousName);
  const int self = platform.processId();
  auto current = platform.readFile(joined(folder, filesName), 16 << 20);
  auto kept = platform.list(previous);
  if (current.error || kept.error) {
    platform.log("vusk: cannot roll back: " + *(current.error ? current.error : kept.error));
    return std::nullopt;
  }
  Journal journal;
  journal.kind = Journal::Kind::rollBack;
  journal.version = mark.version;
  journal.previous = mark.previous;
  std::vector<std::string> leaving = readFilesList(current.value.value_or(""));
  leaving.emplace_back(filesName);
  const std::set<std::string> goes(leaving.begin(), leaving.end());
  const std::string program =
      parentOf(context.executable) == folder ? baseOf(context.executable) : std::string();
  const bool programBack =
      std::find(kept.value.begin(), kept.value.end(), program) != kept.value.end();
  const auto moveAside = [&](const std::string& name) {
    const std::string path = joined(folder, name);
    if (platform.exists(path))
      journal.moves.push_back({.from = path, .to = asideOf(folder, name, self), .aside = true});
  };
  for (const auto& name : leaving) {
    if (!(programBack && name == program)) moveAside(name);
  }
  for (const auto& name : kept.value) {
    if (name == markName || name == startedLockName) continue;
    if (name == program) {
      replaceEntry(platform, journal, joined(previous, name), joined(folder, name),
                   asideOf(folder, name, self), true);
      continue;
    }
    if (!goes.contains(name)) moveAside(name);
    journal.moves.push_back({.from = joined(previous, name), .to = joined(folder, name)});
  }

  Status failed = writeJournal(context, journal);
  if (failed.error) {
    platform.log("vusk: cannot roll back " + mark.version + ": " + *failed.error);
    return std::nullopt;
  }
  Renames renames(platform);
  for (const auto& move : journal.moves) {
    if (failed = make(renames, move); failed.error) break;
  }
  if (!failed.error) {
    journal.done = true;
    failed = writeJournal(context, journal);
  }
  if (failed.error) {
    if (renames.undo()) platform.removeAll(journalPath(context));
    platform.log("vusk: cannot roll back " + mark.version + ": " + *failed.error);
    return std::nullopt;
  }
  return journal;
}

}  // namespace

bool listable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name != filesName && name != journalName &&
         name.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

std::vector<std::string> readFilesList(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only a line ended by a line feed loses its carriage return. A last line without one keeps it
    // and is then refused by listable().
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (listable(line)) names.emplace_back(line);
  }
  return names;
}

std::string filesListText(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return !listable(name); });
  // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // "a\nb\n".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string text;
  for (const auto& name : names) text += name + "\n";
  return text;
}

// The first word is the version, and unknown later words are skipped. "1.3.0 from
// 1.2.0\nstarted\n" gives version 1.3.0, previous 1.2.0 and started true; a "from" without a word
// after it ends the reading.
Mark readMark(std::string_view text) {
  std::istringstream words{std::string(text)};
  Mark mark;
  words >> mark.version;
  for (std::string word; words >> word;) {
    if (word == "started") mark.started = true;
    if (word == "from" && !(words >> mark.previous)) break;
  }
  return mark;
}

namespace {

// 1 to 10 decimal digits: a process number, -1 past the largest one.
std::optional<int> processOf(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const long long process = std::stoll(std::string(digits));
  return process > INT32_MAX ? -1 : static_cast<int>(process);
}

}  // namespace

std::optional<int> leftoverOf(std::string_view name) {
  const auto at = name.rfind(".old-");
  if (!name.starts_with('.') || at == std::string_view::npos || at < 2) return std::nullopt;
  return processOf(name.substr(at + 5));
}

void finishRollBack(const Context& context, const Journal& journal) {
  Platform& platform = *context.platform;
  noteRolledBack(context, journal.version);
  for (const auto& move : journal.moves) {
    if (move.aside) platform.removeAll(move.to);
  }
  // Renamed first, so its mark is gone at once even when deleting it fails.
  const std::string previous = joined(context.installFolder, previousName);
  const std::string gone = previous + ".old-" + std::to_string(platform.processId());
  if (platform.rename(previous, gone)) {
    platform.removeAll(previous);
  } else {
    platform.removeAll(gone);
  }
  if (!journal.previous.empty()) recordVersion(context, journal.previous);
  platform.removeAll(journalPath(context));
}

FirstStart FirstStart::judge(const Context& context) {
  FirstStart start;
  start.context_ = &context;
  Platform& platform = *context.platform;
  const std::string previous = joined(context.installFolder, previousName);
  const std::string markPath = joined(previous, markName);
  auto text = platform.readFile(markPath, 4096);
  if (text.error) {
    platform.log("vusk: cannot read " + markPath + ": " + *text.error);
    platform.removeAll(previous);
    return start;
  }
  if (!text.value) return start;
  const Mark mark = readMark(*text.value);
  if (mark.version.empty()) return start;
  // Once installed, the folder's program is the new version: one that says
  // it is another was built wrong, and would be offered again and again.
  const bool other = compareVersions(mark.version, context.settings.appVersion) != 0;
  auto lock = platform.tryLock(joined(previous, startedLockName), true);
  if (lock.error) {
    platform.log("vusk: cannot judge the first start: " + *lock.error);
    return start;
  }
  if (!lock.value) return start;  // another process is proving this start
  if (mark.started || other) {
    // An earlier start of this version never showed its window, or this is not that version.
    if (other)
      platform.log("vusk: the update to " + mark.version + " runs as version " +
                   std::string(context.settings.appVersion) + ": rolling back");
    auto installing = platform.tryLock(context.installFolder, false);
    if (installing.error || !installing.value) return start;  // another process swaps right now
    const auto journal = rollBack(context, mark);
    lock.value.reset();
    if (!journal) {
      // Undone (or left for the next start to undo): the start goes on as it
      // is, and a release that is not what it says is still not offered again.
      if (!platform.exists(journalPath(context))) platform.removeAll(previous);
      if (other) noteRolledBack(context, mark.version);
      return start;
    }
    finishRollBack(context, *journal);
    platform.startDetached(context.executable, context.arguments, context.startFolder);
    start.outcome_ = Outcome::rolledBack;
    return start;
  }
  if (auto marked = platform.writeFile(markPath, *text.value + "started\n", 0644); marked.error)
    platform.log("vusk: cannot mark the first start: " + *marked.error);
  start.lock_ = std::move(lock.value);
  start.outcome_ = Outcome::proving;
  return start;
}

void FirstStart::proven(bool later) {
  if (outcome_ != Outcome::proving) return;
  // Resetting the outcome makes a second call do nothing.
  outcome_ = Outcome::nothing;
  lock_.reset();
  Platform& platform = *context_->platform;
  const std::string previous = joined(context_->installFolder, previousName);
  // Renaming takes the mark away from the path that judge() reads before the slow deletion begins.
  // If the process ends halfway through, removeProvenPrevious finds the rest by this suffix.
  const std::string gone = previous + ".old-" + std::to_string(platform.processId());
  if (platform.rename(previous, gone)) {
    platform.removeAll(previous);
  } else if (later) {
    // The thread copies the path but refers to the platform, which must therefore outlive it; this
    // object need not.
    std::thread([&platform, gone] { platform.removeAll(gone); }).detach();
  } else {
    platform.removeAll(gone);
  }
}

void removeLeftovers(const Context& context) {
  Platform& platform = *context.platform;
  // What a cut-off swap moved aside may be all that is left of a version.
  if (platform.exists(journalPath(context))) return;
  const int self = platform.processId();
  // An entry moved aside by a process still running may be moved back by it.
  const auto ended = [&](std::optional<int> process) {
    return process && *process != self && !(*process > 0 && platform.processAlive(*process));
  };
  const std::string folder = parentOf(context.executable);
  if (auto names = platform.list(folder); !names.error) {
    for (const auto& name : names.value) {
      if (ended(leftoverOf(name))) platform.removeAll(joined(folder, name));
    }
  }
  // The work folders of installations that a kill cut off.
  const std::string beside = parentOf(context.installFolder);
  const std::string work = workPrefix(baseOf(context.installFolder));
  if (auto names = platform.list(beside); !names.error) {
    for (const auto& name : names.value) {
      if (name.starts_with(work) && ended(processOf(std::string_view(name).substr(work.size()))))
        platform.removeAll(joined(beside, name));
    }
  }
}

void removeProvenPrevious(const Context& context) {
  Platform& platform = *context.platform;
  auto names = platform.list(context.installFolder);
  if (names.error) return;
  // The suffix is part of the prefix, so a previous folder that is still unproven is not matched.
  // The process number does not matter here, since proven() was already done with these folders.
  const std::string prefix = std::string(previousName) + ".old-";
  for (const auto& name : names.value) {
    if (name.starts_with(prefix)) platform.removeAll(joined(context.installFolder, name));
  }
}

}  // namespace vusk::update
