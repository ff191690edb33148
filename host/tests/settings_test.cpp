#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/gtk/linux_platform.hpp"
#include "shell/shell.hpp"
#include "shell/update/update.hpp"

namespace {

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
  const vusk::BuildSettings on{"Vemra",
                               "1.3.5",
                               "org.example.sorvel",
                               "1",
                               "https://updates.example.org/updates/update-windows-amd64.json",
                               "MCowBQYDK2VwAyEAqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq=",
                               "windows-amd64"};
  vusk::gtk::LinuxPlatform platform({});
  const auto enabled = [&](const vusk::BuildSettings& settings, const char* environment,
                           std::string folder) {
    vusk::update::Context context{.settings = settings,
                                  .production = vusk::productionBuild(settings, environment)};
    context.installFolder = std::move(folder);
    context.platform = &platform;
    return vusk::update::enabled(context);
  };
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
  EXPECT_FALSE(enabled(on, nullptr, "/proc/no/such/app"));
  // The probe folder is removed again.
  for (const auto& entry : std::filesystem::directory_iterator(VEMRA_GENERATED))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vusk-update-"));
}

TEST(Resources, VersionInformationNamesTheBuild) {
  const std::string rc = generated("vemra.rc");
  for (const char* line :
       {"FILEVERSION 1,3,5,0", "PRODUCTVERSION 1,3,5,0", "FILEFLAGSMASK 0x3FL", "FILEFLAGS 0x0L",
        "FILEOS 0x40004L", "FILETYPE 0x1L", "FILESUBTYPE 0x0L", "BLOCK \"040904b0\"",
        "VALUE \"Translation\", 0x0409, 0x04B0", "LANGUAGE 9, 1"}) {
    EXPECT_NE(rc.find(line), std::string::npos) << line;
  }
  std::map<std::string, std::string> values;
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
  EXPECT_EQ(values, expected);
}

TEST(Resources, ManifestDeclaresIdentityDpiAndCodePage) {
  const std::string manifest = generated("vemra.exe.manifest");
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
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '<') - 1,
            std::count(manifest.begin(), manifest.end(), '>') - 1);
}

}  // namespace
