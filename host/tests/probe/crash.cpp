// Test-only: ends with a fatal signal while any use of the allocator counts
// as a fault. A crash can come while the allocator's lock is held, so the
// crash handler must not allocate; this program stands in for that moment.
// Usage: vemra_crash_probe <log file> <signal number>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

#include "shell/crashlog.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

volatile sig_atomic_t forbidden = 0;

void refuse() {
  static const char text[] = "the crash handler used the allocator\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
  _exit(3);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  if (forbidden) refuse();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  if (forbidden) refuse();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  if (forbidden) refuse();
  return __libc_realloc(block, size);
}
void free(void* block) {
  if (forbidden) refuse();
  __libc_free(block);
}
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::setlocale(LC_ALL, "");  // as the window toolkit does at start
  const int log = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  vusk::reportFatalErrors(log);
  forbidden = 1;
  raise(std::atoi(argv[2]));
  return 0;
}
