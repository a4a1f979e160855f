/*
 * Plays a scripted RLogin server over loopback TCP for tests. An acceptor thread registers each
 * connection and gives it a thread of its own, which reads the start-up message, picks the answer,
 * sends the acknowledgement byte and walks through the door's steps. Settings, stop flag and
 * connection records share one mutex, and one condition variable signals changes to the records
 * and the stop flag, so a test can set the next door, wait and then inspect copies. Shutdown
 * closes the sockets first, which wakes blocked threads, and only then joins them.
 */
#include "tests/support/door_bbs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace test_support {

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBufSize = 64 * 1024;
/// How long the double waits for a start-up message before it gives up on a connection.
constexpr std::chrono::seconds kLoginLimit{10};

// Built once on first use and then shared read-only by the connection threads. The characters run
// from '!' to '~' (33 to 33 + 93 = 126). As 65536 is not a multiple of 94, the last byte is '!' +
// 17 = '2', and the next full write starts again at '!'.
const std::string& bulkPattern() {
  static const std::string pattern = [] {
    std::string p(kBufSize, ' ');
    for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<char>('!' + i % 94);
    return p;
  }();
  return pattern;
}

}  // namespace

DoorStep DoorStep::send(std::string text) {
  DoorStep s;
  s.kind = Kind::send;
  s.text = std::move(text);
  return s;
}

DoorStep DoorStep::bulk(size_t n) {
  DoorStep s;
  s.kind = Kind::bulk;
  s.bytes = n;
  return s;
}

DoorStep DoorStep::expect(std::string text, std::chrono::milliseconds limit) {
  DoorStep s;
  s.kind = Kind::expect;
  s.text = std::move(text);
  s.time = limit;
  return s;
}

DoorStep DoorStep::pause(std::chrono::milliseconds time) {
  DoorStep s;
  s.kind = Kind::pause;
  s.time = time;
  return s;
}

DoorStep DoorStep::echo() {
  DoorStep s;
  s.kind = Kind::echo;
  return s;
}

DoorStep DoorStep::waitForClose() {
  DoorStep s;
  s.kind = Kind::waitForClose;
  return s;
}

// The atomic flag is set as the thread's last act, outside the mutex, so the acceptor can tell
// which threads can be joined without a long wait.
struct DoorBBS::Conn {
  std::shared_ptr<net::TcpConn> stream;  // guarded by mu_; reset when the connection is done
  DoorConnection rec;                    // guarded by mu_
  std::atomic<bool> threadDone{false};
};

DoorBBS::DoorBBS() {
  auto l = net::TcpListener::listen("127.0.0.1:0");
  if (!l.ok()) {
    std::fprintf(stderr, "door BBS double: %s\n", l.error().message().c_str());
    std::abort();
  }
  listener_ = std::move(*l);
  address_ = listener_->address();
  setEchoDoor();
  // Started last, because the loop uses the listener and the connections it accepts read the door
  // set just above.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DoorBBS::~DoorBBS() { stop(); }

std::string DoorBBS::address() const { return address_; }

void DoorBBS::setAck(std::optional<uint8_t> ack) {
  std::lock_guard<std::mutex> lock(mu_);
  ack_ = ack;
}

void DoorBBS::setEchoDoor() { setDoor({DoorStep::echo()}); }

void DoorBBS::setBannerDoor(std::string banner) { setDoor({DoorStep::send(std::move(banner))}); }

// A login copies the steps once its start-up message is read, so a change here reaches connections
// still waiting for that message but not a door already running.
void DoorBBS::setDoor(std::vector<DoorStep> steps) {
  std::lock_guard<std::mutex> lock(mu_);
  steps_ = std::move(steps);
}

void DoorBBS::setBehaviour(std::function<DoorBehaviour(const rlogin::Handshake&)> choose) {
  std::lock_guard<std::mutex> lock(mu_);
  choose_ = std::move(choose);
}

void DoorBBS::setRecordInput(bool record) {
  std::lock_guard<std::mutex> lock(mu_);
  recordInput_ = record;
}

// The order is that of acceptance, even if a later connection's message was read first.
// Connections with no valid start-up message are left out, so an index here may differ from one in
// connections().
std::vector<rlogin::Handshake> DoorBBS::logins() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<rlogin::Handshake> out;
  for (const auto& c : conns_) {
    if (c->rec.login) out.push_back(*c->rec.login);
  }
  return out;
}

