// What a player's terminal shows of the hub, for the session tests and the road tests over SSH:
// the RLogin acknowledgement, the menu's prompt and the whole menu screen.
#pragma once

#include <string>

#include "src/hub/session/menu.h"
#include "src/hub/store/store.h"

namespace hub::session::screens {

/// The RLogin acknowledgement: one zero byte.
inline const std::string kAck(1, '\0');
/// The end of the menu screen, where the session waits for a key.
inline const std::string kPrompt = "Choose: \033[0;37m";

/// The menu screen for player id as the hub.json in store stands now.
inline std::string menuFor(const store::Store& store, const std::string& id) {
  auto h = store.LoadHub();
  return menuOpening(*h, id);
}

}  // namespace hub::session::screens
