#include "src/studio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Keeps what the save flow asked and wrote, in call order, so a test can also prove that a step
// was never reached.
struct Saved {
  std::vector<vusk::SaveDialogOptions> dialogs;
  std::vector<std::pair<std::string, std::string>> writes;
};

// The returned functions hold a reference to saved, which must outlive them, but their own copies
// of the answer and the write error. The dialog step comes first, then the write step.
vemra::SaveSteps steps(Saved& saved, vusk::Returned<std::optional<std::string>> answer,
                       std::optional<std::string> writeError = std::nullopt) {
  return {[&saved, answer](const vusk::SaveDialogOptions& options) {
            saved.dialogs.push_back(options);
            return answer;
          },
          [&saved, writeError](const std::string& path, std::string_view bytes) {
            saved.writes.emplace_back(path, std::string(bytes));
            return vusk::Status{{}, writeError};
          }};
}

TEST(Save, ChecksTheTypeAndTheBase64BeforeAnyDialog) {
  struct Case {
    const char* ext;
    const char* b64;
    const char* error;
  };
  // The type must match exactly, so capitals and a leading dot are refused. A base64 error names a
  // byte position: "QQ=" lacks its second padding sign at position 3, while the lone "Q" is
  // reported at 0, where its group starts.
  const Case cases[] = {
      {"PNG", "QQ==", "格式无效"},
      {".png", "QQ==", "格式无效"},
      {"", "QQ==", "格式无效"},
      {"jpg", "QQ==", "格式无效"},
      {"png", "QQ=", "illegal base64 data at input byte 3"},
      {"pdf", "Q", "illegal base64 data at input byte 0"},
  };
  for (const Case& c : cases) {
    Saved saved;
    // The dialog would answer with a path, so the empty records below show that the flow stopped
    // before asking.
    const auto result =
        vemra::saveFlow(c.ext, c.b64, steps(saved, {std::string("/tmp/x"), std::nullopt}));
    EXPECT_FALSE(result.value) << c.ext;
    EXPECT_EQ(result.error.value_or(""), c.error) << c.ext << " " << c.b64;
    EXPECT_TRUE(saved.dialogs.empty());
    EXPECT_TRUE(saved.writes.empty());
  }
}

TEST(Save, AsksWithTheSuggestedNameAndOneFilterOfTheType) {
  for (const std::string ext : {"png", "pdf", "json"}) {
    Saved saved;
    // "e30=" is base64 for "{}", the text expected in the file.
    const auto result =
        vemra::saveFlow(ext, "e30=", steps(saved, {std::string("/w/design"), std::nullopt}));
    EXPECT_TRUE(result.value);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(saved.dialogs.size(), 1u);
    EXPECT_EQ(saved.dialogs[0].title, "保存Vemra图纸");
    EXPECT_EQ(saved.dialogs[0].suggestedName, "vemra." + ext);
    ASSERT_EQ(saved.dialogs[0].filters.size(), 1u);
    EXPECT_EQ(saved.dialogs[0].filters[0].name, ext);
    EXPECT_EQ(saved.dialogs[0].filters[0].pattern, "*." + ext);
    // A name typed without an extension is written as typed.
    ASSERT_EQ(saved.writes.size(), 1u);
    EXPECT_EQ(saved.writes[0], (std::pair<std::string, std::string>{"/w/design", "{}"}));
  }
}

TEST(Save, AnswersCancelFailuresAndEmptyFiles) {
  Saved cancelled;
  // A dialog with neither path nor error means that the user cancelled, and the flow reports no
  // failure for it.
  auto result = vemra::saveFlow("png", "QQ==", steps(cancelled, {std::nullopt, std::nullopt}));
  EXPECT_FALSE(result.value);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(cancelled.writes.empty());

  Saved stopped;
  // A dialog that fails also gives no path, but its error is passed on, which sets it apart from a
  // cancel.
  result = vemra::saveFlow("png",
                           "QQ==", steps(stopped, {std::nullopt, std::string(vusk::loopStopped)}));
  EXPECT_FALSE(result.value);
  EXPECT_EQ(result.error.value_or(""), "vusk: the event loop has stopped");

  Saved failed;
  result = vemra::saveFlow(
      "pdf", "QQ==",
      steps(failed, {std::string("/ro/a.pdf"), std::nullopt}, "open /ro/a.pdf: Permission denied"));
  // The value stays true beside the error: it tells that a place was chosen, not that the write
  // succeeded.
  EXPECT_TRUE(result.value);
  EXPECT_EQ(result.error.value_or(""), "open /ro/a.pdf: Permission denied");

  Saved empty;  // an empty text, or a missing argument, writes an empty file
  result = vemra::saveFlow("json", "", steps(empty, {std::string("/w/e.json"), std::nullopt}));
  EXPECT_TRUE(result.value);
  ASSERT_EQ(empty.writes.size(), 1u);
  EXPECT_EQ(empty.writes[0].second, "");
}

