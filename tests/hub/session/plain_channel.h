// A player's channel over a plain stream, for sessions driven without the SSH layer: over one end of
// a socket pair (streamPair) it carries games with one loop of its own on the session's thread, under
// the rules of playerChannel::carryGame; over any other stream (BytesStream) a game ends at once as
// the player's end.
// A write waits for room at most writeLimit (zero: no limit) and then closes the channel, as the
// SSH layer's channel does.
#pragma once

#include <chrono>
#include <memory>
#include <string>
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

  base::Result<size_t> read(char* buf, size_t len) override { return stream_->read(buf, len); }
  base::Error write(std::string_view data) override {
    if (socket_ == nullptr || writeLimit_.count() <= 0) return stream_->write(data);
    socket_->setWriteDeadline(std::chrono::steady_clock::now() + writeLimit_);
    base::Error err = socket_->write(data);
    if (err.isTimeout()) socket_->close();
    return err;
  }
  base::Error closeWrite() override { return stream_->closeWrite(); }
  void close() override { stream_->close(); }
  void setReadDeadline(Deadline deadline) override { stream_->setReadDeadline(deadline); }

  void markStarted() override {}
  void waitSent(std::chrono::milliseconds) override {}  // a socket's write has gone once it returns
  void closeWithLine(const std::string& line) override {
    (void)stream_->write(lastLineText(line));  // a test's stream takes a line at once
    stream_->close();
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
};

}  // namespace hub::session
