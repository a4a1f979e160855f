// The client's keep-alive: "keepalive@openssh.com" with want-reply, and a way to learn that an
// answer came, which libssh does not offer directly.
#include <libssh/server.h>  // ssh_send_keepalive

#include "src/ssh/owner_channel.h"

namespace ssh::detail {

void Owner::keepalive(std::function<void(base::Error)> done) {
  if (tornDown_ || !alive()) {
    done(sessionError());
    return;
  }
  keepaliveWaiters_.push_back(std::move(done));
  if (!keepalivePending_) {
    keepalivePending_ = true;
    ssh_send_keepalive(session_.get());
  }
  probeKeepalive();
}

// ssh_send_keepalive() hides the answer, and the function that waits for global-request answers is
// not exported. Every exported global request shares one pending-request state, though, and
// ssh_channel_cancel_forward() called while a request is pending sends nothing: it only collects
// the pending answer (SSH_AGAIN while none has come). So it serves as the probe. When the answer
// was already consumed inside ssh_send_keepalive() (common on loopback, where the peer answers
// before libssh's own zero-timeout poll), nothing is pending and the probe sends one
// "cancel-tcpip-forward" request of its own; its answer (a refusal from the hub) tells the same.
void Owner::probeKeepalive() {
  if (!keepalivePending_) return;
  int rc = ssh_channel_cancel_forward(session_.get(), nullptr, 0);
  if (rc == SSH_AGAIN) return;
  base::Error result;
  if (rc != SSH_OK && !alive()) result = sessionError();  // an answer that declines still counts as alive
  keepalivePending_ = false;
  auto waiters = std::move(keepaliveWaiters_);
  keepaliveWaiters_.clear();
  for (auto& w : waiters) w(result);
}

}  // namespace ssh::detail
