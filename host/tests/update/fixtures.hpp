// Test fixtures of the updater: tar and gzip files made byte by byte (so a
// test can make the bad ones too), a key pair made at test time, a scratch
// folder with a snapshot of its tree, and a fake platform over the real
// Linux one that serves downloads from memory and fails what a test asks.
#pragma once

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/linux_platform.hpp"
#include "shell/update/statement.hpp"
#include "shell/update/update.hpp"

namespace fixture {

// ---- tar and gzip ----------------------------------------------------------------

struct TarItem {
  // Up to 100 bytes go into the header; the rest is cut off. A name of exactly 100 fills the field
  // with no zero after it.
  std::string name;
  char type = '0';
  unsigned mode = 0644;
  std::string data;
  std::string link;
  std::string prefix;   // the ustar prefix field
  long long size = -1;  // the size field, when not the data's
};

// Zero-padded digits with a closing NUL, width bytes in all: octal(0644, 8) gives 0000644 and the
// NUL. The value must fit into width - 1 digits, since further digits are cut from its low end.
inline std::string octal(unsigned long long value, std::size_t width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), value);
  return std::string(text, width - 1) + '\0';
}

inline std::string tarHeader(const TarItem& item) {
  std::string header(512, '\0');
  const auto put = [&](std::size_t at, std::string_view text, std::size_t width) {
    // Cuts a text at the width of its field, so a long name can't run into the next one.
    std::memcpy(header.data() + at, text.data(), std::min(text.size(), width));
  };
  put(0, item.name, 100);
  put(100, octal(item.mode, 8), 8);
  put(108, octal(1000, 8), 8);
  put(116, octal(1000, 8), 8);
  // A size of 0 or more is written as given, whatever the data holds, which lets a test make a
  // header that lies. The default of -1 takes the length of the data.
  put(124,
      octal(item.size >= 0 ? static_cast<unsigned long long>(item.size) : item.data.size(), 12),
      12);
  put(136, octal(0, 12), 12);
  header[156] = item.type;
  put(157, item.link, 100);
  // The literal is in two parts because \000 would be read as a single octal escape. The length is
  // given since the text has a NUL inside, where a plain string would stop.
  put(257,
      std::string_view("ustar\0"
                       "00",
                       8),
      8);
  put(345, item.prefix, 155);
  // The checksum is the sum of all header bytes with its own field counted as eight spaces, so the
  // spaces must be there before the sum is taken, and the other fields must be filled in already.
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  // Unsigned, so that bytes from 0x80 up, as in a UTF-8 name, add to the sum and don't lower it.
  for (const unsigned char c : header) sum += c;
  // Six digits and a NUL; the eighth byte of the field stays a space. The largest sum, 512 * 255 =
  // 130560, fits into six octal digits.
  put(148, octal(sum, 7), 7);
  return header;
}

