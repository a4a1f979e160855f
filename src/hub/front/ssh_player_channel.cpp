#include "src/hub/front/ssh_player_channel.h"

#include "src/ssh/bridge.h"

namespace hub::front {

session::GameEnd sshPlayerChannel::carryGame(net::TcpConn& door, std::chrono::milliseconds doorWrite,
                                             session::GameWatch watch) {
  std::unique_ptr<ssh::Bridge> bridge = ssh::Bridge::start(
      ch_, door.fd(), ssh::BridgeMode::lent, {}, doorWrite,
      ssh::BridgeWatch{std::move(watch.fromPlayer), std::move(watch.fromDoor)});
  if (!bridge) return session::GameEnd::player;  // the channel has ended
  // The door's end (or a door that took no key for doorWrite) gives the channel back for the menu;
  // the player's end, the channel's close or the connection's ends the session.
  switch (bridge->wait()) {
    case ssh::BridgeEnd::socket:
      return session::GameEnd::door;
    case ssh::BridgeEnd::stopped:
      return session::GameEnd::stopped;
    case ssh::BridgeEnd::channel:
    case ssh::BridgeEnd::closed:
      break;
  }
  return session::GameEnd::player;
}

}  // namespace hub::front