std::vector<DoorConnection> DoorBBS::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<DoorConnection> out;
  for (const auto& c : conns_) out.push_back(c->rec);
  return out;
}

size_t DoorBBS::openConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& c : conns_) n += c->rec.finished ? 0 : 1;
  return n;
}

bool DoorBBS::waitForLogins(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    size_t got = 0;
    for (const auto& c : conns_) got += c->rec.login ? 1 : 0;
    return got >= n;
  });
}

// With n = 1 and two connections accepted, one of them still open, this keeps waiting: n is only
// the minimum, and no accepted connection may be unfinished.
bool DoorBBS::waitForClosed(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    if (conns_.size() < n) return false;
    for (const auto& c : conns_) {
      if (!c->rec.finished) return false;
    }
    return true;
  });
}

// Searches all the recorded input, so text split over several reads is found. Connection i need
// not exist yet when the wait starts. With recording off nothing is appended, and new text cannot
// satisfy the wait.
bool DoorBBS::waitForReceived(size_t i, const std::string& text, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return i < conns_.size() && conns_[i]->rec.received.find(text) != std::string::npos;
  });
}

void DoorBBS::stop() {
  {
    // The lock covers only this block: connection threads take the same mutex to finish, so
    // holding it during the joins below would deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (const auto& c : conns_) {
      if (c->stream) c->stream->close();
    }
  }
  changed_.notify_all();
  listener_->close();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so nobody else touches threads_ now.
  for (auto& [c, t] : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void DoorBBS::acceptLoop() {
  for (;;) {
    auto accepted = listener_->accept();
    if (!accepted.ok()) {
      // Closing the listener is what ends this loop in stop(). Other accept errors are retried
      // after a short pause, which stop() also interrupts.
      if (accepted.error().kind() == base::ErrorKind::closed) return;
      if (!sleepFor(std::chrono::milliseconds(10))) return;  // e.g. out of file descriptors
      continue;
    }
    auto c = std::make_shared<Conn>();
    c->stream = std::shared_ptr<net::TcpConn>(std::move(*accepted));
    // Held until the thread is stored, so that stop() cannot slip in between: either it finds this
    // connection in the list and closes it, or the flag is seen here and no thread starts.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;  // the connection closes as c goes
    // Join the threads of connections that are over, so that a long benchmark does not pile them up.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->first->threadDone.load()) {
        // Joining under the mutex is fine here, since a thread that has set its flag has left
        // serve() and no longer needs the lock.
        it->second.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    conns_.push_back(c);
    threads_.emplace_back(c, std::thread([this, c] {
                            serve(c);
                            c->threadDone.store(true);
                          }));
  }
}

void DoorBBS::record(const std::shared_ptr<Conn>& c, const char* data, size_t n) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!recordInput_) return;
    c->rec.received.append(data, n);
  }
  changed_.notify_all();
}

// The condition variable is also notified for every record change; the predicate keeps those
// wake-ups from shortening the pause.
bool DoorBBS::sleepFor(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mu_);
  return !changed_.wait_for(lock, time, [this] { return stopping_; });
}

void DoorBBS::serve(const std::shared_ptr<Conn>& c) {
  std::shared_ptr<net::TcpConn> stream;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // This local reference keeps the socket alive for the buffered reader after finish() drops the
    // one in the record.
    stream = c->stream;
  }
  auto finish = [&] {
    // Closed before the record says finished, so a test that wakes from waitForClosed() knows the
    // close has already been done.
    stream->close();
    {
      std::lock_guard<std::mutex> lock(mu_);
      c->rec.finished = true;
      c->stream.reset();
    }
    changed_.notify_all();
  };

  stream->setReadDeadline(Clock::now() + kLoginLimit);
  base::BufReader r(*stream, kBufSize);
  base::Result<rlogin::Handshake> login = rlogin::Read(r);
  // Cleared so that the login limit does not cut off a door that reads for longer.
  stream->setReadDeadline(std::nullopt);
  std::function<DoorBehaviour(const rlogin::Handshake&)> choose;
  DoorBehaviour b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (login.ok()) {
      c->rec.login = *login;
    } else {
      c->rec.loginError = login.error().message();
    }
    // Copied under the lock but called after it is released, so the callback may itself use the
    // setters or logins() without deadlocking on the mutex.
    choose = choose_;
    b = DoorBehaviour{ack_, steps_};
  }
  changed_.notify_all();
  if (!login.ok()) return finish();

  if (choose) b = choose(*login);
  if (!b.ack) {
    runDoor(c, r, {DoorStep::waitForClose()});
    return finish();
  }
  char ack = static_cast<char>(*b.ack);
  // A refusal such as 1 is still written, then the connection closes without running a door. A
  // failed write ends it the same way.
  if (stream->write(std::string_view(&ack, 1)) || *b.ack != 0) return finish();
  runDoor(c, r, b.door);
  finish();
}