inline std::string padded(std::string data) {
  // Rounds up to whole blocks of 512: 0 stays 0, 1 becomes 512, 512 stays and 513 becomes 1024.
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

inline std::string tar(const std::vector<TarItem>& items, bool end = true) {
  std::string out;
  for (const auto& item : items) out += tarHeader(item) + padded(item.data);
  // Two zero blocks mark the end. Without them the archive just stops after its last item.
  if (end) out += std::string(1024, '\0');
  return out;
}

inline std::string paxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // The length in front counts its own digits too, so it is raised until it fits. For path=x the
  // body has 8 bytes and 9 is right at once; for path=ab it has 9, 10 would need 11 bytes, and 11
  // fits.
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// Deflated with this window setting: 16 + 15 for gzip, -15 for a raw stream.
inline std::string deflated(const std::string& bytes, int windowBits) {
  // Zeroed, so zlib uses its own allocator.
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so the single call with Z_FINISH below can complete the stream. The
  // string is then cut to what was written.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string gzip(const std::string& bytes) { return deflated(bytes, 16 + MAX_WBITS); }

// ---- delta files ---------------------------------------------------------------

inline std::string deflateRaw(const std::string& bytes) { return deflated(bytes, -MAX_WBITS); }

inline std::string leb(unsigned long long value) {
  std::string out;
  // Low seven bits first, with the high bit set while more follow: 300 becomes AC 02. The loop
  // runs at least once, so 0 still gives one byte.
  do {
    const unsigned char low = value & 0x7F;
    value >>= 7;
    out += static_cast<char>(low | (value ? 0x80 : 0));
  } while (value);
  return out;
}

inline std::string zigzag(long long move) {
  // Folds the sign into the lowest bit so that small moves stay short either way: 0, -1, 1 and -5
  // become 0, 1, 2 and 9.
  return leb((static_cast<unsigned long long>(move) << 1) ^
             static_cast<unsigned long long>(move >> 63));
}

// One control record: bytes to add, bytes to copy, the old position's move.
struct Record {
  // Both count bytes of the new file. Adding also moves the old position forward by as much;
  // copying leaves it alone.
  unsigned long long add = 0, copy = 0;
  // Counted from where the add left the old position, and used by the next record. It may lead
  // before the start or past the end of the old file.
  long long move = 0;
};

// The patch that turns `old` into `fresh` along these records, made the
// plain way: each added byte is the new byte less the old one under it.
inline std::string patchFor(const std::string& old, const std::string& fresh,
                            const std::vector<Record>& records) {
  // The records, the differences and the copied bytes are gathered apart and packed as three
  // streams. The records must come to exactly the length of fresh: patchFor doesn't check it.
  std::string control, diff, extra;
  long long position = 0;
  std::size_t made = 0;
  for (const Record& r : records) {
    control += leb(r.add) + leb(r.copy) + zigzag(r.move);
    for (unsigned long long i = 0; i < r.add; ++i) {
      const long long at = position + static_cast<long long>(i);
      // Outside the old file the byte underneath counts as 0, so there the difference is the new
      // byte itself.
      const unsigned char under = at >= 0 && at < static_cast<long long>(old.size())
                                      ? old[static_cast<std::size_t>(at)]
                                      : 0;
      // The difference wraps around at 256: an 'a' (97) over a 't' (116) gives 237, and 116 + 237
      // = 353 comes back to 97.
      diff += static_cast<char>(static_cast<unsigned char>(fresh[made + i]) - under);
    }
    made += r.add;
    position += static_cast<long long>(r.add);
    // The copied bytes follow the added ones in the new file, so made must already have moved past
    // the add.
    extra += fresh.substr(made, r.copy);
    made += r.copy;
    position += r.move;
  }
  const std::string packedControl = deflateRaw(control), packedDiff = deflateRaw(diff);
  // Only the first two streams have their length in the header. The third runs to the end of the
  // block, so the block's own length has to be known from outside.
  return leb(records.size()) + leb(packedControl.size()) + leb(packedDiff.size()) + packedControl +
         packedDiff + deflateRaw(extra);
}

// A delta file: the magic line, the contents' packed length, the contents, the blocks.
inline std::string deltaFile(const std::string& contents, const std::vector<std::string>& blocks,
                             const std::string& magic = "vusk delta 1\n") {
  const std::string packed = deflateRaw(contents);
  std::string file = magic + leb(packed.size()) + packed;
  // Joined with nothing between them. A reader finds each block from the data lengths of the
  // entries, so blocks must be in the order of the entries.
  for (const auto& block : blocks) file += block;
  return file;
}

// ---- keys and statements -------------------------------------------------------------

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The length from sodium counts the closing NUL, which is dropped here.
  out.resize(out.size() - 1);
  return out;
}

inline std::string sha256(std::string_view bytes) {
  vusk::update::Sha256 digest;
  digest.add(bytes);
  return digest.hex();
}

struct Keys {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  Keys() {
    // Below 0 is a failure; a library that is already set up gives 1, so several Keys can be made
    // in one process.
    if (sodium_init() < 0) std::abort();
    // A new pair each time, so a signature verifies only with the public key of the same Keys
    // object.
    crypto_sign_keypair(publicKey, secretKey);
  }
  std::string publicBase64() const {
    return base64({reinterpret_cast<const char*>(publicKey), sizeof publicKey});
  }
  std::string sign(const std::string& text) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), secretKey);
    return base64({reinterpret_cast<const char*>(signature), sizeof signature});
  }
  // The signature of a file's statement.
  std::string signFile(std::string_view kind, std::string_view version, std::string_view from,
                       const std::string& bytes, std::string_view identifier = "org.example.sorvel",
                       std::string_view target = "windows-amd64") const {
    // The statement ties the digest to identifier, kind, target, version and from, so a signature
    // made for an archive doesn't serve for a delta of the same bytes.
    return sign(
        vusk::update::statementText({identifier, kind, target, version, from, sha256(bytes)}));
  }
};

// A delta file made entry by entry, sizes and digests filled in.
struct Delta {
  // The versions that Installed::apply uses by default. A test sets them to make a delta that
  // doesn't fit its offer.
  std::string from = "1.3.5", version = "1.4.0";
  // An empty array and not null, so a delta without entries is still written as a list.
  nlohmann::json entries = nlohmann::json::array();
  // One for each entry, in the same order, empty where the entry has no data. A test that alters a
  // block's length must also set data in the entry.
  std::vector<std::string> blocks;

