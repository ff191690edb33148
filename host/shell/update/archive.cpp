/*
 * Unpacks a gzip-compressed tar archive into a folder tree and refuses archives that would write
 * or link outside it. Bytes are pulled, not pushed: unpack asks TarReader for the next entry,
 * TarReader asks Inflate for plain bytes, and Inflate asks its source for compressed ones, so only
 * small buffers are held. Each entry's path, type and size are checked before anything is made for
 * it. The symbolic links are judged once more together at the end, because what one link means
 * depends on the others. Errors travel back as values and end the unpacking.
 */
#include "archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "text.hpp"

namespace vusk::update {

namespace {

constexpr std::size_t block = 512;
constexpr std::string_view truncatedArchive = "unexpected end of the update archive";
constexpr std::string_view badHeader = "invalid tar header in the update archive";

// A tar text field that fills its whole width has no closing NUL, so the search for one is bounded
// by the field's length.
std::string field(const char* header, std::size_t at, std::size_t length) {
  const char* start = header + at;
  return std::string(start, strnlen(start, length));
}

// An octal number (spaces and NULs around it ignored) or, with the top bit of
// its first byte set, a big-endian base-256 one.
std::optional<std::uint64_t> number(const char* header, std::size_t at, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(header + at);
  if (bytes[0] & 0x80) {
    // A first byte of exactly 0x80 is only the marker and adds nothing to the value; the remaining
    // bytes are the number.
    if (bytes[0] != 0x80) return std::nullopt;  // negative or beyond 63 bits
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < length; ++i) {
      // Checked before the shift: a value below 2^55 stays below 2^63 after taking eight more
      // bits. Bytes ending in 02 00, with zeros before them, give 2 * 256 + 0 = 512.
      if (value >> 55) return std::nullopt;
      value = value << 8 | bytes[i];
    }
    return value;
  }
  // Padding is trimmed at both ends only; a space between digits fails below. A field of nothing
  // but padding leaves no digits and counts as 0.
  std::size_t first = 0, last = length;
  while (first < last && (bytes[first] == ' ' || bytes[first] == 0)) ++first;
  while (last > first && (bytes[last - 1] == ' ' || bytes[last - 1] == 0)) --last;
  std::uint64_t value = 0;
  for (std::size_t i = first; i < last; ++i) {
    // Three more bits on a value below 2^60 still stay below 2^63. "0000644" followed by a NUL
    // gives 6 * 64 + 4 * 8 + 4 = 420.
    if (bytes[i] < '0' || bytes[i] > '7' || (value >> 60)) return std::nullopt;
    value = value * 8 + (bytes[i] - '0');
  }
  return value;
}

// The sum runs over the whole header with the eight bytes of the checksum field itself counted as
// spaces, since the sum was not known when it was taken. Some tar writers added the bytes as
// signed characters, so either sum is accepted; the two differ only when a byte is above 127.
bool checksumHolds(const char* header) {
  const auto stored = number(header, 148, 8);
  if (!stored) return false;
  std::uint64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (std::size_t i = 0; i < block; ++i) {
    const bool inField = i >= 148 && i < 156;
    unsignedSum += inField ? ' ' : static_cast<unsigned char>(header[i]);
    signedSum += inField ? ' ' : static_cast<signed char>(header[i]);
  }
  return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

// Records "length key=value\n" of a pax header; false when malformed.
bool paxRecords(std::string_view data, std::map<std::string, std::string>& into) {
  // The length counts the whole record: its own digits, the space and the line feed. In "12
  // path=a/b\n" the space is at 2, so the record is the 12 - 2 - 2 = 8 characters from position 3,
  // "path=a/b".
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20) return false;
    std::uint64_t length = 0;
    for (const char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The order matters: the length is held against the data before the byte at its end is read,
    // and the first test keeps the subtraction below from wrapping.
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return false;
    const std::string_view record = data.substr(space + 1, length - space - 2);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    // A key that comes twice keeps its last value; the value may itself contain "=", as only the
    // first one splits.
    into[std::string(record.substr(0, equals))] = std::string(record.substr(equals + 1));
    data.remove_prefix(length);
  }
  return true;
}

// Types whose size field carries no data.
bool headerOnly(char type) {
  // These are links, devices, folders and pipes. A size in such a header must not be skipped as
  // data, or the reader would lose its place and take later bytes for a header.
  return std::string_view("123456").find(type) != std::string_view::npos;
}

}  // namespace

