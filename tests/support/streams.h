// Byte streams for tests: a stream over fixed bytes (handed out in small pieces on request, to
// imitate a peer that dribbles), two connected streams for driving a session without SSH, and
// reading helpers that never wait forever.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/net/tcp.h"

namespace test_support {

/// Reads from fixed bytes, at most `chunk` bytes per read, then fails with `end` (EOF unless told).
/// Records what is written to it. Thread-safe.
class BytesStream : public base::Stream {
 public:
  explicit BytesStream(std::string input, size_t chunk = SIZE_MAX, base::Error end = base::Error::eof());

  base::Result<size_t> read(char* buf, size_t len) override;
  base::Error write(std::string_view data) override;
  base::Error closeWrite() override;
  void close() override;
  void setReadDeadline(Deadline) override {}  // reads never wait

  /// Everything written so far.
  std::string written() const;
  /// How many input bytes have been handed out by read.
  size_t consumed() const;
  /// True once closeWrite() was called.
  bool writeClosed() const;

 private:
  mutable std::mutex mu_;
  std::string input_;
  size_t pos_ = 0;
  size_t chunk_;
  base::Error end_;
  std::string written_;
  bool writeClosed_ = false;
  bool closed_ = false;
};

/// Two connected streams (a socket pair): what one writes the other reads. Both are net::TcpConn,
/// so read deadlines, closeWrite and close behave as on a real connection.
struct StreamPair {
  std::unique_ptr<net::TcpConn> a;
  std::unique_ptr<net::TcpConn> b;
};
StreamPair streamPair();

/// n bytes of a pseudo-random pattern, the same for the same seed: data that shows any byte lost,
/// doubled or moved.
std::string pattern(size_t n, unsigned seed = 1);

/// A TCP port on 127.0.0.1 that was free a moment ago (for a program that must be told its port
/// before it starts); empty when none could be had.
std::string freePort();

/// Reads until the stream ends (EOF) or fails, or the time limit passes (the stream is then
/// closed). Returns what was read; *end gets the error that ended reading when given.
std::string readAll(base::Stream& s, std::chrono::milliseconds limit = std::chrono::seconds(10),
                    base::Error* end = nullptr);

/// Reads until what was read contains needle; fails with the error of the stream, or with
/// "timeout waiting for <needle>; got <bytes>" after limit (the stream is then closed).
/// The text read so far (needle included, maybe more behind it) is the result.
base::Result<std::string> readUntil(base::Stream& s, std::string_view needle,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

/// Same, through a BufReader (so the bytes behind the needle stay in nobody's hands but the
/// caller's result); the reader's stream is closed on timeout.
base::Result<std::string> readUntil(base::BufReader& r, std::string_view needle,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

/// Reads exactly n bytes, or fails (stream error, or timeout after limit with the stream closed).
base::Result<std::string> readExactly(base::Stream& s, size_t n,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test_support
