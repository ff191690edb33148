/*
 * Turns a delta file and the installed folder into a new folder, in two passes. The first parses
 * the contents list, checks every entry and works out where its data block lies; the second
 * creates folders, links and files in list order and trusts those offsets. A file is filled from
 * one of three sources: its own DEFLATE stream, a plain copy of an installed file, or a patch
 * against one. All three write through the same size and hash check, and the real output is
 * finished after that check passes.
 */
#include "delta.hpp"

#include <algorithm>
#include <set>

#include "archive.hpp"
#include "json.hpp"
#include "statement.hpp"
#include "text.hpp"

namespace vusk::update {

namespace {

using Json = nlohmann::json;

constexpr std::string_view notDelta = "not a delta update";
constexpr std::string_view damaged = "damaged delta update";
// applyDelta recognises this text and the next by comparing strings, so patch and Checked must
// report exactly these constants for the failure to be tied to an entry.
constexpr std::string_view damagedPatch = "damaged patch";
constexpr std::string_view tooLong = "more bytes than its size";
constexpr __int128 reach = __int128{1} << 40;  // how far the old position may move

// The bytes of file[offset, offset + length), in order.
Source range(Input& file, std::uint64_t offset, std::uint64_t length) {
  // The position lives in the closure and advances by what was really read, so short reads are
  // fine. `file` is held by reference and must outlive the returned function.
  return [&file, offset, length, done = std::uint64_t{0}](char* into, std::size_t size) mutable {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - done));
    if (step == 0) return Returned<std::size_t>{0, std::nullopt};
    auto got = file.read(offset + done, into, step);
    if (!got.error) done += got.value;
    // Zero bytes here means the file stopped before the range did; passed on as it is, it would
    // look like a normal end of the stream.
    if (!got.error && got.value == 0) return Returned<std::size_t>::fail("the file ended early");
    return got;
  };
}

// A raw DEFLATE stream read exactly: a stream that ends early is damaged.
class Stream {
 public:
  Stream(Input& file, std::uint64_t offset, std::uint64_t length)
      : inflate_(range(file, offset, length), Inflate::Wrapper::raw) {}

  // Exactly `length` bytes; false when the stream cannot give them.
  bool read(char* into, std::size_t length) {
    // Inflate may hand out less than asked for, so the loop goes on until the length is filled. A
    // read error and an early end both come back as false.
    while (length > 0) {
      auto got = inflate_.read(into, length);
      if (got.error || got.value == 0) return false;
      into += got.value;
      length -= got.value;
    }
    return true;
  }

  // The encoding leb128 reads, taken byte by byte because the numbers come out of an inflating
  // stream rather than a buffer.
  std::optional<std::uint64_t> number() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      char c = 0;
      if (!read(&c, 1)) return std::nullopt;
      const auto byte = static_cast<unsigned char>(c);
      if (i == 9 && byte > 1) return std::nullopt;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
  }

  Inflate& inflate() { return inflate_; }

 private:
  Inflate inflate_;
};

// What a new file receives: every byte through a SHA-256 and a limit of its size.
class Checked : public Output {
 public:
  Checked(Output& out, std::uint64_t size) : out_(out), size_(size) {}
  Status write(std::string_view bytes) override {
    // `written_` never passes `size_`, so the subtraction cannot wrap. The refusal comes before
    // the hash and the output see the bytes.
    if (bytes.size() > size_ - written_) return Status::fail(std::string(tooLong));
    written_ += bytes.size();
    digest_.add(bytes);
    return out_.write(bytes);
  }
  // Does nothing on purpose: applyDelta finishes the wrapped output itself, with the entry's mode,
  // once matches() has agreed.
  Status finish(unsigned) override { return {}; }
  // Too many bytes are refused in write; a file that came out too short is caught here. The hash
  // is compared as exact text.
  bool matches(const std::string& sha256) { return written_ == size_ && digest_.hex() == sha256; }

 private:
  Output& out_;
  std::uint64_t size_;
  std::uint64_t written_ = 0;
  Sha256 digest_;
};

