// libFuzzer target of the delta reader and of Patch: the first byte picks
// which; for Patch the next bytes give the new size and the installed file's
// length, then the installed file, then the patch block.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shell/update/delta.hpp"

namespace {

class Memory : public vusk::update::Input {
 public:
  explicit Memory(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  vusk::Returned<std::size_t> read(std::uint64_t offset, char* into, std::size_t length) override {
    if (offset >= bytes_.size()) return {0, std::nullopt};
    const std::size_t step = std::min<std::size_t>(length, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, step);
    return {step, std::nullopt};
  }

 private:
  std::string_view bytes_;
};

// Takes what a patch writes, as the new file's writer does.
class Discard : public vusk::update::Output {
 public:
  vusk::Status write(std::string_view bytes) override {
    if (bytes.size() > vusk::update::patchPiece) __builtin_trap();  // pieces stay small
    return {};
  }
  vusk::Status finish(unsigned) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(input) + 1, size - 1);
  if (input[0] % 2 == 0) {
    Memory file(bytes);
    (void)vusk::update::readDelta(file, "1.3.5", "1.4.0");
    return 0;
  }
  if (bytes.size() < 4) return 0;
  const auto word = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 8 |
           static_cast<unsigned char>(bytes[at + 1]);
  };
  const std::uint64_t newSize = word(0);
  const std::size_t oldLength = std::min(word(2), bytes.size() - 4);
  Memory old(bytes.substr(4, oldLength));
  Memory block(bytes.substr(4 + oldLength));
  Discard out;
  (void)vusk::update::patch(out, newSize, old, block, 0, block.size());
  return 0;
}
