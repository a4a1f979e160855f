// A player's channel over a plain stream, for sessions driven without the SSH layer: over one end of
// a socket pair (streamPair) it carries games with the hub's own loop for a player's TCP connection
// (carrySocketGame); over any other stream (BytesStream) a game ends at once as the player's end.
// A write waits for room at most writeLimit (zero: no limit) and then closes the channel, as the
// SSH layer's channel does.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "src/hub/session/player_channel.h"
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
  net::TcpConn* socket_ = nullptr;  ///< stream_ as a socket, when it is one
  std::shared_ptr<base::Stream> stream_;
  std::chrono::milliseconds writeLimit_{0};
};

}  // namespace hub::session