// Takes the reader that parsed the start-up message, not a fresh one, because it may already have
// buffered input sent right behind that message. The cast holds because serve() builds the reader
// on a TcpConn.
void DoorBBS::runDoor(const std::shared_ptr<Conn>& c, base::BufReader& r, const std::vector<DoorStep>& steps) {
  net::TcpConn& stream = static_cast<net::TcpConn&>(r.stream());
  std::vector<char> buf(kBufSize);
  std::string pending;  // input since the last expect that matched
  auto clientEnded = [&](const base::Error& err) {
    if (err.kind() == base::ErrorKind::closed) return;  // stop() closed it, not the client
    {
      std::lock_guard<std::mutex> lock(mu_);
      c->rec.clientEnded = true;
    }
    changed_.notify_all();
  };
  auto doorError = [&](std::string why) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      c->rec.doorError = std::move(why);
    }
    changed_.notify_all();
  };

  for (const DoorStep& step : steps) {
    switch (step.kind) {
      case DoorStep::Kind::send:
        if (stream.write(step.text)) return;
        break;
      case DoorStep::Kind::bulk: {
        size_t left = step.bytes;
        while (left > 0) {
          size_t n = std::min(left, bulkPattern().size());
          if (stream.write(std::string_view(bulkPattern()).substr(0, n))) return;
          left -= n;
        }
        break;
      }
      case DoorStep::Kind::pause:
        if (!sleepFor(step.time)) return;
        break;
      case DoorStep::Kind::expect: {
        // One deadline for the whole step: input trickling in does not extend it.
        stream.setReadDeadline(Clock::now() + step.time);
        size_t at;
        // Searches before reading, since an earlier read may already have brought the text.
        // Reading first could wait for input that never comes.
        while ((at = pending.find(step.text)) == std::string::npos) {
          base::Result<size_t> n = r.read(buf.data(), buf.size());
          if (!n.ok()) {
            stream.setReadDeadline(std::nullopt);
            if (n.error().isTimeout()) {
              doorError("expect \"" + step.text + "\": timed out");
            } else {
              clientEnded(n.error());
              doorError("expect \"" + step.text + "\": " + n.error().message());
            }
            return;
          }
          record(c, buf.data(), *n);
          pending.append(buf.data(), *n);
        }
        stream.setReadDeadline(std::nullopt);
        // Keeps what follows the match for the next step: with "abcdef" pending and "cd" expected,
        // at is 2, four characters go and "ef" stays.
        pending.erase(0, at + step.text.size());
        break;
      }
      case DoorStep::Kind::echo:
      case DoorStep::Kind::waitForClose: {
        // Input read past the last match has left the reader already, so echo must send it back
        // first or the player would miss those bytes.
        if (!pending.empty() && step.kind == DoorStep::Kind::echo) {
          if (stream.write(pending)) return;
        }
        pending.clear();
        // Left only by returning, on a read or write error, so steps placed after echo or
        // waitForClose do not run.
        for (;;) {
          base::Result<size_t> n = r.read(buf.data(), buf.size());
          if (!n.ok()) {
            clientEnded(n.error());
            return;
          }
          record(c, buf.data(), *n);
          if (step.kind == DoorStep::Kind::echo && stream.write(std::string_view(buf.data(), *n))) return;
        }
      }
    }
  }
}

// Binding a real port and releasing it yields a well-formed address with no listener behind it;
// the string is copied out before the listener is destroyed.
std::string refusingAddress() {
  auto l = net::TcpListener::listen("127.0.0.1:0");
  if (!l.ok()) {
    std::fprintf(stderr, "refusingAddress: %s\n", l.error().message().c_str());
    std::abort();
  }
  return (*l)->address();  // the listener closes as it goes
}

}  // namespace test_support
