/*
 * Covers the window's size and position arithmetic, and the crash log from opening the file to the
 * report written by a dying process. The arithmetic is checked from tables of numbers. The log
 * tests use real files under the temporary folder, and the signal test runs a separate probe
 * program because each signal must really end a process.
 */
#include "shell/window.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "shell/crashlog.hpp"

namespace {

TEST(Window, SizesFollowTheDisplaysDotsPerInch) {
  struct Case {
    int dpi, width, height, minWidth, minHeight;
  };
  // Sizes scale by dpi / 96 and halves round up: 1350 at 120 dpi is 1687.5 and becomes 1688, and
  // 890 is 1112.5 and becomes 1113.
  const Case cases[] = {
      {96, 1350, 890, 780, 620},
      {120, 1688, 1113, 975, 775},
      {144, 2025, 1335, 1170, 930},
      {192, 2700, 1780, 1560, 1240},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vusk::devicePixels(1350, c.dpi), c.width) << c.dpi;
    EXPECT_EQ(vusk::devicePixels(890, c.dpi), c.height) << c.dpi;
    EXPECT_EQ(vusk::devicePixels(780, c.dpi), c.minWidth) << c.dpi;
    EXPECT_EQ(vusk::devicePixels(620, c.dpi), c.minHeight) << c.dpi;
  }
}

TEST(Window, StaysCentredEvenOnASmallerWorkArea) {
  struct Case {
    vusk::Area work;
    int x, y;
  };
  // Half the spare room is added to the area's own origin: 1920 + (1600 - 1350) / 2 = 2045. When
  // the window is taller than the area the spare room is negative, as in (728 - 890) / 2 = -81,
  // and it is not clamped.
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 285, 75},
      {{0, 0, 1366, 728}, 8, -81},  // reaches past the top and the bottom alike
      {{1920, 24, 1600, 876}, 2045, 17},
  };
  for (const Case& c : cases) {
    const auto at = vusk::centred(c.work, 1350, 890);
    EXPECT_EQ(at.x, c.x);
    EXPECT_EQ(at.y, c.y);
    EXPECT_EQ(at.width, 1350);
    EXPECT_EQ(at.height, 890);
  }
}

TEST(CrashLog, IsEmptiedOnlyOncePastOneMebibyte) {
  EXPECT_FALSE(vusk::emptiedAtStart(0));
  EXPECT_FALSE(vusk::emptiedAtStart(1048576));
  EXPECT_TRUE(vusk::emptiedAtStart(1048577));
}

TEST(CrashLog, OpensForAppendingAndEmptiesALargeLogFirst) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const auto folder =
      std::filesystem::temp_directory_path() / ("vemra-crash-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  for (const auto& [size, kept] :
       {std::pair{std::uintmax_t{1048576}, std::uintmax_t{1048576}}, {1048577, 0}}) {
    const auto logs = folder / "logs";
    std::filesystem::create_directories(logs);
    // The temporary stream is closed at the end of this statement, so the full size is on disk
    // before openCrashLog looks at it.
    std::ofstream(logs / "crash.log") << std::string(size, 'x');
    const int fd = vusk::openCrashLog(logs.string());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "report\n", 7), 7);
    close(fd);
    // A log of exactly 1048576 bytes is kept and grows to 1048583, which also proves the write
    // went to the end. One byte more and it is emptied, leaving just the 7 new bytes.
    EXPECT_EQ(std::filesystem::file_size(logs / "crash.log"), kept + 7) << size;
    std::filesystem::remove_all(folder);
  }
  // Folder and file are made when missing.
  const int fd = vusk::openCrashLog((folder / "a" / "logs").string());
  EXPECT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(std::filesystem::exists(folder / "a" / "logs" / "crash.log"));
  std::filesystem::remove_all(folder);
}

// The probe ends with each fatal signal while any use of the allocator ends
// it with status 3 instead; in a translated locale strsignal loads the
// message catalogue, which allocates.
TEST(CrashLog, TheHandlerReportsEachSignalWithoutAllocating) {
  const auto log =
      std::filesystem::temp_directory_path() / ("vemra-crash-probe-" + std::to_string(getpid()));
  const struct {
    int signal;
    const char* line;
  } cases[] = {{SIGSEGV, "fatal error: Segmentation fault\n"},
               {SIGBUS, "fatal error: Bus error\n"},
               {SIGFPE, "fatal error: Floating point exception\n"},
               {SIGILL, "fatal error: Illegal instruction\n"},
               {SIGABRT, "fatal error: Aborted\n"}};
  for (const auto& c : cases) {
    // A log left from the previous signal could otherwise supply the first line read below.
    std::filesystem::remove(log);
    // Built before the fork, so the child allocates nothing between fork and exec.
    const std::string number = std::to_string(c.signal);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDERR_FILENO);
      // This is the probe's whole environment, so the locale of whoever runs the tests cannot
      // translate the expected English lines.
      char* const environment[] = {const_cast<char*>("LC_ALL=C.UTF-8"), nullptr};
      execle(VEMRA_CRASH_PROBE, VEMRA_CRASH_PROBE, log.c_str(), number.c_str(), nullptr,
             environment);
      // Reached only if the exec fails. The parent then sees an exit with status 127 instead of a
      // signal, and _exit skips the exit handlers copied from the test process.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The probe must die of the very signal it was given, so a handler that reports and then exits
    // normally fails here. The printed status tells 3, the allocator, from 127, a probe that did
    // not start; -1 means another signal ended it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << c.line << "status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first + "\n", c.line);
    // getline has consumed the first line, so this holds the rest of the report, where the probe's
    // own name must appear.
    std::string frames((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(frames.find("vemra_crash_probe"), std::string::npos) << c.line;
  }
  std::filesystem::remove(log);
}

}  // namespace
