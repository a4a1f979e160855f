// A player's channel over a plain stream, for sessions driven without the SSH layer: over one end of
// a socket pair (streamPair) it carries games with one loop of its own on the session's thread, under
// the rules of playerChannel::carryGame; over any other stream (BytesStream) a game ends at once as
// the player's end.
// A write waits for room at most writeLimit (zero: no limit) and then closes the channel, as the
// SSH layer's channel does.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "src/hub/session/player_channel.h"
#include "src/net/socket.h"
#include "src/net/tcp.h"

namespace hub::session {

class plainChannel final : public playerChannel {
 public:
  explicit plainChannel(std::shared_ptr<net::TcpConn> socket, std::chrono::milliseconds writeLimit = {})
      : socket_(socket.get()), stream_(std::move(socket)), writeLimit_(writeLimit) {}
  explicit plainChannel(std::shared_ptr<base::Stream> stream) : stream_(std::move(stream)) {}

  ~plainChannel() override {
    if (closer_.joinable()) closer_.join();
  }
  plainChannel(const plainChannel&) = delete;
  plainChannel& operator=(const plainChannel&) = delete;

  base::Result<size_t> read(char* buf, size_t len) override {
    if (ended_) return base::Error::closed();
    return stream_->read(buf, len);
  }
  base::Error write(std::string_view data) override {
    if (ended_) return base::Error::closed();
    if (socket_ == nullptr || writeLimit_.count() <= 0) return stream_->write(data);
    socket_->setWriteDeadline(std::chrono::steady_clock::now() + writeLimit_);
    base::Error err = socket_->write(data);
    if (err.isTimeout()) socket_->close();
    return err;
  }
  base::Error closeWrite() override { return stream_->closeWrite(); }
  void close() override {
    if (!ended_) stream_->close();  // else the hold's end closes it
  }
  void setReadDeadline(Deadline deadline) override { stream_->setReadDeadline(deadline); }

  void markStarted() override {}
  void waitSent(std::chrono::milliseconds) override {}  // a socket's write has gone once it returns
  // The session's side ends at once; the stream closes when the hold has passed, on a thread of
  // the channel's own (a read that waits already is ended by that close, not before).
  void closeHolding(std::string_view lastBytes, std::chrono::milliseconds hold) override {
    if (ended_.exchange(true)) return;
    if (!lastBytes.empty()) (void)stream_->write(lastBytes);  // a test's stream takes a line at once
    if (hold.count() <= 0) {
      stream_->close();
      return;
    }
    closer_ = std::thread([stream = stream_, hold] {
      std::this_thread::sleep_for(hold);
      stream->close();
    });
  }
  GameEnd carryGame(net::TcpConn& door, std::chrono::milliseconds doorWrite, GameWatch watch) override {
    if (socket_ == nullptr) return GameEnd::player;
    return carrySocketGame(*socket_, door, doorWrite, std::move(watch));
  }

 private:
  // Waits on both sockets and copies what comes, the door's output first.
  static GameEnd carrySocketGame(net::TcpConn& player, net::TcpConn& door, std::chrono::milliseconds doorWrite,
                                 GameWatch watch) {
    char buf[4096];
    for (;;) {
      net::PollEntry ready[2] = {{player.fd(), net::kPollIn, 0}, {door.fd(), net::kPollIn, 0}};
      if (net::pollSockets(ready, 2, 100) < 0) return GameEnd::player;
      if (ready[1].revents != 0) {
        base::Result<size_t> n = door.read(buf, sizeof buf);
        if (!n.ok()) return GameEnd::door;
        size_t pass = watch.fromDoor ? watch.fromDoor(std::string_view(buf, *n)) : *n;
        if (player.write(std::string_view(buf, pass))) return GameEnd::player;
        if (pass < *n) return GameEnd::stopped;
      } else if (ready[0].revents != 0) {
        base::Result<size_t> n = player.read(buf, sizeof buf);
        if (!n.ok()) return GameEnd::player;
        if (watch.fromPlayer) watch.fromPlayer(std::string_view(buf, *n));
        door.setWriteDeadline(std::chrono::steady_clock::now() + doorWrite);
        if (door.write(std::string_view(buf, *n))) return GameEnd::door;
      }
    }
  }

  net::TcpConn* socket_ = nullptr;  ///< stream_ as a socket, when it is one
  std::shared_ptr<base::Stream> stream_;
  std::chrono::milliseconds writeLimit_{0};
  std::atomic<bool> ended_{false};  ///< closed for the session (closeHolding)
  std::thread closer_;              ///< closes the stream at the hold's end
};

}  // namespace hub::session
