#include "crashlog.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

namespace vusk {

namespace {

int crashLog = -1;

// The report's first line for each signal handled, written out before any
// crash: in the handler only async-signal-safe calls may run (a crash can
// come while the allocator's or the locale's lock is held), so no strsignal,
// no stdio, no allocation there.
struct Fatal {
  int signal;
  const char* line;
};
constexpr Fatal fatalSignals[] = {
    {SIGSEGV, "fatal error: Segmentation fault\n"},
    {SIGBUS, "fatal error: Bus error\n"},
    {SIGFPE, "fatal error: Floating point exception\n"},
    {SIGILL, "fatal error: Illegal instruction\n"},
    {SIGABRT, "fatal error: Aborted\n"},
};

void both(const char* text) {
  const auto length = std::strlen(text);
  if (crashLog >= 0) (void)!write(crashLog, text, length);
  (void)!write(STDERR_FILENO, text, length);
}

// backtrace loads its unwinder on first use, so reportFatalErrors calls it
// once beforehand; after that it and backtrace_symbols_fd allocate nothing.
void stacks() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  if (crashLog >= 0) backtrace_symbols_fd(frames, count, crashLog);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void onSignal(int signal) {
  const int saved = errno;
  const char* line = "fatal error: signal\n";
  for (const Fatal& fatal : fatalSignals)
    if (fatal.signal == signal) line = fatal.line;
  both(line);
  stacks();
  errno = saved;
  raise(signal);  // the handler was reset: the default action ends the process
}

void onTerminate() {
  both("fatal error: ");
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      both(error.what());
    } catch (...) {
      both("unknown exception");
    }
  } else {
    both("terminate called");
  }
  both("\n");
  stacks();
  signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

int openCrashLog(const std::string& logsFolder) {
  std::error_code error;
  std::filesystem::create_directories(logsFolder, error);
  const std::string path = logsFolder + "/crash.log";
  struct stat status {};
  const bool tooLarge = stat(path.c_str(), &status) == 0 &&
                        emptiedAtStart(static_cast<std::uint64_t>(status.st_size));
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (tooLarge ? O_TRUNC : 0);
  return open(path.c_str(), flags, 0600);
}

void reportFatalErrors(int logFile) {
  crashLog = logFile;
  void* warmUp[1];
  backtrace(warmUp, 1);  // loads libgcc now, not inside a signal handler
  std::set_terminate(onTerminate);
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const Fatal& fatal : fatalSignals) sigaction(fatal.signal, &action, nullptr);
}

}  // namespace vusk
