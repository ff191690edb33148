// libFuzzer target of the updater's readers of outside bytes: the first byte
// picks the manifest parser, the tar reader, or the tar reader behind gzip.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shell/update/archive.hpp"
#include "shell/update/manifest.hpp"

namespace {

// Reads every entry, its data and the entry rules, as unpacking does.
void readTar(const vusk::update::Source& bytes) {
  vusk::update::TarReader tar(bytes);
  std::uint64_t unpacked = 0;
  char data[4096];
  for (int entries = 0; entries < 10000; ++entries) {
    auto entry = tar.next();
    if (entry.error || !entry.value) return;
    (void)vusk::update::checkEntry(*entry.value, unpacked);
    for (;;) {
      auto got = tar.readData(data, sizeof data);
      if (got.error || got.value == 0) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(input) + 1, size - 1);
  std::size_t at = 0;
  const vusk::update::Source memory = [&](char* into, std::size_t length) {
    const std::size_t step = std::min(length, bytes.size() - at);
    std::memcpy(into, bytes.data() + at, step);
    at += step;
    return vusk::Returned<std::size_t>{step, std::nullopt};
  };
  switch (input[0] % 3) {
    case 0: {
      const auto manifest = vusk::update::parseManifest(bytes);
      if (!manifest.error) (void)vusk::update::compareVersions(manifest.value.version, "1.3.5");
      break;
    }
    case 1:
      readTar(memory);
      break;
    default: {
      vusk::update::Inflate gunzip(memory, vusk::update::Inflate::Wrapper::gzip);
      readTar([&](char* into, std::size_t length) { return gunzip.read(into, length); });
    }
  }
  return 0;
}
