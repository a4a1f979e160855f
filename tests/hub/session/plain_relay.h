// The game relay for sessions driven over plain streams (the socket pairs of streamPair), which
// the SSH layer's bridge cannot carry: one loop waits on both sockets and copies what comes, door
// output first, and shows them to the watch as the bridge does. It keeps the game's rules: the door's end (or a door that takes no keys within the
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

inline GameEnd plainRelay(const std::shared_ptr<base::Stream>& channel, net::TcpConn& door,
                          std::chrono::milliseconds doorWrite, ssh::BridgeWatch watch) {
  auto* player = dynamic_cast<net::TcpConn*>(channel.get());
  if (player == nullptr) return bridgeGame(channel, door, doorWrite, std::move(watch));
  char buf[4096];
  for (;;) {
    net::PollEntry ready[2] = {{player->fd(), net::kPollIn, 0}, {door.fd(), net::kPollIn, 0}};
    if (net::pollSockets(ready, 2, 100) < 0) return GameEnd::player;
    if (ready[1].revents != 0) {
      base::Result<size_t> n = door.read(buf, sizeof buf);
      if (!n.ok()) return GameEnd::door;
      size_t pass = watch.fromSocket ? watch.fromSocket(std::string_view(buf, *n)) : *n;
      if (player->write(std::string_view(buf, pass))) return GameEnd::player;
      if (pass < *n) return GameEnd::stopped;
    } else if (ready[0].revents != 0) {
      base::Result<size_t> n = player->read(buf, sizeof buf);
      if (!n.ok()) return GameEnd::player;
      if (watch.fromChannel) watch.fromChannel(std::string_view(buf, *n));
      door.setWriteDeadline(std::chrono::steady_clock::now() + doorWrite);
      if (door.write(std::string_view(buf, *n))) return GameEnd::door;
    }
  }
}

}  // namespace hub
