// The connector's pauses and time limits, in one place so that tests can shorten them.
#pragma once

#include <chrono>

namespace connector {

struct timing {
  using ms = std::chrono::milliseconds;
  ms connect{15'000};          ///< TCP connect to the hub, and each step of the SSH handshake
  ms keepaliveEvery{30'000};   ///< between keepalive requests on a hub connection
  ms keepaliveAnswer{15'000};  ///< a keepalive without an answer in this time closes the connection
  ms handshake{30'000};        ///< the BBS's RLogin start-up
  ms apology{3'000};           ///< after the apology, before the BBS connection is closed
  ms acceptRetry{1'000};       ///< after a failed accept
};

}  // namespace connector