// ---- inflating -------------------------------------------------------------------

struct Inflate::State {
  // Zeroed, so that zlib uses its own allocator.
  z_stream stream{};
  std::vector<unsigned char> input = std::vector<unsigned char>(65536);
  bool gzip = true;
  bool ended = false;  // the last stream has ended
  bool sourceDone = false;

  // Overwrites the input buffer, so it may run only once zlib has used up what is there. A source
  // that gives 0 bytes has ended, and is not asked again.
  std::optional<std::string> refill(const Source& source) {
    auto got = source(reinterpret_cast<char*>(input.data()), input.size());
    if (got.error) return got.error;
    sourceDone = got.value == 0;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got.value);
    return std::nullopt;
  }
};

Inflate::Inflate(Source compressed, Wrapper wrapper)
    : compressed_(std::move(compressed)), state_(new State) {
  state_->gzip = wrapper == Wrapper::gzip;
  // zlib takes the format from the window bits: 16 added means a gzip header and trailer are
  // required, a negative number means bare deflate data without either.
  inflateInit2(&state_->stream, state_->gzip ? 16 + MAX_WBITS : -MAX_WBITS);
}

Inflate::~Inflate() { inflateEnd(&state_->stream); }

bool Inflate::ended() const { return state_->ended; }

// Fills the caller's buffer as far as the stream allows, over as many refills as that takes. Once
// the last stream has ended, further calls give 0 bytes.
Returned<std::size_t> Inflate::read(char* into, std::size_t length) {
  using Read = Returned<std::size_t>;
  z_stream& z = state_->stream;
  z.next_out = reinterpret_cast<unsigned char*>(into);
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
  while (z.avail_out > 0 && !state_->ended) {
    if (z.avail_in == 0 && !state_->sourceDone) {
      if (auto error = state_->refill(compressed_)) return Read::fail(*error);
    }
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // In gzip another member may follow.
      if (state_->gzip && z.avail_in == 0 && !state_->sourceDone) {
        if (auto error = state_->refill(compressed_)) return Read::fail(*error);
      }
      // Bare deflate data ends with its first stream, whatever follows. For gzip the refill above
      // has just looked for more: no bytes left means the end, while any left must start another
      // member, whose output continues this one's.
      if (!state_->gzip || z.avail_in == 0) {
        state_->ended = true;
      } else {
        inflateReset(&z);
      }
      continue;
    }
    // No input, no more to come and no progress: the stream was cut off. With a source that is not
    // done, Z_BUF_ERROR is harmless and the next round refills.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && state_->sourceDone)
      return Read::fail(std::string(truncatedArchive));
    if (status != Z_OK && status != Z_BUF_ERROR)
      return Read::fail(std::string("the update archive is not gzip data: ") +
                        (z.msg ? z.msg : "damaged stream"));
  }
  return Read{length - z.avail_out, std::nullopt};
}

// ---- tar --------------------------------------------------------------------

TarReader::TarReader(Source bytes) : bytes_(std::move(bytes)) {}

// Sources may hand over less than asked for, so this asks until the buffer is full. A shorter
// result therefore means the end of the bytes, and the callers decide whether that is an error.
Returned<std::size_t> TarReader::fill(char* into, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    auto got = bytes_(into + done, length - done);
    if (got.error) return got;
    if (got.value == 0) break;
    done += got.value;
  }
  return {done, std::nullopt};
}

// Reads and drops the bytes, since an inflated stream cannot seek.
Status TarReader::skip(std::uint64_t length) {
  std::array<char, 16384> scratch;
  while (length > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, scratch.size()));
    auto got = fill(scratch.data(), step);
    if (got.error) return Status::fail(*got.error);
    if (got.value < step) return Status::fail(std::string(truncatedArchive));
    length -= step;
  }
  return {};
}

