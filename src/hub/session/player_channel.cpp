#include "src/hub/session/player_channel.h"

#include <fmt/format.h>

#include "src/net/socket.h"

namespace hub::session {

std::string lastLineText(const std::string& line) { return fmt::format("\r\n{}\r\n", line); }

GameEnd carrySocketGame(net::TcpConn& player, net::TcpConn& door, std::chrono::milliseconds doorWrite,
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

}  // namespace hub::session
