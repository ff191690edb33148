// The executable's icon, an .ico file: the pictures it holds as PNG images.
#pragma once

#include <string_view>
#include <vector>

namespace vusk {

struct IconPicture {
  int width = 0, height = 0;  // as the directory declares them (0 there stands for 256)
  std::string_view png;
};

// The PNG pictures of an .ico file, in the directory's order. An unreadable
// file gives none; an entry that is no PNG image or reaches past the end is
// left out.
std::vector<IconPicture> iconPictures(std::string_view ico);

}  // namespace vusk
