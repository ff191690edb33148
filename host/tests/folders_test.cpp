#include "shell/folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(Folders, FollowTheXdgDirectoriesKeyedByTheName) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* webViewData;
    const char* userData;
    const char* cache;
  };
  const Case cases[] = {
      {{{"HOME", "/home/li"}},
       "/home/li/.local/share/Vemra/WebView2",
       "/home/li/.config/Vemra",
       "/home/li/.cache/Vemra"},
      {{{"HOME", "/home/li"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_CACHE_HOME", "/k"}},
       "/d/Vemra/WebView2",
       "/c/Vemra",
       "/k/Vemra"},
      // Relative XDG directories are not valid and are ignored.
      {{{"HOME", "/home/li"}, {"XDG_DATA_HOME", "rel"}},
       "/home/li/.local/share/Vemra/WebView2",
       "/home/li/.config/Vemra",
       "/home/li/.cache/Vemra"},
      // No home at all: the temporary folder.
      {{}, "/tmp/Vemra/WebView2", "/tmp/Vemra", "/tmp/Vemra"},
      {{{"HOME", "/home/li"}, {"WEBVIEW2_USER_DATA_FOLDER", "/srv/web"}},
       "/srv/web",
       "/home/li/.config/Vemra",
       "/home/li/.cache/Vemra"},
      {{{"HOME", "/home/li"}, {"WEBVIEW2_USER_DATA_FOLDER", "data"}},
       "/opt/vemra/data",
       "/home/li/.config/Vemra",
       "/home/li/.cache/Vemra"},
  };
  for (const Case& c : cases) {
    const auto environment = [&](const char* name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::string() : found->second;
    };
    const auto folders = vusk::foldersFor("Vemra", environment, "/opt/vemra", "/tmp");
    EXPECT_EQ(folders.webViewData, c.webViewData);
    EXPECT_EQ(folders.userData, c.userData);
    EXPECT_EQ(folders.logs, std::string(c.userData) + "/logs");
    EXPECT_EQ(folders.cache, c.cache);
    EXPECT_EQ(folders.resources, "/opt/vemra");
  }
}

TEST(Folders, NameLosesCharactersNoFolderMayHold) {
  EXPECT_EQ(vusk::folderName("Vemra"), "Vemra");
  EXPECT_EQ(vusk::folderName("a<b>c:d\"e/f\\g|h?i*j"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(vusk::folderName(std::string("x\ty\x01z\x7f", 6)), "x_y_z_");
  EXPECT_EQ(vusk::folderName("拼豆 Vemra"), "拼豆 Vemra");
}

}  // namespace
