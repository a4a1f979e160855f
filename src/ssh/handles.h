// Owners of libssh's handles (internal to src/ssh): each handle is freed once, the way libssh
// wants it freed. A channel belongs to its Owner's channel table (owner_channel.h), a key to Key.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <memory>

namespace ssh::detail {

struct SessionFree {
  /// Disconnects first (a polite SSH_MSG_DISCONNECT) when the session is still connected; freeing
  /// a session also frees the channels it still has.
  void operator()(ssh_session s) const {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionHandle = std::unique_ptr<ssh_session_struct, SessionFree>;

struct EventFree {
  void operator()(ssh_event e) const { ssh_event_free(e); }
};
using EventHandle = std::unique_ptr<ssh_event_struct, EventFree>;

struct BindFree {
  void operator()(ssh_bind b) const { ssh_bind_free(b); }
};
using BindHandle = std::unique_ptr<ssh_bind_struct, BindFree>;

}  // namespace ssh::detail
