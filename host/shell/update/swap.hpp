// Steps that the installation and the roll-back share: renames that are
// retried while the system reports the entry in use, undone in reverse
// order on a failure, and the uninstall entry's version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update.hpp"

namespace vusk::update {

std::string parentOf(const std::string& path);
std::string baseOf(const std::string& path);
std::string joined(const std::string& folder, std::string_view name);

// The name an entry of `folder` is moved aside to: "." + name + ".old-" + process number.
std::string asideOf(const std::string& folder, std::string_view name, int process);

// The work folders of installations lie beside the install folder, named
// this and the number of the installing process.
std::string workPrefix(const std::string& installName);

class Renames {
 public:
  explicit Renames(Platform& platform) : platform_(platform) {}
  // Tried up to 10 times while the entry is busy, waiting n × 100 ms after the n-th failure.
  Status move(const std::string& from, const std::string& to);
  // The same for two entries that trade places.
  Status exchange(const std::string& a, const std::string& b);
  // Every move so far, backwards; false when one could not be moved back.
  bool undo();

 private:
  struct Done {
    std::string from, to;
    bool exchange = false;
  };
  // One step, forwards or back, tried as `move` says; the last error, if any.
  std::optional<RenameError> tried(const Done& step, bool back);
  Status made(const Done& step);
  Platform& platform_;
  std::vector<Done> done_;
};

// Sets DisplayVersion of the uninstall entry that names this install folder.
void recordVersion(const Context& context, const std::string& version);

// What a swap of the install folder (an installation or a roll-back) writes
// down before its first rename: every move it will make, in order. Until
// `done` a later start undoes the moves that were made; once every move is
// made, it finishes the swap instead.
struct Journal {
  enum class Kind { install, rollBack };
  struct Move {
    std::string from, to;
    bool aside = false;  // an entry of the install folder moved out of the way
    // `from` and `to` trade places; `identity` is the entry at `from` before,
    // found at `to` once this is made.
    bool exchange = false;
    std::string identity = {};
  };
  Kind kind = Kind::install;
  std::string version;   // the version installed, or the one rolled back
  std::string previous;  // the version it replaces, or the one put back
  std::vector<Move> moves;
  bool done = false;
};

// The moves that put the entry at `from` in the place of `to`, the entry
// there (if any) going to `aside`. For the program the two first trade
// places and the old one then goes aside from `from`: the program's place is
// never empty, so whatever cuts the swap off, the program can be started and
// its start finishes or undoes the swap.
void replaceEntry(Platform& platform, Journal& journal, const std::string& from,
                  const std::string& to, const std::string& aside, bool program);
// Makes one move of a journal.
Status make(Renames& renames, const Journal::Move& move);

std::string journalText(const Journal& journal);
// No value when the text is not a whole journal.
std::optional<Journal> readJournal(std::string_view text);
// Written through a temporary file and flushed, so it is whole or absent.
Status writeJournal(const Context& context, const Journal& journal);
std::string journalPath(const Context& context);

// What is left once every move of a swap is made: the moved-aside entries
// kept as the previous version with its mark (an installation), or deleted
// with the failed version noted (a roll-back); the uninstall entry's
// version; then the journal goes.
void finishInstall(const Context& context, const Journal& journal);
void finishRollBack(const Context& context, const Journal& journal);

}  // namespace vusk::update
