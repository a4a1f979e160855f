/*
 * Supplies streams for tests and reads from them within a time limit. BytesStream plays a peer
 * from memory, with one mutex over its state, while streamPair joins two real sockets. The reading
 * helpers share one scheme: a watchdog closes the stream when the limit passes, the blocked read
 * then fails, and the helper reports a timeout instead of that failure. A stream that timed out is
 * therefore closed afterwards.
 */
#include "tests/support/streams.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/os/os.h"
#include "tests/support/watchdog.h"

namespace test_support {

// A chunk of 0 becomes 1, since reads of 0 bytes would never reach the end of the input.
BytesStream::BytesStream(std::string input, size_t chunk, base::Error end)
    : input_(std::move(input)), chunk_(chunk == 0 ? 1 : chunk), end_(std::move(end)) {}

base::Result<size_t> BytesStream::read(char* buf, size_t len) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return base::Error::closed();
  if (len == 0) return size_t{0};
  if (pos_ == input_.size()) return end_;
  // With 10 bytes of input, a chunk of 4 and a large buffer, reads give 4, 4 and 2 bytes, and each
  // later one gives end_. Small chunks let a test split a message at awkward places.
  size_t n = std::min({len, chunk_, input_.size() - pos_});
  std::memcpy(buf, input_.data() + pos_, n);
  pos_ += n;
  return n;
}

base::Error BytesStream::write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || writeClosed_) return base::Error::closed();
  written_.append(data);
  return base::Error();
}

base::Error BytesStream::closeWrite() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only writing stops; reads go on until the input is used up or close is called.
  writeClosed_ = true;
  return base::Error();
}

void BytesStream::close() {
  std::lock_guard<std::mutex> lock(mu_);
  // The written bytes and the position are kept, so a test can still inspect them after closing.
  closed_ = true;
}

std::string BytesStream::written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

size_t BytesStream::consumed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pos_;
}

bool BytesStream::writeClosed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writeClosed_;
}

std::string pattern(size_t n, unsigned seed) {
  // The standard fixes this generator's sequence, so the same seed gives the same bytes on every
  // run and a failure can be repeated.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string freePort() {
  auto l = net::TcpListener::listen("127.0.0.1:0");
  if (!l.ok()) return "";
  std::string address = (*l)->address();
  (*l)->close();
  return address.substr(address.rfind(':') + 1);
}

StreamPair streamPair() {
  int fds[2];
  // Close-on-exec keeps both ends out of programs that a test starts; an inherited copy would hold
  // the connection open and delay the end of the stream.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    fmt::print(stderr, "socketpair: {}\n", os::errorText(errno));
    std::abort();
  }
  return StreamPair{std::make_unique<net::TcpConn>(net::Socket(fds[0])), std::make_unique<net::TcpConn>(net::Socket(fds[1]))};
}

std::string readAll(base::Stream& s, std::chrono::milliseconds limit, base::Error* end) {
  Watchdog dog(limit, [&s] { s.close(); });
  std::string out;
  char buf[4096];
  for (;;) {
    base::Result<size_t> n = s.read(buf, sizeof buf);
    if (!n.ok()) {
      // After the limit, the read error only reflects the watchdog's own close, so the timeout is
      // reported in its place. What was read until then is still returned.
      if (end) *end = dog.fired() ? base::Error::timeout() : n.error();
      break;
    }
    out.append(buf, *n);
  }
  return out;
}

namespace {

// Reads go through r but the watchdog closes s: for a buffered reader these are two objects, and
// bytes already in its buffer must be read first.
template <class Reader>
base::Result<std::string> readUntilImpl(Reader& r, base::Stream& s, std::string_view needle,
                                        std::chrono::milliseconds limit) {
  Watchdog dog(limit, [&s] { s.close(); });
  std::string out;
  char buf[4096];
  // The whole text is searched after each read, so a needle split between two reads is found. The
  // result may run past the needle, by whatever the last read brought along.
  while (out.find(needle) == std::string::npos) {
    base::Result<size_t> n = r.read(buf, sizeof buf);
    if (!n.ok()) {
      dog.cancel();
      if (dog.fired()) {
        return base::Error(fmt::format("timeout waiting for {}; got {}", base::quote(std::string(needle)),
                                       base::quote(out)),
                           base::ErrorKind::timeout);
      }
      return n.error().wrap(fmt::format("waiting for {}; got {}: ", base::quote(std::string(needle)), base::quote(out)));
    }
    out.append(buf, *n);
  }
  return out;
}

}  // namespace

base::Result<std::string> readUntil(base::Stream& s, std::string_view needle, std::chrono::milliseconds limit) {
  return readUntilImpl(s, s, needle, limit);
}

base::Result<std::string> readUntil(base::BufReader& r, std::string_view needle, std::chrono::milliseconds limit) {
  return readUntilImpl(r, r.stream(), needle, limit);
}

base::Result<std::string> readExactly(base::Stream& s, size_t n, std::chrono::milliseconds limit) {
  Watchdog dog(limit, [&s] { s.close(); });
  std::string out(n, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop continues at got. It never asks for
  // more than is missing, which leaves later bytes in the stream for the next reader; with n of 0
  // nothing is read.
  while (got < n) {
    base::Result<size_t> r = s.read(out.data() + got, n - got);
    if (!r.ok()) {
      dog.cancel();
      if (dog.fired()) return base::Error(fmt::format("timeout after {} of {} bytes", got, n), base::ErrorKind::timeout);
      return r.error();
    }
    got += *r;
  }
  return out;
}

}  // namespace test_support