// Gives each test an empty folder named after the process, so test programs running side by side
// do not share one.
class WriteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("vemra-write-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    // One test takes write permission away from the folder, and its contents could not be removed
    // until that is restored.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(folder);
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Follows links and leaves out the set-id and sticky bits; tests that care about those read the
  // status themselves.
  static unsigned mode(const std::filesystem::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 0777;
  }
  std::filesystem::path folder;
};

TEST_F(WriteFile, MakesANewFileForTheOwnerOnly) {
  const auto path = folder / "vemra.png";
  // The explicit length keeps the two zero bytes at the end, so a write that treated the data as C
  // text would come out short.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0", 10);
  EXPECT_FALSE(vemra::writeFile(path.string(), bytes).error);
  EXPECT_EQ(read(path), bytes);
  EXPECT_EQ(mode(path), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}),
            1);  // no temporary left
}

// The permission bits of the file replaced are kept, but a saved sheet never
// becomes a set-user-id or set-group-id program.
TEST_F(WriteFile, ReplacesAnExistingFileAndKeepsItsPermissionBitsOnly) {
  // The set-id bits go while the sticky bit stays: 04755 becomes 0755, but 01644 is unchanged.
  const struct {
    unsigned before, after;
  } cases[] = {{0644, 0644}, {0600, 0600}, {0755, 0755}, {04755, 0755}, {02750, 0750},
               {06777, 0777}, {01644, 01644}};
  for (const auto& c : cases) {
    const auto path = folder / "sheet.pdf";
    // The old text is longer than the new one, so a tail left behind by the write would show.
    std::ofstream(path) << "an older and longer sheet";
    // The mode is set after the text, because writing to a file can clear its set-id bits.
    ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    EXPECT_FALSE(vemra::writeFile(path.string(), "new").error);
    EXPECT_EQ(read(path), "new");
    struct stat status {};
    stat(path.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, c.after) << std::oct << c.before;
  }
}

TEST_F(WriteFile, WritesThroughALink) {
  const auto real = folder / "real.json";
  std::ofstream(real) << "old";
  std::filesystem::create_symlink(real, folder / "link.json");
  EXPECT_FALSE(vemra::writeFile((folder / "link.json").string(), "new").error);
  // Renaming a new file over the link would have turned the link into a plain file and left the
  // real one old.
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.json"));
  EXPECT_EQ(read(real), "new");
}

TEST_F(WriteFile, AFailedWriteLeavesTheExistingFileWhole) {
  if (geteuid() == 0) {
    // root writes anywhere; a full device shows the same path instead.
    const auto failed = vemra::writeFile("/dev/full/x", "bytes");
    EXPECT_EQ(failed.error.value_or(""), "open /dev/full/x: Not a directory");
  }
  const auto path = folder / "kept.json";
  std::ofstream(path) << "precious";
  // Without write permission on the folder no new file can be made in it, though the existing file
  // could still be opened for writing. The expected refusal thus shows that the new content needs
  // a file of its own beside the old one.
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto failed = vemra::writeFile(path.string(), "new");
  if (geteuid() != 0) {
    EXPECT_EQ(failed.error.value_or(""), "open " + path.string() + ": Permission denied");
  }
  // Root ignores the folder's mode and succeeds, so the expected content depends on the outcome:
  // all old or all new, never a mixture.
  EXPECT_EQ(read(path), failed.error ? "precious" : "new");
  const auto missing = vemra::writeFile((folder / "no" / "such.json").string(), "x");
  EXPECT_EQ(missing.error.value_or(""),
            "open " + (folder / "no" / "such.json").string() + ": No such file or directory");
}