// Reads the data of an extension header with its padding, leaving the stream at the next header.
// The limit is tested before the allocation, as the size comes from the archive.
Returned<std::string> TarReader::special(std::uint64_t size) {
  using Text = Returned<std::string>;
  if (size > specialHeaderLimit)
    return Text::fail("update archive header of " + std::to_string(size) + " bytes is too large");
  std::string data(static_cast<std::size_t>(size), '\0');
  auto got = fill(data.data(), data.size());
  if (got.error) return Text::fail(*got.error);
  if (got.value < data.size()) return Text::fail(std::string(truncatedArchive));
  // Data is padded to full blocks: 27 bytes are followed by 485 of padding, 512 by none, which is
  // what the outer remainder is for.
  if (const auto status = skip((block - size % block) % block); status.error)
    return Text::fail(*status.error);
  return {std::move(data), std::nullopt};
}

// Moves to the next real entry; no value means the end of the archive. Extension headers on the
// way are collected and applied to the entry that follows them.
Returned<std::optional<TarEntry>> TarReader::next() {
  using Next = Returned<std::optional<TarEntry>>;
  // The caller may have read all, some or none of the last entry's data; readData keeps left_
  // current, so this lands on the next header in each case.
  if (const auto skipped = skip(left_ + padding_); skipped.error) return Next::fail(*skipped.error);
  left_ = padding_ = 0;
  std::optional<std::string> longName, longLink;
  std::map<std::string, std::string> pax;
  for (;;) {
    char header[block];
    auto got = fill(header, block);
    if (got.error) return Next::fail(*got.error);
    // Bytes that end exactly between two blocks are accepted as the end, even without the closing
    // zero blocks.
    if (got.value == 0) return Next{};
    if (got.value < block) return Next::fail(std::string(truncatedArchive));
    if (std::all_of(header, header + block, [](char c) { return c == 0; })) {
      // Two zero blocks close an archive. The second may be short or absent, but anything else in
      // it is an error.
      got = fill(header, block);
      if (got.error) return Next::fail(*got.error);
      if (got.value == 0 || std::all_of(header, header + got.value, [](char c) { return c == 0; }))
        return Next{};
      return Next::fail(std::string(badHeader));
    }
    if (!checksumHolds(header)) return Next::fail(std::string(badHeader));
    const char type = header[156];
    const auto size = number(header, 124, 12);
    const auto mode = number(header, 100, 8);
    if (!size || !mode) return Next::fail(std::string(badHeader));

    if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
      auto data = special(*size);
      if (data.error) return Next::fail(*data.error);
      // These long names are stored with a closing NUL, which is cut off here; without one the
      // whole text is kept.
      if (type == 'L') longName = data.value.substr(0, data.value.find('\0'));
      if (type == 'K') longLink = data.value.substr(0, data.value.find('\0'));
      std::map<std::string, std::string> records;
      if ((type == 'x' || type == 'g') && !paxRecords(data.value, records))
        return Next::fail("invalid pax header in the update archive");
      // Global records ('g') must be well formed but are not applied; only those of 'x' reach the
      // entry.
      if (type == 'x') {
        for (auto& [key, value] : records) pax[key] = std::move(value);
      }
      continue;
    }

    TarEntry entry;
    entry.type = type;
    entry.mode = static_cast<unsigned>(*mode & 07777);
    // The literal is split in two because "\000" in one piece would be read as a single octal
    // escape. Only this exact magic and version make the prefix field valid.
    const bool ustar = std::memcmp(header + 257,
                                   "ustar\0"
                                   "00",
                                   8) == 0;
    entry.name = field(header, 0, 100);
    // Names are taken from the weakest source to the strongest: the name field with its prefix,
    // then a long name, then a pax path.
    if (ustar && header[345]) entry.name = field(header, 345, 155) + "/" + entry.name;
    if (longName) entry.name = *longName;
    entry.linkTarget = longLink ? *longLink : field(header, 157, 100);
    std::uint64_t dataSize = *size;
    if (const auto path = pax.find("path"); path != pax.end()) entry.name = path->second;
    if (const auto link = pax.find("linkpath"); link != pax.end()) entry.linkTarget = link->second;
    if (const auto length = pax.find("size"); length != pax.end()) {
      const std::string& digits = length->second;
      // At most 19 digits, so the conversion below cannot overflow 64 bits.
      if (digits.empty() || digits.size() > 19 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        return Next::fail("invalid pax header in the update archive");
      dataSize = std::stoull(digits);
    }
    entry.size = headerOnly(type) ? 0 : dataSize;
    left_ = entry.size;
    // For 1000 bytes of data, 1000 % 512 is 488, so 24 bytes of padding follow.
    padding_ = (block - left_ % block) % block;
    return Next{std::move(entry), std::nullopt};
  }
}

