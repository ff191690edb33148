// The crash log: crash.log in the logs folder, emptied once it passes 1 MiB,
// then appended to with the report of every fatal error.
#pragma once

#include <cstdint>
#include <string>

namespace vusk {

inline constexpr std::uint64_t crashLogLimit = 1048576;

constexpr bool emptiedAtStart(std::uint64_t size) { return size > crashLogLimit; }

// Opens (creating folder and file) the log for appending; -1 when it cannot.
int openCrashLog(const std::string& logsFolder);

// From now on fatal signals and uncaught exceptions are reported to the log
// as well as to the standard error stream.
void reportFatalErrors(int logFile);

}  // namespace vusk
