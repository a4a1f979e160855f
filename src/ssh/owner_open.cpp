// A client's "direct-tcpip" channel opens. libssh's non-blocking open returns SSH_AGAIN until the
// server answers, so each pending open is tried again after every round of the event loop until
// it is open, refused, past its deadline, or the connection ends.
#include "src/ssh/owner_channel.h"

namespace ssh::detail {

void Owner::openDirectTcpip(const std::string& host, int port, const std::string& origHost, int origPort,
                            Clock::time_point deadline, OpenDone done) {
  if (tornDown_ || !alive()) {
    done(sessionError());
    return;
  }
  ssh_channel ch = ssh_channel_new(session_.get());
  if (ch == nullptr) {
    done(base::Error("ssh: cannot open a channel: " + sessionError().message()));
    return;
  }
  Chan* c = attach(ch);
  c->open = false;
  auto p = std::make_unique<PendingOpen>();
  p->chan = c;
  p->host = host;
  p->port = port;
  p->origHost = origHost;
  p->origPort = origPort;
  p->deadline = deadline;
  p->done = std::move(done);
  opens_.push_back(std::move(p));
  retryOpens();
}

void Owner::retryOpens() {
  for (size_t i = 0; i < opens_.size();) {
    PendingOpen& p = *opens_[i];
    Chan& c = *p.chan;
    int rc = ssh_channel_open_forward(c.ch, p.host.c_str(), p.port, p.origHost.c_str(), p.origPort);
    if (rc == SSH_AGAIN && Clock::now() < p.deadline && alive()) {
      ++i;
      continue;
    }
    std::unique_ptr<PendingOpen> done = std::move(opens_[i]);
    opens_.erase(opens_.begin() + static_cast<std::ptrdiff_t>(i));
    if (rc == SSH_OK) {
      c.open = true;
      done->done(std::make_shared<ChannelStream>(c.st));
      dirty_.push_back(c.id);  // data may have come with the confirmation
      continue;
    }
    base::Error err = rc == SSH_AGAIN ? (alive() ? base::Error("ssh: channel open timed out", base::ErrorKind::timeout)
                                                 : sessionError())
                                      : sessionError();
    // The server's answer "no" to this open (of any reason): the connection itself is fine.
    if (rc == SSH_ERROR && alive() && ssh_get_error_code(session_.get()) == SSH_REQUEST_DENIED) {
      err = base::Error(err.message(), base::ErrorKind::refused);
    }
    release(c);
    done->done(err);
  }
}

}  // namespace ssh::detail
