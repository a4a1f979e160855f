/*
 * Builds each log line under one mutex and sends it to one destination: the output function when
 * set, else the file, else standard error. The setters change the shared state under the same
 * mutex, so a change takes effect between lines. Both line functions go through writeLine and
 * differ only in the priority they pass.
 */
#include "src/base/log.h"

#include <ctime>
#include <mutex>

namespace base {
namespace {

std::mutex logMu;
FILE* logFile = nullptr;                           // guarded by logMu
std::function<void(std::string_view)> logSink;     // guarded by logMu
std::function<void(std::string_view)> logOutput;   // guarded by logMu
bool journal = false;                              // guarded by logMu

// priority: the journal's prefix for the line ("<3>" for an error), or empty for its default.
void writeLine(std::string_view priority, std::string_view message) {
  std::string line;
  // Held through the calls to logOutput and logSink, so neither may log or call a setter: the
  // mutex is not recursive.
  std::lock_guard lock(logMu);
  if (journal) {
    line = priority;
  } else {
    line = logPrefix();
  }
  line.append(message);
  line.push_back('\n');
  if (logOutput) {
    logOutput(line);
  } else {
    FILE* out = logFile ? logFile : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  if (logSink) logSink(message);
}

}  // namespace

std::string logPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void logLine(std::string_view message) { writeLine("", message); }

void logErrorLine(std::string_view message) { writeLine("<3>", message); }

void setLogJournal(bool on) {
  std::lock_guard lock(logMu);
  journal = on;
}

bool logJournal() {
  std::lock_guard lock(logMu);
  return journal;
}

void setLogOutput(std::function<void(std::string_view line)> output) {
  std::lock_guard lock(logMu);
  logOutput = std::move(output);
}

void setLogFile(FILE* file) {
  // Waits for a line being written, so once this returns the previous file is no longer used and
  // its owner may close it.
  std::lock_guard lock(logMu);
  logFile = file;
}

void setLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logMu);
  logSink = std::move(sink);
}

}  // namespace base
