// The game relay for sessions driven over plain streams (the socket pairs of streamPair), which
// the SSH layer's bridge cannot carry: one loop waits on both sockets and copies what comes, door
// output first. It keeps the game's rules: the door's end (or a door that takes no keys within the
// write limit) leaves the player's socket open with its unread keys; the player's end ends the
// session. Channels of the SSH layer go to the product's relay.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "src/hub/session/server.h"
#include "src/net/socket.h"
#include "src/net/tcp.h"

namespace hub {

inline bool plainRelay(const std::shared_ptr<base::Stream>& channel, net::TcpConn& door,
                       std::chrono::milliseconds doorWrite) {
  auto* player = dynamic_cast<net::TcpConn*>(channel.get());
  if (player == nullptr) return bridgeGame(channel, door, doorWrite);
  char buf[4096];
  for (;;) {
    net::PollEntry ready[2] = {{player->fd(), net::kPollIn, 0}, {door.fd(), net::kPollIn, 0}};
    if (net::pollSockets(ready, 2, 100) < 0) return false;
    if (ready[1].revents != 0) {
      base::Result<size_t> n = door.read(buf, sizeof buf);
      if (!n.ok()) return true;
      if (player->write(std::string_view(buf, *n))) return false;
    } else if (ready[0].revents != 0) {
      base::Result<size_t> n = player->read(buf, sizeof buf);
      if (!n.ok()) return false;
      door.setWriteDeadline(std::chrono::steady_clock::now() + doorWrite);
      if (door.write(std::string_view(buf, *n))) return true;
    }
  }
}

}  // namespace hub