// Never reads past the current entry; 0 bytes mean its data is used up, whereas an archive that
// ends earlier is an error.
Returned<std::size_t> TarReader::readData(char* into, std::size_t length) {
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, left_));
  if (step == 0) return {0, std::nullopt};
  auto got = fill(into, step);
  if (got.error) return got;
  if (got.value < step) return Returned<std::size_t>::fail(std::string(truncatedArchive));
  left_ -= step;
  return got;
}

// ---- entry rules --------------------------------------------------------------

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it. With nothing left to remove it is kept in a relative
      // path, so that callers can see it lead out, and dropped in a rooted one: "a/../../b" gives
      // "../b", "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string clean = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean += parts[i];
  }
  return clean.empty() ? "." : clean;
}

namespace {

// Expects a path from cleanPath, where a remaining ".." can only stand at the front. A name such
// as "..a" is an ordinary one.
bool leavesFolder(const std::string& clean) {
  return clean.starts_with('/') || clean == ".." || clean.starts_with("../");
}

}  // namespace

// Judges the text alone, against the folder that holds the link: for "a/b" the target "../c" gives
// "c" and stays, "../../c" gives "../c" and does not. Links met on the way are left to
// linkLeadingOut.
bool linkStaysInside(std::string_view cleanName, std::string_view target) {
  if (target.starts_with('/') || target.find('\0') != std::string_view::npos) return false;
  const auto slash = cleanName.rfind('/');
  const std::string folder =
      slash == std::string_view::npos ? "." : std::string(cleanName.substr(0, slash));
  return !leavesFolder(cleanPath(folder + "/" + std::string(target)));
}

namespace {

// Walks a link's target the way the system resolves it, through the links of
// the tree; `at` holds the parts of the folder reached so far.
class LinkWalk {
 public:
  explicit LinkWalk(const std::map<std::string, std::string>& targets) : targets_(targets) {}

  // False when the walk leaves the tree. The target's last part is followed
  // too when it is itself a step of another walk.
  bool walk(std::vector<std::string_view>& at, std::string_view target, bool followLast) {
    if (target.starts_with('/')) return false;
    for (std::string_view rest = target;;) {
      const auto slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      const bool last = slash == std::string_view::npos;
      rest = last ? std::string_view() : rest.substr(slash + 1);
      if (part == "..") {
        // `at` is the folder really reached, with links already resolved, so stepping up from an
        // empty one means leaving the tree.
        if (at.empty()) return false;
        at.pop_back();
      } else if (!part.empty() && part != ".") {
        at.push_back(part);
        if (!last || followLast) {
          const auto found = targets_.find(joinedParts(at));
          if (found != targets_.end()) {
            if (++followed_ > followLimit) return false;
            // The link's own name gives way to its target, which is resolved from the folder that
            // holds the link.
            at.pop_back();
            if (!walk(at, found->second, true)) return false;
          }
        }
      }
      if (last) return true;
    }
  }

 private:
  static constexpr int followLimit = 40;  // as the system's own: past it, a loop

  static std::string joinedParts(const std::vector<std::string_view>& parts) {
    std::string path;
    for (const auto part : parts) {
      if (!path.empty()) path += '/';
      path += part;
    }
    return path;
  }

  const std::map<std::string, std::string>& targets_;
  // Counted over the whole walk, nested links included, which also bounds the recursion when links
  // point at each other.
  int followed_ = 0;
};

}  // namespace