  void item(nlohmann::json entry, const std::string& block = "") {
    // Left out for an empty block, so a folder, a link or a kept file carries no data length
    // unless the test gives one.
    if (!block.empty()) entry["data"] = block.size();
    entries.push_back(std::move(entry));
    blocks.push_back(block);
  }
  void folder(const std::string& path) { item({{"path", path}, {"dir", true}}); }
  void link(const std::string& path, const std::string& target) {
    item({{"path", path}, {"link", target}});
  }
  void added(const std::string& path, const std::string& bytes, unsigned mode = 0644) {
    item({{"path", path},
          {"mode", mode},
          {"size", bytes.size()},
          {"sha256", fixture::sha256(bytes)}},
         fixture::deflateRaw(bytes));
  }
  void kept(const std::string& path, const std::string& from, const std::string& bytes,
            unsigned mode = 0644) {
    // The bytes aren't stored; they only give the size and digest. Passing something other than
    // the installed content makes an entry that must fail.
    item({{"path", path},
          {"mode", mode},
          {"size", bytes.size()},
          {"sha256", fixture::sha256(bytes)},
          {"from", from}});
  }
  void changed(const std::string& path, const std::string& from, const std::string& old,
               const std::string& fresh, const std::vector<Record>& records, unsigned mode = 0644) {
    // The caller's old text must be what the installed file holds, since the differences are taken
    // against it.
    item({{"path", path},
          {"mode", mode},
          {"size", fresh.size()},
          {"sha256", fixture::sha256(fresh)},
          {"from", from}},
         fixture::patchFor(old, fresh, records));
  }
  std::string contents() const {
    return nlohmann::json{{"from", from}, {"version", version}, {"entries", entries}}.dump();
  }
  // Put together anew at each call, so changes made to entries and blocks beforehand are in it.
  std::string file() const { return fixture::deltaFile(contents(), blocks); }
};

// ---- folders ---------------------------------------------------------------------

inline std::string read(const std::filesystem::path& path) {
  // A file that can't be opened reads as an empty string, so comparing with a text also catches a
  // missing file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write(const std::filesystem::path& path, const std::string& bytes,
                  unsigned mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this line, so the bytes are on disk before the
  // mode is set.
  std::ofstream(path, std::ios::binary) << bytes;
  // Sets the exact mode; one given at creation would be narrowed by the umask.
  chmod(path.c_str(), mode);
}

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the X
    // characters.
    char name[] = "/tmp/vusk-update-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~Scratch() {
    std::error_code error;
    // With an error code it doesn't throw, as a destructor must not, and a folder that can't be
    // removed fails no test.
    std::filesystem::remove_all(path, error);
  }
};

// Every entry below `root`, one line each: kind, permission bits, content or target.
inline std::string snapshot(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat status {};
    // lstat and not stat, so a link is listed as a link, even when its target is missing.
    lstat(it->path().c_str(), &status);
    const std::string name = it->path().lexically_relative(root).string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", status.st_mode & 0777);
    if (S_ISLNK(status.st_mode)) {
      lines.push_back(name + " link " + std::filesystem::read_symlink(it->path()).string());
    } else if (S_ISDIR(status.st_mode)) {
      lines.push_back(name + "/ " + mode);
    } else {
      lines.push_back(name + " " + mode + " " + read(it->path()));
    }
  }
  // The iterator gives entries in no fixed order; sorting makes two snapshots comparable as text.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// ---- the fake platform -------------------------------------------------------------

struct Served {
  int status = 200;
  std::string body;
  std::string location;
  std::string retryAfter;
  std::chrono::milliseconds delay{};  // before the answer
};

// Renames, files and folders go through to the real platform, so tests see true results on disk.
// Downloads, waits, started programs, living processes and log lines are only simulated or
// recorded in the public fields, which a test sets beforehand and reads afterwards.
class FakePlatform : public vusk::gtk::LinuxPlatform {
  using Vr = vusk::Returned<vusk::update::Response>;

 public:
  explicit FakePlatform(const std::filesystem::path& registry)
      : LinuxPlatform({"", registry.string()}) {}

  std::map<std::string, std::vector<Served>> routes;  // answers in turn, the last one repeated
  std::vector<std::string> requests;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> started;
  std::set<int> alive;
  // Counts attempts at renames and exchanges together, those that are made to fail included. It is
  // at least 1 when compared, so a failRename of 0 matches none.
  int renames = 0;
  int failRename = 0;                            // the n-th rename or exchange fails (0: none)
  std::function<bool(const std::string&)> busy;  // a rename of this path reports it in use
  // Every change to the folders (a rename or exchange, a file written or made, a folder
  // made or removed) is a step; the process ends at once after step
  // `dieAfter`, as a kill would end it there.
  int steps = 0;
  int dieAfter = 0;
  // After each rename that worked, with the entry's old place (both places of an exchange).
  std::function<void(const std::string& from)> renamed;

