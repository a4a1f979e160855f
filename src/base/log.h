// The plain logger: every line starts with the local date and time ("2006/01/02 15:04:05 ").
// Lines go to standard error unless a file or a capturing sink is set. Thread-safe.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

/// Writes one log line (the prefix and a line feed are added).
void logLine(std::string_view message);

/// Formats with fmt and writes one log line.
template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

/// Sends log lines to this file instead of standard error (nullptr: back to standard error).
/// The file stays owned by the caller.
void setLogFile(FILE* file);

/// Hands every log line (without prefix and line feed) to sink as well; for tests. Empty: none.
void setLogSink(std::function<void(std::string_view)> sink);

/// The prefix for the current local time: "YYYY/MM/DD HH:MM:SS ".
std::string logPrefix();

}  // namespace base