// Gives the path of the first link that leads out. It catches what the text alone hides: with
// "d/in" pointing to "..", a link "out" to "d/in/../x" reads as "d/x", but "d/in" is the root of
// the tree and the next ".." leaves it.
std::optional<std::string> linkLeadingOut(const Links& links) {
  const std::map<std::string, std::string> targets(links.begin(), links.end());
  for (const auto& [path, target] : links) {
    std::vector<std::string_view> at;
    // Collects the folders above the link: "a/b/c" starts the walk in "a", "b".
    for (std::string_view rest = path; rest.find('/') != std::string_view::npos;) {
      at.push_back(rest.substr(0, rest.find('/')));
      rest.remove_prefix(rest.find('/') + 1);
    }
    // A new walk for each link, so each has the full limit. The last part is not followed, because
    // a link found there is judged in its own turn.
    if (!LinkWalk(targets).walk(at, target, false)) return path;
  }
  return std::nullopt;
}

// Gives the cleaned path to use in place of the entry's name. `unpacked` must start at 0 and be
// passed along from entry to entry.
Returned<std::string> checkEntry(const TarEntry& entry, std::uint64_t& unpacked) {
  using Name = Returned<std::string>;
  const std::string clean = cleanPath(entry.name);
  // A NUL would cut the name short where the system reads it.
  if (clean == "." || leavesFolder(clean) || entry.name.find('\0') != std::string::npos)
    return Name::fail("invalid path in update archive: " + quote(entry.name));
  switch (entry.type) {
    case '0':
    case '\0':
      // The total never exceeds the limit, so the subtraction cannot wrap, as adding a huge
      // declared size could. The size counts before any data is written.
      if (entry.size > unpackLimit - unpacked)
        return Name::fail("update archive unpacks to more than " + std::to_string(unpackLimit) +
                          " bytes");
      unpacked += entry.size;
      break;
    case '5':
      break;
    case '2':
      if (!linkStaysInside(clean, entry.linkTarget))
        return Name::fail("update archive link " + quote(entry.name) + " points outside the app");
      break;
    default:
      // Hard links, devices and pipes end up here.
      return Name::fail("unsupported entry in update archive: " + quote(entry.name));
  }
  return {clean, std::nullopt};
}

// A failure can come after files and links were made, the link check even after all of them, and
// nothing is removed here; the tree is fit for use only after success.
Status unpack(Input& archive, Tree& into) {
  std::uint64_t offset = 0;
  Inflate gunzip(
      [&](char* bytes, std::size_t length) {
        auto got = archive.read(offset, bytes, length);
        if (!got.error) offset += got.value;
        return got;
      },
      Inflate::Wrapper::gzip);
  TarReader tar([&](char* bytes, std::size_t length) { return gunzip.read(bytes, length); });
  std::uint64_t unpacked = 0;
  std::vector<char> buffer(65536);
  Links links;
  for (;;) {
    auto entry = tar.next();
    if (entry.error) return Status::fail(*entry.error);
    if (!entry.value) {
      // A later link may turn an earlier one outwards, so all are judged together.
      if (const auto out = linkLeadingOut(links))
        return Status::fail("update archive link " + quote(*out) + " points outside the app");
      return {};
    }
    auto name = checkEntry(*entry.value, unpacked);
    if (name.error) return Status::fail(*name.error);
    const std::string& path = name.value;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) {
      // Archives need not list a folder before its files. Where they do, the same folder is asked
      // for more than once.
      if (auto made = into.makeFolder(path.substr(0, slash)); made.error) return made;
    }
    if (entry.value->type == '5') {
      if (auto made = into.makeFolder(path); made.error) return made;
      continue;
    }
    if (entry.value->type == '2') {
      if (auto made = into.makeLink(path, entry.value->linkTarget); made.error) return made;
      links.emplace_back(path, entry.value->linkTarget);
      continue;
    }
    auto file = into.createFile(path);
    if (file.error) return Status::fail(*file.error);
    for (;;) {
      auto got = tar.readData(buffer.data(), buffer.size());
      if (got.error) return Status::fail(*got.error);
      if (got.value == 0) break;
      if (auto written = file.value->write({buffer.data(), got.value}); written.error)
        return written;
    }
    // Only the read, write and execute bits are passed on; set-user-id, set-group-id and sticky
    // bits from the archive are dropped.
    if (auto finished = file.value->finish(entry.value->mode & 0777); finished.error)
      return finished;
  }
}

}  // namespace vusk::update
