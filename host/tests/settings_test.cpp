/*
 * Checks the values and resource files that the build generates, together with the host code that
 * reads them. The settings tests vary one input at a time to show what makes a production build
 * and what updates need. The resource tests read the generated script, manifest and icon back from
 * VEMRA_GENERATED, and the icon goes both through a byte-level reading here and through the host's
 * own reader, so the two must agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/gtk/linux_platform.hpp"
#include "shell/icon.hpp"
#include "shell/shell.hpp"
#include "shell/update/update.hpp"

namespace {

// A file that cannot be opened yields an empty string, so a missing file shows up as failed
// expectations in the caller.
std::string generated(const char* name) {
  std::ifstream in(std::string(VEMRA_GENERATED) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BuildSettings, DefaultsCarryNoUpdateKey) {
  const auto& settings = vusk::buildSettings();
  EXPECT_EQ(settings.appName, "Vemra");
  EXPECT_EQ(settings.appVersion, "1.3.5");
  EXPECT_EQ(settings.appIdentifier, "org.example.sorvel");
  EXPECT_EQ(settings.productionSwitch, "1");
  EXPECT_EQ(settings.platformName, "windows-amd64");
  EXPECT_EQ(settings.updatePublicKey, "");
  vusk::gtk::LinuxPlatform platform({});
  // Production is forced on and the folder lies in /tmp, so that neither of them is the reason why
  // updates are off.
  vusk::update::Context context{.settings = settings, .production = true};
  context.installFolder = "/tmp/vemra";
  context.platform = &platform;
  EXPECT_FALSE(vusk::update::enabled(context));
}

TEST(BuildSettings, OnlyTheExactSwitchOrEnvironmentMakesProduction) {
  struct Case {
    const char* switchText;
    const char* environment;
    bool production;
  };
  // Either the switch is exactly "1" or the environment is exactly "production"; one is enough. So
  // "0" does not veto the environment, and "development" does not undo a "1". A trailing space or
  // a capital letter fails the match.
  const Case cases[] = {
      {"1", nullptr, true},          {"1", "development", true},
      {"0", nullptr, false},         {"0", "production", true},
      {"", "production", true},      {"1 ", nullptr, false},
      {"true", "Production", false}, {"", "", false},
  };
  for (const Case& c : cases) {
    vusk::BuildSettings settings{};
    settings.productionSwitch = c.switchText;
    EXPECT_EQ(vusk::productionBuild(settings, c.environment), c.production)
        << '"' << c.switchText << "\" " << (c.environment ? c.environment : "(unset)");
  }
}

TEST(BuildSettings, UpdatesNeedFeedKeyProductionAndAWritablePlace) {
  // The values are given by position and must follow the field order of BuildSettings. This set
  // meets every condition, and each refusal below starts from a copy with one value changed.
  const vusk::BuildSettings on{"Vemra",
                               "1.3.5",
                               "org.example.sorvel",
                               "1",
                               "https://updates.example.org/updates/update-windows-amd64.json",
                               "MCowBQYDK2VwAyEAqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq=",
                               "windows-amd64"};
  vusk::gtk::LinuxPlatform platform({});
  // The production flag is derived through productionBuild, so the switch and the environment act
  // on updates as they do in a real start.
  const auto enabled = [&](const vusk::BuildSettings& settings, const char* environment,
                           std::string folder) {
    vusk::update::Context context{.settings = settings,
                                  .production = vusk::productionBuild(settings, environment)};
    context.installFolder = std::move(folder);
    context.platform = &platform;
    return vusk::update::enabled(context);
  };
  // The app path lies directly inside the generated folder, which is why the leftover check at the
  // end lists that folder and not the app path.
  const std::string here = std::string(VEMRA_GENERATED) + "/app";
  EXPECT_TRUE(enabled(on, nullptr, here));
  auto noFeed = on;
  noFeed.updateFeedUrl = "";
  EXPECT_FALSE(enabled(noFeed, nullptr, here));
  auto noKey = on;
  noKey.updatePublicKey = "";
  EXPECT_FALSE(enabled(noKey, nullptr, here));
  auto development = on;
  development.productionSwitch = "0";
  EXPECT_FALSE(enabled(development, nullptr, here));
  EXPECT_TRUE(enabled(development, "production", here));
  // A directory cannot be made under /proc, so this fails on the place alone, for root as well.
  EXPECT_FALSE(enabled(on, nullptr, "/proc/no/such/app"));
  // The probe folder is removed again.
  for (const auto& entry : std::filesystem::directory_iterator(VEMRA_GENERATED))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vusk-update-"));
}

TEST(Resources, VersionInformationNamesTheBuild) {
  const std::string rc = generated("vemra.rc");
  // The three-part version 1.3.5 is padded with a zero to the four numbers that the binary version
  // fields take.
  for (const char* line :
       {"FILEVERSION 1,3,5,0", "PRODUCTVERSION 1,3,5,0", "FILEFLAGSMASK 0x3FL", "FILEFLAGS 0x0L",
        "FILEOS 0x40004L", "FILETYPE 0x1L", "FILESUBTYPE 0x0L", "BLOCK \"040904b0\"",
        "VALUE \"Translation\", 0x0409, 0x04B0", "LANGUAGE 9, 1"}) {
    EXPECT_NE(rc.find(line), std::string::npos) << line;
  }
  std::map<std::string, std::string> values;
  // Matches only values that are quoted strings, so the numeric Translation entry stays out of the
  // map.
  const std::regex value(R"re(VALUE "(\w+)", "([^"]*)")re");
  for (std::sregex_iterator it(rc.begin(), rc.end(), value), end; it != end; ++it)
    values[(*it)[1]] = (*it)[2];
  const std::map<std::string, std::string> expected{
      {"FileDescription", "Vemra"},
      {"FileVersion", "1.3.5"},
      {"InternalName", "Vemra.exe"},
      {"OriginalFilename", "Vemra.exe"},
      {"ProductName", "Vemra"},
      {"ProductVersion", "1.3.5"},
      {"VuskAppIdentifier", "org.example.sorvel"},
  };
  // Comparing whole maps also catches an extra string value, which a search for each expected one
  // would miss.
  EXPECT_EQ(values, expected);
}

TEST(Resources, ManifestDeclaresIdentityDpiAndCodePage) {
  const std::string manifest = generated("vemra.exe.manifest");
  // rfind with position 0 can match only at the very start, where an XML declaration has to stand.
  EXPECT_EQ(manifest.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 0), 0u);
  const char* expected[] = {
      R"(manifestVersion="1.0")",
      R"(<assemblyIdentity type="win32" name="org.example.sorvel" version="1.3.5.0" processorArchitecture="*"/>)",
      R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*")",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
      R"(>true/pm</dpiAware>)",
      R"(>PerMonitorV2</dpiAwareness>)",
      R"(>UTF-8</activeCodePage>)",
  };
  for (const char* text : expected) EXPECT_NE(manifest.find(text), std::string::npos) << text;
  // The manifest must not ask for an execution level at all.
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
  // A cheap check for a broken tag: opening and closing angle brackets must be equal in number.
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '<') - 1,
            std::count(manifest.begin(), manifest.end(), '>') - 1);
}

// Reads count bytes, lowest first, by walking from the last one down: 20 00 gives 0, then 0x20,
// which is 32. The cast to unsigned char keeps bytes from 0x80 up from turning negative, and at()
// throws instead of reading past the end.
std::uint32_t little(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 01 00 is 256.
std::uint32_t big(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// The icon file's directory, read back: seven PNG images of the app icon,
// 16 to 256 pixels square, each declared with 32 bits per pixel; the resource
// script names it as icon group 1 in the language of the version resource.
TEST(Resources, IconHoldsSevenPngSizesDeclaredAsIconOne) {
  const std::string ico = generated("vemra.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little(ico, 0, 2), 0u);
  EXPECT_EQ(little(ico, 2, 2), 1u);  // an icon
  // Fatal on mismatch, because the loop below reads seven directory entries on the strength of
  // this count.
  ASSERT_EQ(little(ico, 4, 2), 7u);
  // Picture data begins after the 6-byte header and seven 16-byte entries, at 118. From there next
  // tracks where the following picture must start.
  std::size_t next = 6 + 16 * 7;
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // A side is stored in one byte, where 256 does not fit and is written as 0.
    const std::uint32_t side = static_cast<std::uint32_t>(sizes[i]) % 256;
    EXPECT_EQ(little(ico, entry, 1), side) << sizes[i];
    EXPECT_EQ(little(ico, entry + 1, 1), side) << sizes[i];
    EXPECT_EQ(little(ico, entry + 2, 1), 0u);  // no palette
    EXPECT_EQ(little(ico, entry + 3, 1), 0u);
    EXPECT_EQ(little(ico, entry + 4, 2), 1u);   // planes
    EXPECT_EQ(little(ico, entry + 6, 2), 32u);  // bits per pixel
    const std::size_t size = little(ico, entry + 8, 4);
    const std::size_t offset = little(ico, entry + 12, 4);
    // Pictures must follow one another in directory order, without gaps or overlap.
    EXPECT_EQ(offset, next) << sizes[i];
    next = offset + size;
    ASSERT_LE(next, ico.size());
    const std::string png = ico.substr(offset, size);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The 8-byte signature and a 4-byte chunk length come before the chunk name at 12. Width,
    // height, bit depth and colour type then follow at 16, 20, 24 and 25.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big(png, 16), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(big(png, 20), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(png.substr(24, 2), std::string("\x08\x06", 2));  // 8-bit RGBA: 32 bits per pixel
  }
  // The last picture ends exactly at the end of the file, so nothing trails it.
  EXPECT_EQ(next, ico.size());

  // The host's reader, which gives the Linux windows their icon, sees the same.
  const auto pictures = vusk::iconPictures(ico);
  ASSERT_EQ(pictures.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(pictures[i].width, sizes[i]);
    EXPECT_EQ(pictures[i].height, sizes[i]);
    EXPECT_EQ(big(std::string(pictures[i].png), 16), static_cast<std::uint32_t>(sizes[i]));
  }

  const std::string rc = generated("vemra.rc");
  EXPECT_NE(rc.find("\n1 ICON \"vemra.ico\"\n"), std::string::npos);
  // A LANGUAGE statement applies to the resources after it, so it has to come before the icon.
  EXPECT_LT(rc.find("LANGUAGE 9, 1"), rc.find("1 ICON"));  // 1033, US English
  // The first and last occurrence coincide, so no second statement can change the language in
  // between.
  EXPECT_EQ(rc.find("LANGUAGE"), rc.rfind("LANGUAGE"));
}

TEST(Resources, IconReaderLeavesOutWhatIsNoPngInsideTheFile) {
  // Only the signature is genuine; the reader accepts these 12 bytes, so it does not look into the
  // PNG itself.
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  // Builds one 16-byte directory entry, with size and offset written lowest byte first. A side of
  // 0 stands for 256.
  const auto entry = [](int side, std::uint32_t size, std::uint32_t offset) {
    std::string e(16, '\0');
    e[0] = e[1] = static_cast<char>(side);
    e[4] = 1;
    e[6] = 32;
    for (int i = 0; i < 4; ++i) {
      e[8 + i] = static_cast<char>(size >> (8 * i));
      e[12 + i] = static_cast<char>(offset >> (8 * i));
    }
    return e;
  };
  const std::string head(std::string("\0\0\1\0\3\0", 6));
  // One good PNG, one bitmap image, one reaching past the end.
  const std::string mixed = head + entry(0, 12, 54) + entry(16, 4, 66) + entry(32, 99, 54) + png +
                            std::string("BMP!", 4);
  const auto pictures = vusk::iconPictures(mixed);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, 256);
  EXPECT_EQ(pictures[0].png, png);
  // An empty file, a type of 2 instead of 1, and a count of seven with one entry present. Seven
  // entries would need 118 bytes where the file has 34, and then even the good first entry is not
  // returned.
  for (const std::string& bad : {std::string(), std::string("\0\0\2\0\1\0", 6) + entry(0, 12, 22) + png,
                                 std::string("\0\0\1\0\7\0", 6) + entry(0, 12, 22) + png}) {
    EXPECT_TRUE(vusk::iconPictures(bad).empty()) << bad.size();
  }
}

}  // namespace
