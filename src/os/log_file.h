// A service's log file that rotates: once it would grow past its limit, quorvel.log becomes
// quorvel.log.1, the older ones move up to .2 ... and the oldest beyond the kept number is
// overwritten, so that a service that runs for years keeps a bounded log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace os {

class LogFile {
 public:
  static constexpr uint64_t kLimit = 10 * 1024 * 1024;  ///< bytes before the file rotates
  static constexpr int kKeep = 5;                        ///< rotated files kept (.1 to .5)

  /// Opens path for appending (created when missing); ok() tells whether it could be.
  explicit LogFile(std::string path, uint64_t limit = kLimit, int keep = kKeep);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  /// True when the file is open.
  bool ok() const { return file_ != nullptr; }

  /// Appends one whole line, rotating first when it would take the file past the limit. When the
  /// file cannot be opened again after a rotation, the line goes to standard error.
  void write(std::string_view line);

 private:
  void rotate();

  std::string path_;       ///< the current file, "quorvel.log"
  uint64_t limit_;         ///< bytes
  int keep_;               ///< rotated files kept
  FILE* file_ = nullptr;   ///< owned; null when it could not be opened
  uint64_t size_ = 0;      ///< bytes in the current file
};

}  // namespace os