  Vr get(const std::string& url, const vusk::update::Limits&, const vusk::update::Deadline&,
         const vusk::update::Body& body) override {
    // Counted before this request is added, so the first one gets answer 0. With two answers, the
    // third request has turn 2 and gets answer 1 again.
    const std::size_t turn = std::count(requests.begin(), requests.end(), url);
    requests.push_back(url);
    const auto found = routes.find(url);
    // An empty list counts as no route; the size - 1 below would wrap around for it.
    if (found == routes.end() || found->second.empty())
      return Vr::fail("Could not resolve host: " + url);
    const Served& served = found->second[std::min(turn, found->second.size() - 1)];
    std::this_thread::sleep_for(served.delay);
    Vr got{
        {served.status, std::to_string(served.status) + (served.status == 200 ? " OK" : " Status"),
         served.location, served.retryAfter},
        std::nullopt};
    // Only a 200 delivers its body, in pieces of up to 1000 bytes: 2500 arrive as 1000, 1000 and
    // 500. An empty body makes no call at all. When the receiver returns false, the rest is
    // dropped and the failure still carries the response.
    if (served.status == 200) {
      for (std::size_t at = 0; at < served.body.size(); at += 1000) {
        if (!body(std::string_view(served.body).substr(at, 1000)))
          return Vr::fail("stopped", got.value);
      }
    }
    return got;
  }
  bool wait(std::chrono::milliseconds span, const vusk::update::Deadline&) override {
    waits.push_back(span);
    return true;
  }
  std::optional<vusk::update::RenameError> rename(const std::string& from,
                                                  const std::string& to) override {
    ++renames;
    // A failure made here or by busy returns before the real rename, so the disk is unchanged and
    // no step is counted.
    if (renames == failRename)
      return vusk::update::RenameError{"rename " + from + ": injected", false};
    if (busy && busy(from)) return vusk::update::RenameError{"rename " + from + ": in use", true};
    auto error = LinuxPlatform::rename(from, to);
    // Runs before the step is counted, so what the hook does has happened even if the process ends
    // at this step.
    if (!error && renamed) renamed(from);
    stepped();
    return error;
  }
  std::optional<vusk::update::RenameError> exchange(const std::string& a,
                                                    const std::string& b) override {
    ++renames;
    if (renames == failRename)
      return vusk::update::RenameError{"exchange " + a + ": injected", false};
    // Either place in use is enough, since an exchange moves both.
    if (busy && (busy(a) || busy(b)))
      return vusk::update::RenameError{"exchange " + a + ": in use", true};
    auto error = LinuxPlatform::exchange(a, b);
    if (!error && renamed) {
      renamed(a);
      renamed(b);
    }
    stepped();
    return error;
  }
  vusk::Status writeFile(const std::string& path, std::string_view bytes, unsigned mode) override {
    auto done = LinuxPlatform::writeFile(path, bytes, mode);
    stepped();
    return done;
  }
  vusk::Returned<std::unique_ptr<vusk::update::Output>> createFile(
      const std::string& path) override {
    auto made = LinuxPlatform::createFile(path);
    // The step comes when the file has been created and not when it is filled, so ending here
    // leaves an empty file.
    stepped();
    return made;
  }
  vusk::Status makeFolder(const std::string& path) override {
    auto made = LinuxPlatform::makeFolder(path);
    stepped();
    return made;
  }
  vusk::Status removeAll(const std::string& path) override {
    auto removed = LinuxPlatform::removeAll(path);
    // The whole tree is one step; a process can't be made to end in the middle of a removal.
    stepped();
    return removed;
  }
  void startDetached(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::string& folder) override {
    // Starts nothing. The record holds the program, then the folder, then the arguments.
    std::vector<std::string> call{executable, folder};
    call.insert(call.end(), arguments.begin(), arguments.end());
    started.push_back(call);
  }
  bool processAlive(int id) override { return alive.contains(id); }
  void log(const std::string& line) override { lines.push_back(line); }

 private:
  void stepped() {
    // _exit skips destructors and buffered output, so scratch folders stay behind, as after a
    // kill. It ends the process that calls it, so a test that wants to look at the result must run
    // this in a child process. steps is at least 1 here, so a dieAfter of 0 turns it off.
    if (++steps == dieAfter) _exit(0);
  }
};

}  // namespace fixture