// A relative path of named parts only.
bool plainPath(std::string_view path) {
  // An empty part covers three cases at once: "/a" (absolute), "a//b" and "a/" are all refused,
  // while "a/b" passes.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  for (std::string_view rest = path;;) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// One entry as the contents write it; false when a member has the wrong kind.
bool readItem(const Json& item, DeltaItem& entry) {
  if (!item.is_object()) return false;
  std::int64_t mode = 0, size = 0, data = 0;
  for (auto error : {readText(item, "path", entry.path, ""), readTruth(item, "dir", entry.dir, ""),
                     readText(item, "link", entry.link, ""), readWhole(item, "mode", mode, ""),
                     readWhole(item, "size", size, ""), readText(item, "sha256", entry.sha256, ""),
                     readText(item, "from", entry.from, ""), readWhole(item, "data", data, "")}) {
    if (error) return false;
  }
  // Refused before the casts, since -1 would turn into 2^64 - 1.
  if (size < 0 || data < 0) return false;
  // Keeps the nine permission bits; set-user-ID and other higher bits are dropped.
  entry.mode = static_cast<unsigned>(mode & 0777);
  entry.size = static_cast<std::uint64_t>(size);
  entry.data = static_cast<std::uint64_t>(data);
  return true;
}

// Copies until a read gives nothing and compares no sizes itself; applyDelta passes a Checked as
// `to`, which stops a source that is too long.
Status copy(Input& from, Output& to) {
  std::vector<char> buffer(65536);
  for (std::uint64_t at = 0;;) {
    auto got = from.read(at, buffer.data(), buffer.size());
    if (got.error) return Status::fail(*got.error);
    if (got.value == 0) return {};
    at += got.value;
    if (auto written = to.write({buffer.data(), got.value}); written.error) return written;
  }
}

}  // namespace

