// The full archive: a gzip-compressed tar file whose top level is the
// program folder's. A small reader of our own, since the entry rules are
// exact: regular files, folders and links that stay inside, nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../result.hpp"
#include "platform.hpp"

namespace vusk::update {

inline constexpr std::uint64_t unpackLimit = 8589934592;      // 8 GiB of files in all
inline constexpr std::uint64_t specialHeaderLimit = 1048576;  // long names and pax records

// Fills `into` with up to `length` bytes; 0 at the end of the stream.
using Source = std::function<Returned<std::size_t>(char* into, std::size_t length)>;

// Inflates a gzip stream (one member or several back to back) or one raw
// DEFLATE stream.
class Inflate {
 public:
  enum class Wrapper { gzip, raw };
  Inflate(Source compressed, Wrapper wrapper);
  ~Inflate();
  Inflate(const Inflate&) = delete;
  Inflate& operator=(const Inflate&) = delete;
  // 0 at the end of the stream.
  Returned<std::size_t> read(char* into, std::size_t length);
  bool ended() const;

 private:
  Source compressed_;
  struct State;
  std::unique_ptr<State> state_;
};

struct TarEntry {
  std::string name;  // as the archive writes it, long names and pax paths applied
  char type = 0;
  unsigned mode = 0;
  std::uint64_t size = 0;
  std::string linkTarget;
};

// Reads the entries one after another; the data of the current entry is read
// before the next header (what is left of it is skipped).
class TarReader {
 public:
  explicit TarReader(Source bytes);
  // No value at the end of the archive.
  Returned<std::optional<TarEntry>> next();
  Returned<std::size_t> readData(char* into, std::size_t length);

 private:
  Returned<std::size_t> fill(char* into, std::size_t length);  // exactly, or fewer at the end
  Status skip(std::uint64_t length);
  Returned<std::string> special(std::uint64_t size);
  Source bytes_;
  std::uint64_t left_ = 0;     // data of the current entry still unread
  std::uint64_t padding_ = 0;  // after it, to the next 512-byte block
};

// "/"-separated, "." and ".." resolved (an absolute path stays absolute).
std::string cleanPath(std::string_view path);

// The entry's cleaned name when it may be written into the program folder;
// `unpacked` adds up the files' sizes.
Returned<std::string> checkEntry(const TarEntry& entry, std::uint64_t& unpacked);

// A link target, joined to the link's own folder, stays inside the folder.
bool linkStaysInside(std::string_view cleanName, std::string_view target);

// The links of a tree: cleaned path and target, in the order they came.
using Links = std::vector<std::pair<std::string, std::string>>;

// The first link whose target, followed through the other links, leads out
// of the tree (or loops); none when every one stays inside. A target judged
// on its text alone can still leave through another link ("l" -> "." and
// "x" -> "l/..").
std::optional<std::string> linkLeadingOut(const Links& links);

// Unpacks the archive into the tree, checking every entry before writing it.
Status unpack(Input& archive, Tree& into);

}  // namespace vusk::update
