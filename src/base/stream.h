// Byte streams as the rest of the system sees them: a TCP connection, an SSH channel,
// or a test double all look the same. BufReader adds a read buffer in front of one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace base {

/// A two-way byte stream. Reads and writes may block; close() from any thread wakes them.
class Stream {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  virtual ~Stream() = default;

  /// Waits for at least one byte and returns how many were read (1..len), or an error:
  /// Error::eof() when the peer ended its side normally.
  virtual Result<size_t> read(char* buf, size_t len) = 0;
  /// Writes all of data, or fails.
  virtual Error write(std::string_view data) = 0;
  /// Ends this side's writing direction (end-of-data to the peer); reading goes on.
  virtual Error closeWrite() = 0;
  /// Closes both directions and wakes every blocked read and write. Safe to call twice, from any thread.
  virtual void close() = 0;
  /// Reads that start after this fail with Error::timeout() once deadline has passed with no byte
  /// to give (the stream stays usable); std::nullopt clears it. For the thread that reads.
  virtual void setReadDeadline(Deadline deadline) = 0;
};

/// A read buffer in front of a stream. Not thread-safe: one reader at a time.
class BufReader {
 public:
  explicit BufReader(Stream& stream, size_t size = 4096) : stream_(stream), buf_(size) {}

  /// One byte, from the buffer or from one read of the stream.
  Result<uint8_t> readByte() {
    if (start_ == end_) {
      Error err = fill();
      if (err) return err;
    }
    return static_cast<uint8_t>(buf_[start_++]);
  }

  /// Buffered bytes when there are any, else the result of one read of the stream.
  Result<size_t> read(char* out, size_t len) {
    if (len == 0) return size_t{0};
    if (start_ == end_) {
      if (len >= buf_.size()) return stream_.read(out, len);
      Error err = fill();
      if (err) return err;
    }
    size_t n = std::min(len, end_ - start_);
    std::copy(buf_.data() + start_, buf_.data() + start_ + n, out);
    start_ += n;
    return n;
  }

  /// Waits until at least one byte is buffered, reading the stream once when none is, and takes
  /// nothing: the next read gets it. The stream's error when that read fails.
  Error peek() { return start_ == end_ ? fill() : Error(); }

  /// How many bytes wait in the buffer.
  size_t buffered() const { return end_ - start_; }
  Stream& stream() { return stream_; }

 private:
  Error fill() {
    Result<size_t> n = stream_.read(buf_.data(), buf_.size());
    if (!n.ok()) return n.error();
    start_ = 0;
    end_ = *n;
    return Error();
  }

  Stream& stream_;
  std::vector<char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace base