// Seven bits per byte, lowest first, with the high bit meaning more follow: AC 02 gives 0x2C + (2
// << 7) = 300. `at` ends up behind the bytes consumed, so calls can be chained.
std::optional<std::uint64_t> leb128(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10 && at < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    // Nine bytes carry 63 bits, so the tenth may add a single one; anything larger would not fit
    // in 64 bits.
    if (i == 9 && byte > 1) return std::nullopt;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

Returned<DeltaContents> readDelta(Input& file, std::string_view running, std::string_view offered) {
  using Read = Returned<DeltaContents>;
  const auto fail = [](std::string_view text) { return Read::fail(std::string(text)); };
  // The 13 bytes of the magic plus the longest possible length number, 10 bytes. A shorter file
  // just gives a shorter head.
  std::string head(23, '\0');
  auto got = file.read(0, head.data(), head.size());
  if (got.error) return Read::fail(*got.error);
  head.resize(got.value);
  if (head.size() < deltaMagic.size() || !head.starts_with(deltaMagic)) return fail(notDelta);

  std::size_t at = deltaMagic.size();
  const auto packed = leb128(head, at);
  const std::uint64_t size = file.size();
  if (!packed || *packed > size - at) return fail(damaged);
  std::string text;
  {
    Inflate contents(range(file, at, *packed), Inflate::Wrapper::raw);
    std::vector<char> buffer(65536);
    for (;;) {
      auto piece = contents.read(buffer.data(), buffer.size());
      if (piece.error) return fail(damaged);
      if (piece.value == 0) break;
      // Checked before appending, so a small packed list cannot inflate past the limit in memory.
      if (piece.value > contentsLimit - text.size()) return fail(damaged);
      text.append(buffer.data(), piece.value);
    }
  }
  if (!validUtf8(text)) return fail(damaged);
  auto json = parseJson(text, "the delta's contents");
  if (json.error || !json.value.is_object()) return fail(damaged);
  Read read;
  DeltaContents& contents = read.value;
  const auto entries = json.value.find("entries");
  if (readText(json.value, "from", contents.from, "") ||
      readText(json.value, "version", contents.version, "") ||
      (entries != json.value.end() && !entries->is_null() && !entries->is_array()))
    return fail(damaged);
  // A delta fits exactly one pair of versions, so both must match as text before any entry is
  // looked at.
  if (contents.from != running || contents.version != offered) {
    return Read::fail("the delta updates " + contents.from + " to " + contents.version + ", not " +
                      std::string(running) + " to " + std::string(offered));
  }

  // Data blocks follow the list back to back in entry order, with no offsets stored. With a
  // 200-byte list (its length takes 2 bytes) the first block starts at 13 + 2 + 200 = 215; if it
  // holds 50 bytes, the next starts at 265.
  std::uint64_t offset = at + *packed;
  std::uint64_t unpacked = 0;
  std::set<std::string> seen;
  Links links;
  // A missing or null "entries" counts as an empty list.
  for (const Json& item :
       entries != json.value.end() && entries->is_array() ? *entries : Json::array()) {
    DeltaItem entry;
    if (!readItem(item, entry) || !plainPath(entry.path) || !seen.insert(entry.path).second)
      return fail(damaged);
    // `offset` never passes `size`, so the subtraction cannot wrap, and the block is known to lie
    // within the file.
    if (entry.data > size - offset) return fail(damaged);
    const bool link = !entry.link.empty();
    if (entry.dir && link) return fail(damaged);
    if ((entry.dir || link) && (entry.size != 0 || entry.data != 0 || !entry.from.empty()))
      return fail(damaged);
    // A new file needs a data block even when it is empty, because an empty DEFLATE stream still
    // takes bytes. With `from` set, no data means an unchanged copy.
    if (!entry.dir && !link && entry.from.empty() && entry.data == 0) return fail(damaged);
    if (!entry.from.empty() && !plainPath(entry.from)) return fail(damaged);
    if (link && !linkStaysInside(entry.path, entry.link))
      return Read::fail("delta update link " + quote(entry.path) + " points outside the app");
    if (link) links.emplace_back(entry.path, entry.link);
    // However well it packs, the new folder holds no more than an archive may.
    if (entry.size > unpackLimit - unpacked)
      return Read::fail("delta update unpacks to more than " + std::to_string(unpackLimit) +
                        " bytes");
    unpacked += entry.size;
    entry.offset = offset;
    offset += entry.data;
    contents.entries.push_back(std::move(entry));
  }
  // The blocks must use up the file exactly; bytes left over mean that the list and the data
  // disagree.
  if (offset != size) return fail(damaged);
  // Has to wait until all links are collected, since a later link can change where an earlier one
  // leads.
  if (const auto out = linkLeadingOut(links))
    return Read::fail("delta update link " + quote(*out) + " points outside the app");
  return read;
}

// The block holds three numbers (record count, control length, diff length) and then three raw
// DEFLATE streams: control, diff and extra. Extra has no stored length and takes the rest: in a
// 100-byte block with a 3-byte head, 20 of control and 50 of diff, it starts at 73 and has 27
// bytes.
Status patch(Output& out, std::uint64_t newSize, Input& old, Input& file, std::uint64_t offset,
             std::uint64_t length) {
  const auto fail = [] { return Status::fail(std::string(damagedPatch)); };
  // Three numbers of at most 10 bytes, cut to the block so that they are not read from the next
  // one.
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(30, length)), '\0');
  auto got = file.read(offset, head.data(), head.size());
  if (got.error) return Status::fail(*got.error);
  head.resize(got.value);
  std::size_t at = 0;
  const auto records = leb128(head, at);
  const auto controlLength = leb128(head, at);
  const auto diffLength = leb128(head, at);
  if (!records || !controlLength || !diffLength) return fail();
  // The first test keeps `newSize + 1` from wrapping to 0. The record limit bounds the loop even
  // when records produce no bytes. The control length is checked before it is subtracted in the
  // diff test.
  if (newSize == UINT64_MAX || *records > newSize + 1 || *controlLength > length - at ||
      *diffLength > length - at - *controlLength)
    return fail();
  Stream control(file, offset + at, *controlLength);
  Stream diff(file, offset + at + *controlLength, *diffLength);
  const std::uint64_t extraAt = at + *controlLength + *diffLength;
  Stream extra(file, offset + extraAt, length - extraAt);

  const auto oldSize = static_cast<__int128>(old.size());
  std::vector<char> piece(patchPiece), before(patchPiece);
  // Signed, as a move may lead in front of the old file, and wide enough that adding 64-bit counts
  // cannot overflow.
  __int128 position = 0;
  std::uint64_t due = newSize;
  for (std::uint64_t record = 0; record < *records; ++record) {
    if (position < -reach || position > reach) return fail();
    const auto add = control.number();
    const auto copied = control.number();
    const auto move = control.number();
    // Comparing `*copied` with what `*add` leaves avoids the sum of the two, which could wrap.
    if (!add || !copied || !move || *add > due || *copied > due - *add) return fail();
    // Zig-zag: 0, -1, 1, -2 ... travel as 0, 1, 2, 3 ...
    const __int128 step =
        (*move & 1) ? -static_cast<__int128>(*move >> 1) - 1 : static_cast<__int128>(*move >> 1);
    for (std::uint64_t done = 0; done < *add;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(patchPiece, *add - done));
      if (!diff.read(piece.data(), n)) return fail();
      // The installed bytes under this piece; 0 outside the installed file.
      std::fill_n(before.begin(), n, 0);
      // The piece may overlap the old file partly or not at all. At position -3 with n = 10, start
      // is 0 and end 7, so old bytes 0 to 6 land in before[3] to before[9] and the first three
      // stay 0.
      const __int128 from = position + done;
      const __int128 start = std::max<__int128>(from, 0);
      const __int128 end = std::min<__int128>(from + n, oldSize);
      for (__int128 at = start; at < end;) {
        auto read = old.read(static_cast<std::uint64_t>(at), before.data() + (at - from),
                             static_cast<std::size_t>(end - at));
        if (read.error) return Status::fail(*read.error);
        if (read.value == 0) return Status::fail("the installed file ended early");
        at += read.value;
      }
      // The sum wraps at 256: a diff byte 03 over an old byte FE gives 01. Where `before` is 0,
      // the diff byte goes out as it is.
      for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(piece[i] + before[i]);
      if (auto written = out.write({piece.data(), n}); written.error) return written;
      done += n;
    }
    position += *add;
    // Bytes with no counterpart in the old file; they leave the old position where it is.
    for (std::uint64_t done = 0; done < *copied;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(patchPiece, *copied - done));
      if (!extra.read(piece.data(), n)) return fail();
      if (auto written = out.write({piece.data(), n}); written.error) return written;
      done += n;
    }
    due -= *add + *copied;
    // The move counts from the end of the added part. From position 100 with 20 added, a stored 9
    // means -5 and leads to 115.
    position += step;
  }
  // The last move has not been through the check at the top of the loop. `due` must be 0, so the
  // records have to yield the new size exactly.
  if (position < -reach || position > reach || due != 0) return fail();
  return {};
}

