/*
 * Logs in to an SSH server on the caller's thread, then gives the session a thread of its own.
 * connect() works through settings, key exchange, host key check and password with blocking libssh
 * calls, switches the session to non-blocking and moves it into an Owner, whose run() lasts as
 * long as the connection. Other threads post closures to that Owner and sleep on an Answer until
 * it is filled. When run() returns, its reason is stored in Impl, where wait() and waitFor() find
 * it; a call whose post is refused returns that reason too.
 */
#include "src/ssh/client.h"

#include <libssh/libssh.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "src/base/duration.h"
#include "src/base/thread.h"
#include "src/ssh/algorithms.h"
#include "src/ssh/owner.h"

namespace ssh {

// The owner thread uses this through a plain pointer, so it must be joined before any member goes.
// Leaving that to the member destructors would be too late: cv and mu are destroyed before thread.
struct ClientConnection::Impl {
  std::unique_ptr<detail::Owner> owner;  // used by the owner thread; others call only post() and stop()
  base::Thread thread;                   // the owner thread
  std::chrono::milliseconds openTimeout{15'000};

  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;   // guarded by mu
  base::Error endError;  // guarded by mu
};

namespace {

/// A one-shot answer from the owner thread to a waiting caller.
template <class T>
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;

  // The first value wins and later ones are dropped, so a waiter never sees its answer change.
  void set(T v) {
    {
      std::lock_guard lk(mu);
      if (value) return;
      value.emplace(std::move(v));
    }
    cv.notify_all();
  }
};

}  // namespace

ClientConnection::ClientConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The stop has to come before the join, which otherwise waits for as long as the connection stays
// up.
ClientConnection::~ClientConnection() {
  close();
  impl_->thread.join();
}

base::Result<std::shared_ptr<ClientConnection>> ClientConnection::connect(const ClientSettings& settings) {
  detail::SessionHandle session(ssh_new());
  if (!session) return base::Error("ssh: cannot create a session");
  ssh_session s = session.get();

  bool no = false;
  int one = 1;  // TCP_NODELAY: small terminal writes go out at once
  int verbosity = SSH_LOG_NOLOG;
  // libssh takes the timeout in two parts: 1500 ms becomes 1 s and 500000 us. Zero or less is
  // raised to 1 ms.
  auto ms = settings.connectTimeout.count() > 0 ? settings.connectTimeout.count() : 1;
  long sec = static_cast<long>(ms / 1000);
  long usec = static_cast<long>((ms % 1000) * 1000);
  // Turning PROCESS_CONFIG off keeps libssh from reading the user's and the system's OpenSSH
  // configuration, which could override these settings.
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_NODELAY, &one) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOST, settings.host.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT_STR, settings.port.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_USER, settings.user.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sec) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec) != SSH_OK) {
    return base::Error(std::string("ssh: client settings: ") + ssh_get_error(s));
  }
  if (!settings.bindAddress.empty() && ssh_options_set(s, SSH_OPTIONS_BINDADDR, settings.bindAddress.c_str()) != SSH_OK) {
    return base::Error(std::string("ssh: client settings: ") + ssh_get_error(s));
  }
  // Has to precede ssh_connect(), which negotiates the algorithms during key exchange.
  if (base::Error err = algorithms::apply(s)) return err;

  if (ssh_connect(s) != SSH_OK) {
    // Copied at once, because the session's error text can change with later libssh calls.
    std::string why = ssh_get_error(s);
    // The connection was made (libssh's socket errors come only after it) and the server ended it
    // before its version line: of kind eof, for callers that explain that case.
    if (ssh_get_serverbanner(s) == nullptr && why.rfind("Socket error: ", 0) == 0) {
      return base::Error("ssh: " + why, base::ErrorKind::eof);
    }
    return base::Error("ssh: " + why);
  }

  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) {
    return base::Error(std::string("ssh: no host key: ") + ssh_get_error(s));
  }
  Key hostKey(raw);
  if (settings.checkHostKey) {
    base::Error err = settings.checkHostKey(hostKey);
    if (err) return err;
  }

  // The null user name makes libssh use the one set in the options above.
  int rc = ssh_userauth_password(s, nullptr, settings.password.c_str());
  if (rc != SSH_AUTH_SUCCESS) {
    std::string why = ssh_get_error(s);
    // A partial success means the server wants a further login method; none is tried here, so it
    // counts as a refusal.
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return base::Error("ssh: login refused for user " + settings.user);
    return base::Error("ssh: login: " + (why.empty() ? std::string("failed") : why));
  }
  // Only now, since the steps above expect each libssh call to finish before it returns.
  ssh_set_blocking(s, 0);

  auto impl = std::make_unique<Impl>();
  impl->openTimeout = settings.connectTimeout;
  impl->owner = std::make_unique<detail::Owner>(std::move(session));
  if (!impl->owner->ready()) return base::Error("ssh: cannot set up the event loop");
  // Stays valid when impl is moved into the ClientConnection below: the Impl itself keeps its
  // place on the heap.
  Impl* p = impl.get();
  base::Result<base::Thread> thread = base::startThread([p] {
    base::Error why = p->owner->run();
    {
      std::lock_guard lk(p->mu);
      p->ended = true;
      // An end without an error still gets one, so what wait() returns after the end is never an
      // empty error.
      p->endError = why ? why : base::Error("ssh: connection closed");
    }
    p->cv.notify_all();
  });
  if (!thread.ok()) return thread.error().wrap("ssh: no thread for the connection: ");
  impl->thread = std::move(*thread);
  return std::shared_ptr<ClientConnection>(new ClientConnection(std::move(impl)));
}

