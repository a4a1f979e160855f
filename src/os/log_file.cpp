#include "src/os/log_file.h"

#include <fmt/format.h>

#include "src/os/os.h"

namespace os {
namespace {

// The size of an open file, from its end; the limit itself when it cannot be told, so that the
// next line rotates it.
uint64_t sizeOf(FILE* file, uint64_t limit) {
  if (std::fseek(file, 0, SEEK_END) != 0) return limit;
  long at = std::ftell(file);
  return at < 0 ? limit : static_cast<uint64_t>(at);
}

}  // namespace

LogFile::LogFile(std::string path, uint64_t limit, int keep) : path_(std::move(path)), limit_(limit), keep_(keep) {
  file_ = openLogFile(path_);
  if (file_ != nullptr) size_ = sizeOf(file_, limit_);
}

LogFile::~LogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void LogFile::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  // .4 over .5, .3 over .4, ..., then the current file to .1. A step that fails (a reader holds
  // the file on Windows) leaves that file where it was; the log goes on regardless.
  for (int i = keep_ - 1; i >= 1; --i) {
    (void)renameFile(fmt::format("{}.{}", path_, i), fmt::format("{}.{}", path_, i + 1));
  }
  if (keep_ >= 1) (void)renameFile(path_, path_ + ".1");
  file_ = openLogFile(path_);
  size_ = file_ != nullptr ? sizeOf(file_, limit_) : 0;
}

void LogFile::write(std::string_view line) {
  if (file_ != nullptr && size_ > 0 && size_ + line.size() > limit_) rotate();
  FILE* out = file_ != nullptr ? file_ : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  size_ += line.size();
}

}  // namespace os
