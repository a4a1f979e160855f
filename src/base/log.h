// The plain logger: every line starts with the local date and time ("2006/01/02 15:04:05 ").
// Lines go to standard error unless a file or an output is set. Thread-safe. When standard error
// is systemd's journal, which stamps each line itself, lines go without the date and time, and
// error lines start with the journal's priority prefix "<3>".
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

/// Writes one log line about an error: like logLine, with the journal's error priority there.
void logErrorLine(std::string_view message);

/// Formats with fmt and writes one error log line.
template <class... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
  logErrorLine(fmt::format(format, std::forward<Args>(args)...));
}

/// Lines for systemd's journal (true): no date and time of our own, "<3>" before error lines.
void setLogJournal(bool journal);

/// True while lines are made for the journal.
bool logJournal();

/// Hands each whole line (prefix and line feed included) to output instead of standard error or
/// the file (empty: back to those). For a log file that rotates.
void setLogOutput(std::function<void(std::string_view line)> output);

/// Sends log lines to this file instead of standard error (nullptr: back to standard error).
/// The file stays owned by the caller.
void setLogFile(FILE* file);

/// Hands every log line (without prefix and line feed) to sink as well; for tests. Empty: none.
void setLogSink(std::function<void(std::string_view)> sink);

/// The prefix for the current local time: "YYYY/MM/DD HH:MM:SS ".
std::string logPrefix();

}  // namespace base
