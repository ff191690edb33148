/*
 * Checks how the host turns an app name, an environment and fallback paths into folders. The path
 * tests give foldersFor and runtimeFolder a lookup function over a map instead of the real
 * environment, so their results depend on the table alone and nothing is created on disk. The
 * privateFolder test works on real directories under the temporary folder, because ownership,
 * modes and links can only be judged there.
 */
#include "shell/folders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

TEST(Folders, FollowTheXdgDirectoriesKeyedByTheName) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* webViewData;
    const char* userData;
    const char* cache;
  };
  // An absolute WEBVIEW2_USER_DATA_FOLDER replaces the web view path whole, with no app name
  // added, while a relative one is joined to the program folder: "data" becomes /opt/vemra/data.
  // The other folders ignore it.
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
    // An unset variable reads as an empty string, so the functions under test see unset and empty
    // as the same thing.
    const auto environment = [&](const char* name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::string() : found->second;
    };
    const auto folders = vusk::foldersFor("Vemra", environment, "/opt/vemra", "/tmp");
    EXPECT_EQ(folders.webViewData, c.webViewData);
    EXPECT_EQ(folders.userData, c.userData);
    // Logs have no variable of their own and follow the user data folder, even when that has
    // fallen back to /tmp.
    EXPECT_EQ(folders.logs, std::string(c.userData) + "/logs");
    EXPECT_EQ(folders.cache, c.cache);
    EXPECT_EQ(folders.resources, "/opt/vemra");
  }
}

TEST(Folders, NameLosesCharactersNoFolderMayHold) {
  EXPECT_EQ(vusk::folderName("Vemra"), "Vemra");
  EXPECT_EQ(vusk::folderName("a<b>c:d\"e/f\\g|h?i*j"), "a_b_c_d_e_f_g_h_i_j");
  // The explicit length covers six bytes: the tab, 0x01 and 0x7f each become one underscore, and
  // the three letters stay.
  EXPECT_EQ(vusk::folderName(std::string("x\ty\x01z\x7f", 6)), "x_y_z_");
  EXPECT_EQ(vusk::folderName("拼豆 Vemra"), "拼豆 Vemra");
}

TEST(Folders, TheSecondStartSocketLivesInTheUsersRuntimeFolder) {
  const std::map<std::string, std::string> cases[] = {
      {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, {}, {{"XDG_RUNTIME_DIR", "run"}}};
  // Without a usable runtime directory the folder moves to the shared temporary one and gains the
  // user id, 1000 here, so that two users do not meet on one name. The relative "run" counts as
  // unusable.
  const char* expected[] = {"/run/user/1000/vemra", "/tmp/vemra-1000", "/tmp/vemra-1000"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto environment = [&](const char* name) {
      const auto found = cases[i].find(name);
      return found == cases[i].end() ? std::string() : found->second;
    };
    EXPECT_EQ(vusk::runtimeFolder("vemra", environment, "/tmp", 1000), expected[i]);
  }
}

// Nobody else may enter the folder of the second-start socket, or take its
// name before the first copy does.
TEST(Folders, APrivateFolderIsThisUsersAloneOrRefused) {
  const auto top =
      std::filesystem::temp_directory_path() / ("vemra-private-" + std::to_string(getpid()));
  std::filesystem::remove_all(top);
  std::filesystem::create_directories(top);
  // Uses lstat so that a link would be measured itself, not its target. The mask keeps the set-id
  // and sticky bits, so 0700 means that none of those is set either.
  const auto mode = [](const std::filesystem::path& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return status.st_mode & 07777;
  };

  const auto made = top / "made";
  EXPECT_FALSE(vusk::privateFolder(made.string()).error);
  EXPECT_EQ(mode(made), 0700u);

  const auto loose = top / "loose";
  std::filesystem::create_directory(loose);
  // The mode is set separately because the umask limits what create_directory gives. An existing
  // folder of this user is tightened, not refused.
  chmod(loose.c_str(), 0777);
  EXPECT_FALSE(vusk::privateFolder(loose.string()).error);
  EXPECT_EQ(mode(loose), 0700u);

  const auto link = top / "link";
  // The link leads to a folder that was accepted above, so being a link is the only ground for
  // refusing it.
  std::filesystem::create_directory_symlink(made, link);
  EXPECT_EQ(vusk::privateFolder(link.string()).error.value_or(""),
            "the folder " + link.string() + " cannot be opened: Not a directory");

  const auto file = top / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(vusk::privateFolder(file.string()).error.value_or(""),
            "the folder " + file.string() + " cannot be opened: Not a directory");

  // Only the last level is created; a missing parent is an error.
  EXPECT_TRUE(vusk::privateFolder((top / "no" / "such").string()).error);

  if (geteuid() == 0) {  // only root can give a folder to another user
    const auto taken = top / "taken";
    std::filesystem::create_directory(taken);
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    chmod(taken.c_str(), 0777);
    EXPECT_EQ(vusk::privateFolder(taken.string()).error.value_or(""),
              "the folder " + taken.string() + " belongs to another user");
    EXPECT_EQ(mode(taken), 0777u);  // left as it is
  }
  std::filesystem::remove_all(top);
}

}  // namespace
