// A player's channel over an SSH channel of a member BBS's connection: the session's hooks
// (hub/session/player_channel.h) filled in by the SSH layer's channel stream, and a game carried
// by the connection's own thread (ssh::Bridge), with no thread per direction.
#pragma once

#include <memory>

#include "src/hub/session/player_channel.h"
#include "src/ssh/channel_stream.h"

namespace hub::front {

class sshPlayerChannel final : public session::playerChannel {
 public:
  explicit sshPlayerChannel(std::shared_ptr<ssh::ChannelStream> channel) : ch_(std::move(channel)) {}
  sshPlayerChannel(const sshPlayerChannel&) = delete;
  sshPlayerChannel& operator=(const sshPlayerChannel&) = delete;

  base::Result<size_t> read(char* buf, size_t len) override { return ch_->read(buf, len); }
  /// Bounded by ssh::ServerSettings::channelWriteLimit (the hub's door write limit).
  base::Error write(std::string_view data) override { return ch_->write(data); }
  base::Error closeWrite() override { return ch_->closeWrite(); }
  void close() override { ch_->close(); }
  void setReadDeadline(Deadline deadline) override { ch_->setReadDeadline(deadline); }

  void markStarted() override { ch_->markStarted(); }
  void waitSent(std::chrono::milliseconds limit) override { ch_->waitSent(limit); }
  void closeHolding(std::string_view lastBytes, std::chrono::milliseconds hold) override {
    ch_->closeWith(lastBytes, hold);
  }
  session::GameEnd carryGame(net::TcpConn& door, std::chrono::milliseconds doorWrite,
                             session::GameWatch watch) override;

 private:
  std::shared_ptr<ssh::ChannelStream> ch_;
};

}  // namespace hub::front