// Stops at the first failure and removes nothing itself, so the new folder may be left partly
// built.
Status applyDelta(Platform& platform, Input& file, std::string_view running,
                  std::string_view offered, const std::string& installed,
                  const std::string& fresh) {
  auto contents = readDelta(file, running, offered);
  if (contents.error) return Status::fail(*contents.error);
  auto from = platform.openTree(installed, false);
  if (from.error) return Status::fail(*from.error);
  auto into = platform.openTree(fresh, true);
  if (into.error) return Status::fail(*into.error);
  Tree& tree = *into.value;
  for (const DeltaItem& entry : contents.value.entries) {
    // Gives damage in the delta's data a message that names the entry; other errors, such as a
    // failed disk read, pass through unchanged.
    const auto made = [&](const Status& status) {
      const bool wrong =
          status.error && (*status.error == damagedPatch || *status.error == tooLong);
      return wrong ? Status::fail("the delta update made " + entry.path + " wrong") : status;
    };
    // The list need not name a parent folder before the files in it.
    if (const auto slash = entry.path.rfind('/'); slash != std::string::npos) {
      if (auto folder = tree.makeFolder(entry.path.substr(0, slash)); folder.error) return folder;
    }
    if (entry.dir) {
      if (auto folder = tree.makeFolder(entry.path); folder.error) return folder;
      continue;
    }
    if (!entry.link.empty()) {
      if (auto link = tree.makeLink(entry.path, entry.link); link.error) return link;
      continue;
    }
    auto out = tree.createFile(entry.path);
    if (out.error) return Status::fail(*out.error);
    Checked checked(*out.value, entry.size);
    if (entry.from.empty()) {
      Stream whole(file, entry.offset, entry.data);
      std::vector<char> buffer(65536);
      for (;;) {
        // Read directly rather than through Stream::read, because the end of the stream, not a
        // length, ends the file; Checked watches the size.
        auto got = whole.inflate().read(buffer.data(), buffer.size());
        if (got.error) return made(Status::fail(std::string(damagedPatch)));
        if (got.value == 0) break;
        if (auto written = made(checked.write({buffer.data(), got.value})); written.error)
          return written;
      }
    } else {
      auto old = from.value->openFile(entry.from);
      if (old.error) return Status::fail(*old.error);
      const Status filled =
          entry.data == 0 ? copy(*old.value, checked)
                          : patch(checked, entry.size, *old.value, file, entry.offset, entry.data);
      if (auto status = made(filled); status.error) return status;
    }
    // Must come before finish, so that a file with the wrong content is not finished.
    if (!checked.matches(entry.sha256))
      return Status::fail("the delta update made " + entry.path + " wrong");
    if (auto finished = out.value->finish(entry.mode); finished.error) return finished;
  }
  return {};
}

}  // namespace vusk::update
