// Delta updates: the new version's folder built from the installed one and a
// delta file (its contents list, then one data block per entry), every file
// checked against its size and SHA-256. A failure falls back to the archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

namespace vusk::update {

inline constexpr std::string_view deltaMagic = "vusk delta 1\n";
inline constexpr std::uint64_t contentsLimit = 16777216;  // the unpacked contents list
inline constexpr std::size_t patchPiece = 32768;

struct DeltaItem {
  std::string path;
  bool dir = false;
  std::string link;
  unsigned mode = 0;
  std::uint64_t size = 0;
  std::string sha256;
  std::string from;
  std::uint64_t data = 0;
  std::uint64_t offset = 0;  // where its data block starts in the file
};

struct DeltaContents {
  std::string from;
  std::string version;
  std::vector<DeltaItem> entries;
};

// Reads and checks the whole delta file before anything is built.
Returned<DeltaContents> readDelta(Input& file, std::string_view running, std::string_view offered);

// Writes the new file of a changed entry from the installed file and the
// patch block at `offset` of `file`.
Status patch(Output& out, std::uint64_t newSize, Input& old, Input& file, std::uint64_t offset,
             std::uint64_t length);

// Builds the new folder (which must not exist yet) from the installed one.
Status applyDelta(Platform& platform, Input& file, std::string_view running,
                  std::string_view offered, const std::string& installed, const std::string& fresh);

// Unsigned LEB128 of at most 10 bytes; no value when unreadable.
std::optional<std::uint64_t> leb128(std::string_view bytes, std::size_t& at);

}  // namespace vusk::update
