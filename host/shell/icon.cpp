/*
 * Picks the PNG images out of an .ico file's directory as views into the caller's bytes, which
 * must outlive the result.
 */
#include "icon.hpp"

#include <cstdint>

namespace vusk {

namespace {

// Least significant byte first: the bytes 02 01 give 0x0102. Nothing is checked here, so callers
// compare sizes beforehand.
std::uint32_t little(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);

}  // namespace

std::vector<IconPicture> iconPictures(std::string_view ico) {
  std::vector<IconPicture> pictures;
  if (ico.size() < 6 || little(ico, 0, 2) != 0 || little(ico, 2, 2) != 1) return pictures;
  const std::size_t count = little(ico, 4, 2);
  if (ico.size() < 6 + 16 * count) return pictures;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::size_t size = little(ico, entry + 8, 4);
    const std::size_t offset = little(ico, entry + 12, 4);
    // Subtracts instead of adding, so that offset + size cannot wrap where size_t has 32 bits.
    if (offset > ico.size() || size > ico.size() - offset) continue;
    const std::string_view png = ico.substr(offset, size);
    if (!png.starts_with(pngSignature)) continue;
    const auto side = [](std::uint32_t byte) { return byte == 0 ? 256 : static_cast<int>(byte); };
    pictures.push_back({side(little(ico, entry, 1)), side(little(ico, entry + 1, 1)), png});
  }
  return pictures;
}

}  // namespace vusk
