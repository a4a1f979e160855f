#include "src/base/log.h"

#include <ctime>
#include <mutex>

namespace base {
namespace {

std::mutex logMu;
FILE* logFile = nullptr;                           // guarded by logMu
std::function<void(std::string_view)> logSink;     // guarded by logMu

}  // namespace

std::string logPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void logLine(std::string_view message) {
  std::string line = logPrefix();
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(logMu);
  FILE* out = logFile ? logFile : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  if (logSink) logSink(message);
}

void setLogFile(FILE* file) {
  std::lock_guard lock(logMu);
  logFile = file;
}

void setLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logMu);
  logSink = std::move(sink);
}

}  // namespace base
