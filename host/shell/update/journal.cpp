// The swap journal: what an installation or a roll-back will move, written
// before its first rename, and what a later start does with one that a
// process left behind (it was killed, or the system went down, mid-swap).
#include <map>
#include <vector>

#include "swap.hpp"

namespace vusk::update {

namespace {

constexpr std::string_view header = "vusk-swap\t1";

// Fields are separated by tabs and lines by line feeds, so both are escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// The fields of one line; none when a field is damaged.
std::optional<std::vector<std::string>> fields(std::string_view line) {
  std::vector<std::string> out;
  for (;;) {
    const auto tab = line.find('\t');
    auto field = unescaped(line.substr(0, tab));
    if (!field) return std::nullopt;
    out.push_back(std::move(*field));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

bool touches(const Journal::Move& move, const std::string& path) {
  return move.from == path || move.to == path;
}

}  // namespace

std::string journalText(const Journal& journal) {
  const auto line = [](std::initializer_list<std::string_view> fields) {
    std::string text;
    for (const auto field : fields) {
      if (!text.empty()) text += '\t';
      text += escaped(field);
    }
    return text + '\n';
  };
  std::string text(header);
  text += '\n';
  text += line({journal.kind == Journal::Kind::install ? "install" : "roll-back", journal.version,
                journal.previous});
  for (const auto& move : journal.moves) {
    if (move.exchange) {
      text += line({"exchange", move.from, move.to, move.identity});
    } else {
      text += line({move.aside ? "aside" : "move", move.from, move.to});
    }
  }
  if (journal.done) text += "done\n";
  return text;
}

std::optional<Journal> readJournal(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;  // cut short
  std::vector<std::vector<std::string>> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = fields(text.substr(0, end));
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines[0] != std::vector<std::string>{"vusk-swap", "1"})
    return std::nullopt;
  Journal journal;
  const auto& kind = lines[1];
  if (kind.size() != 3 || (kind[0] != "install" && kind[0] != "roll-back")) return std::nullopt;
  journal.kind = kind[0] == "install" ? Journal::Kind::install : Journal::Kind::rollBack;
  journal.version = kind[1];
  journal.previous = kind[2];
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.size() == 1 && line[0] == "done" && i + 1 == lines.size()) {
      journal.done = true;
    } else if (line.size() == 3 && (line[0] == "aside" || line[0] == "move")) {
      journal.moves.push_back({.from = line[1], .to = line[2], .aside = line[0] == "aside"});
    } else if (line.size() == 4 && line[0] == "exchange" && !line[3].empty()) {
      journal.moves.push_back(
          {.from = line[1], .to = line[2], .exchange = true, .identity = line[3]});
    } else {
      return std::nullopt;
    }
  }
  return journal;
}

std::string journalPath(const Context& context) {
  return joined(context.installFolder, journalName);
}

Status writeJournal(const Context& context, const Journal& journal) {
  return context.platform->writeFile(journalPath(context), journalText(journal), 0644);
}

Resumed resumeSwap(const Context& context) {
  Platform& platform = *context.platform;
  const std::string path = journalPath(context);
  if (!platform.exists(path)) return Resumed::nothing;
  // A process that is swapping right now holds this lock.
  auto lock = platform.tryLock(context.installFolder, false);
  if (lock.error || !lock.value) return Resumed::nothing;
  auto text = platform.readFile(path, 16 << 20);
  if (text.error || !text.value) return Resumed::nothing;
  const auto journal = readJournal(*text.value);
  if (!journal) {
    // Nothing it names is touched, nor deleted as a leftover.
    platform.log("vusk: cannot read " + path + ": the interrupted update stays as it is");
    return Resumed::nothing;
  }
  const bool installing = journal->kind == Journal::Kind::install;
  if (journal->done) {
    if (installing) {
      finishInstall(context, *journal);
    } else {
      finishRollBack(context, *journal);
    }
    platform.log("vusk: finished the interrupted " +
                 std::string(installing ? "update to " : "roll-back of ") + journal->version);
    return Resumed::finished;
  }

  // Backwards, each move that was made is moved back. A move is made when
  // its entry has left `from` for `to`; one into the place of an entry moved
  // aside before it only once that entry is aside (its source may not have
  // been there yet when the journal was written).
  std::map<std::string, std::string> asideTo;
  for (const auto& move : journal->moves) {
    if (move.aside) asideTo[move.from] = move.to;
  }
  const auto made = [&](const Journal::Move& move) {
    // Both places hold an entry before an exchange and after it.
    if (move.exchange) return platform.identity(move.to) == move.identity;
    if (platform.exists(move.from) || !platform.exists(move.to)) return false;
    const auto aside = asideTo.find(move.to);
    return move.aside || aside == asideTo.end() || platform.exists(aside->second);
  };
  bool whole = true, executableMoved = false;
  Renames renames(platform);
  for (auto move = journal->moves.rbegin(); move != journal->moves.rend(); ++move) {
    if (!made(*move)) continue;
    const auto back = move->exchange ? renames.exchange(move->from, move->to)
                                     : renames.move(move->to, move->from);
    if (back.error) {
      platform.log("vusk: cannot move " + move->to + " back: " + *back.error);
      whole = false;
      continue;
    }
    executableMoved = executableMoved || touches(*move, context.executable);
  }
  if (!whole) return Resumed::nothing;  // the journal stays for the next start
  platform.removeAll(path);
  platform.log("vusk: undid the interrupted " +
               std::string(installing ? "update to " : "roll-back of ") + journal->version);
  if (!executableMoved) return Resumed::undone;
  // This process may be the program that was moved away: the folder's own starts instead.
  platform.startDetached(context.executable, context.arguments, context.startFolder);
  return Resumed::restarted;
}

}  // namespace vusk::update
