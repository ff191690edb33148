#include "crashlog.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>

namespace vusk {

namespace {

int crashLog = -1;

void both(const char* text) {
  const auto length = std::strlen(text);
  if (crashLog >= 0) (void)!write(crashLog, text, length);
  (void)!write(STDERR_FILENO, text, length);
}

// Only async-signal-safe calls from here on.
void stacks() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  if (crashLog >= 0) backtrace_symbols_fd(frames, count, crashLog);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void onSignal(int signal) {
  both("fatal error: ");
  both(strsignal(signal));
  both("\n");
  stacks();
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
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigaction(signal, &action, nullptr);
}

}  // namespace vusk