// The defaults describe an update that succeeds: enabled, a newer version on offer, consent given
// and no install error. A test changes only the field that should divert the flow.
struct Updating {
  bool enabled = true;
  vusk::Returned<std::optional<vusk::update::Offer>> offer{vusk::update::Offer{"1.4.0", {}},
                                                           std::nullopt};
  // The answer is the index of the button pressed, so 0 is the first one, which agrees to the
  // update.
  vusk::Returned<int> answer{0, std::nullopt};
  std::optional<std::string> installError;
  std::vector<vusk::MessageDialogOptions> prompts;
  int installs = 0, relaunches = 0;

  // The functions capture this object, so it must stay in place while the flow runs. They read its
  // fields when called, not when made.
  vemra::UpdateSteps steps(
      std::chrono::steady_clock::duration allowed = std::chrono::seconds(300)) {
    return {[this] { return enabled; },
            [this](const vusk::update::Deadline&) { return offer; },
            [this](const vusk::MessageDialogOptions& options) {
              prompts.push_back(options);
              return answer;
            },
            [this](const vusk::update::Offer&, const vusk::update::Deadline&) {
              ++installs;
              return vusk::Status{{}, installError};
            },
            [this] { ++relaunches; },
            allowed};
  }
};

TEST(Update, AnswersEveryWayOut) {
  struct Case {
    const char* what;
    std::function<void(Updating&)> setUp;
    const char* text;
    const char* error;
    int installs, relaunches;
  };
  // The failing check and the failing prompt keep their default values, an offer and a consent,
  // and only gain an error. Their zero installs therefore show that the error outweighs the value.
  // A failed install counts one install but no relaunch.
  const Case cases[] = {
      {"no updates in this build", [](Updating& u) { u.enabled = false; }, "当前版本未启用更新",
       nullptr, 0, 0},
      {"check fails",
       [](Updating& u) { u.offer.error = "vusk: checking for updates: incomplete manifest"; }, "",
       "vusk: checking for updates: incomplete manifest", 0, 0},
      {"nothing newer", [](Updating& u) { u.offer.value.reset(); }, "已是最新版本", nullptr, 0, 0},
      {"later", [](Updating& u) { u.answer.value = 1; }, "已取消", nullptr, 0, 0},
      {"dismissed", [](Updating& u) { u.answer.value = -1; }, "已取消", nullptr, 0, 0},
      {"prompt fails", [](Updating& u) { u.answer.error = "vusk: the event loop has stopped"; },
       "已取消", "vusk: the event loop has stopped", 0, 0},
      {"install fails",
       [](Updating& u) { u.installError = "vusk: installing the update: the update is empty"; }, "",
       "vusk: installing the update: the update is empty", 1, 0},
      {"installed", [](Updating&) {}, "更新完成", nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    Updating updating;
    c.setUp(updating);
    const auto result = vemra::updateFlow(updating.steps());
    EXPECT_EQ(result.value, c.text) << c.what;
    EXPECT_EQ(result.error.value_or(""), c.error ? c.error : "") << c.what;
    EXPECT_EQ(updating.installs, c.installs) << c.what;
    EXPECT_EQ(updating.relaunches, c.relaunches) << c.what;
  }
}

TEST(Update, PromptsWithTheOfferedVersion) {
  Updating updating;
  updating.offer.value->version = "v1.4.0-beta";
  // Choosing the second button ends the flow after the prompt, which is all this test looks at.
  updating.answer.value = 1;
  vemra::updateFlow(updating.steps());
  ASSERT_EQ(updating.prompts.size(), 1u);
  const auto& prompt = updating.prompts[0];
  EXPECT_EQ(prompt.owner, 0);
  EXPECT_EQ(prompt.title, "Vemra");
  EXPECT_EQ(prompt.text, "发现新版本 v1.4.0-beta");
  EXPECT_EQ(prompt.detail, "更新后将重新启动，请先保存图纸。");
  // The order matters: the flow tells consent by index, so swapping the buttons would make "later"
  // install.
  EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"更新并重启", "稍后"}));
}

TEST(Update, ConsentAfterTheDeadlineInstallsNothing) {
  Updating updating;
  // With no time allowed the deadline has passed before the default consent is given, and the flow
  // must look at it again before installing.
  const auto result = vemra::updateFlow(updating.steps(std::chrono::seconds(0)));
  EXPECT_EQ(result.error.value_or(""), "context deadline exceeded");
  EXPECT_EQ(updating.installs, 0);
  EXPECT_EQ(updating.relaunches, 0);
}

}  // namespace