base::Result<std::shared_ptr<ChannelStream>> ClientConnection::openDirectTcpip(const std::string& host, int port,
                                                                             const std::string& origHost,
                                                                             int origPort) {
  using R = base::Result<std::shared_ptr<ChannelStream>>;
  auto answer = std::make_shared<Answer<R>>();
  detail::Owner* owner = impl_->owner.get();
  // Counted from the call, so time the request spends queued for the owner uses up the limit too.
  auto deadline = detail::Clock::now() + impl_->openTimeout;
  bool posted = owner->post([owner, answer, host, port, origHost, origPort, deadline] {
    owner->openDirectTcpip(host, port, origHost, origPort, deadline, [answer](R r) { answer->set(std::move(r)); });
  });
  // A refused post is taken as the connection ending: wait() blocks until the reason has been
  // stored, then returns it.
  if (!posted) return wait();
  // The owner answers every posted open: opened, refused, past its deadline, or at the end of the connection.
  std::unique_lock lk(answer->mu);
  answer->cv.wait(lk, [&] { return answer->value.has_value(); });
  return std::move(*answer->value);
}

base::Error ClientConnection::keepalive(std::chrono::milliseconds timeout) {
  // Shared with the callback because this call may time out first; a late answer then still has
  // somewhere to go.
  auto answer = std::make_shared<Answer<base::Error>>();
  detail::Owner* owner = impl_->owner.get();
  bool posted = owner->post([owner, answer] { owner->keepalive([answer](base::Error e) { answer->set(std::move(e)); }); });
  if (!posted) return wait();
  std::unique_lock lk(answer->mu);
  if (!answer->cv.wait_for(lk, timeout, [&] { return answer->value.has_value(); })) {
    std::string limit = timeout < std::chrono::seconds(1) ? fmt::format("{}ms", timeout.count())
                                                          : base::formatDuration(timeout);
    // Only this call fails; the connection is left up, and ending it is the caller's decision.
    return base::Error("ssh: keepalive: no answer within " + limit, base::ErrorKind::timeout);
  }
  return *answer->value;
}

// The predicate is checked before sleeping, so a connection that has ended already is reported at
// once, even with a zero timeout.
std::optional<base::Error> ClientConnection::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  if (!impl_->cv.wait_for(lk, timeout, [&] { return impl_->ended; })) return std::nullopt;
  return impl_->endError;
}

base::Error ClientConnection::wait() {
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return impl_->ended; });
  return impl_->endError;
}

// The thread is joined in the destructor, not here.
void ClientConnection::close() { impl_->owner->stop(); }

}  // namespace ssh
