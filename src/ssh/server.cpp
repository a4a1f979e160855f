#include "src/ssh/server.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "src/os/os.h"
#include "src/ssh/algorithms.h"
#include "src/ssh/owner.h"

namespace ssh {

struct Acceptor::Impl {
  ServerSettings settings;
  detail::BindHandle bind;
  /// ssh_bind_accept_fd reads (and on first use loads) the bind's keys: one connection at a time.
  mutable std::mutex bindMu;
};

namespace {

// One connection's login state and libssh callback tables. Lives on serve()'s stack frame, which
// outlasts the session (the Owner tears the session down before serve() returns).
struct Conn {
  const ServerSettings* settings = nullptr;
  const ServerHandlers* handlers = nullptr;
  std::string remoteAddress;
  int attempts = 0;  // password attempts so far; several may arrive within one poll
  bool loggedIn = false;
  std::string tag;
  detail::Owner* owner = nullptr;
  ssh_server_callbacks_struct serverCb{};
  ssh_callbacks_struct commonCb{};
};

int onPassword(ssh_session, const char* user, const char* password, void* userdata) {
  auto* c = static_cast<Conn*>(userdata);
  if (c->loggedIn || c->attempts >= c->settings->maxAuthAttempts) return SSH_AUTH_DENIED;
  ++c->attempts;
  if (!c->handlers->checkPassword) return SSH_AUTH_DENIED;
  base::Result<std::string> tag = c->handlers->checkPassword(user ? user : "", password ? password : "",
                                                             c->remoteAddress);
  if (!tag.ok()) return SSH_AUTH_DENIED;
  c->loggedIn = true;
  c->tag = std::move(*tag);
  return SSH_AUTH_SUCCESS;
}

// Without this callback libssh answers "keepalive@openssh.com" with success itself; with it, every
// global request gets libssh's default answer: failure when a reply is wanted, nothing otherwise.
void onGlobalRequest(ssh_session, ssh_message message, void*) {
  ssh_message_reply_default(message);
#if LIBSSH_VERSION_INT <= SSH_VERSION_INT(0, 10, 6)
  // After this callback libssh 0.10.6 frees only the message record, not the bind address it
  // parsed from a (cancel-)tcpip-forward request: every such request from a peer would leak it.
  int type = ssh_message_subtype(message);
  if (type == SSH_GLOBAL_REQUEST_TCPIP_FORWARD || type == SSH_GLOBAL_REQUEST_CANCEL_TCPIP_FORWARD) {
    ::free(const_cast<char*>(ssh_message_global_request_address(message)));
  }
#endif
}

// Channel opens and channel requests arrive here. A "direct-tcpip" channel of a logged-in peer is
// accepted (its target is not looked at) while fewer than maxUnstartedChannels wait for their
// start; returning 1 gives everything else libssh's default answer: refusal with reason 1
// (administratively prohibited) for channels, failure for requests. libssh 0.10.6 has no way to
// send another reason (such as resource shortage), so the refusal for the limit uses it too.
int onMessage(ssh_session, ssh_message message, void* userdata) {
  auto* c = static_cast<Conn*>(userdata);
  if (ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN &&
      ssh_message_subtype(message) == SSH_CHANNEL_DIRECT_TCPIP && c->loggedIn && c->owner != nullptr) {
    const size_t limit = c->settings->maxUnstartedChannels;
    if (limit > 0 && c->owner->awaitingStart() >= limit) {
      if (c->handlers->onChannelRefused) c->handlers->onChannelRefused();
      return 1;
    }
    ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
    if (channel != nullptr) c->owner->adoptAccepted(channel);
    return 0;
  }
  return 1;
}

void setTimeout(ssh_session session, std::chrono::milliseconds t) {
  if (t.count() < 1) t = std::chrono::milliseconds(1);
  long sec = static_cast<long>(t.count() / 1000);
  long usec = static_cast<long>((t.count() % 1000) * 1000);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &sec);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

// The host key, read here rather than by the library: libssh opens a path in the system's narrow
// code page on Windows, which loses the letters of a hub folder outside it.
base::Result<ssh_key> loadHostKey(const std::string& path) {
  base::Result<std::string> read = os::readFile(path);
  if (!read.ok()) return base::Error(fmt::format("ssh: host key {}", read.error().message()));
  std::string text = std::move(*read);
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
  std::fill(text.begin(), text.end(), '\0');
  if (rc != SSH_OK || key == nullptr) {
    if (key != nullptr) ssh_key_free(key);
    return base::Error(fmt::format("ssh: host key {}: not an unencrypted private key", path));
  }
  return key;
}

}  // namespace

Acceptor::Acceptor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Acceptor::~Acceptor() = default;

base::Result<std::unique_ptr<Acceptor>> Acceptor::create(const ServerSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->bind.reset(ssh_bind_new());
  if (impl->bind == nullptr) return base::Error("ssh: cannot create the server");
  bool no = false;
  int verbosity = SSH_LOG_NOLOG;
  if (ssh_bind_options_set(impl->bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_bind_options_set(impl->bind.get(), SSH_BIND_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK ||
      ssh_bind_options_set(impl->bind.get(), SSH_BIND_OPTIONS_BANNER, settings.version.c_str()) != SSH_OK) {
    return base::Error(std::string("ssh: server settings: ") + ssh_get_error(impl->bind.get()));
  }
  base::Result<ssh_key> key = loadHostKey(settings.hostKeyPath);
  if (!key.ok()) return key.error();
  // The server takes the key over when it accepts it.
  if (ssh_bind_options_set(impl->bind.get(), SSH_BIND_OPTIONS_IMPORT_KEY, *key) != SSH_OK) {
    ssh_key_free(*key);
    return base::Error("ssh: host key " + settings.hostKeyPath + ": " + ssh_get_error(impl->bind.get()));
  }
  return std::unique_ptr<Acceptor>(new Acceptor(std::move(impl)));
}

base::Error Acceptor::serve(net::Socket socket, const std::string& remoteAddress, const ServerHandlers& handlers) const {
  const ServerSettings& settings = impl_->settings;
  auto deadline = detail::Clock::now() + settings.handshakeTimeout;

  // Terminal traffic is many small writes: without this, Nagle's algorithm and delayed ACKs
  // hold each one back for up to 40 ms.
  net::setNoDelay(socket.get());
  const auto fd = static_cast<socket_t>(socket.get());

  detail::SessionHandle handle(ssh_new());
  ssh_session session = handle.get();
  if (session == nullptr) {
    return base::Error("ssh: cannot create a session");
  }
  {
    std::lock_guard lk(impl_->bindMu);
    if (ssh_bind_accept_fd(impl_->bind.get(), session, fd) != SSH_OK) {
      base::Error err(std::string("ssh: accept: ") + ssh_get_error(impl_->bind.get()));
      if (ssh_get_fd(session) == fd) (void)socket.release();  // the session closes it
      return err;
    }
    (void)socket.release();  // the session owns it now
  }
  if (base::Error err = algorithms::apply(session)) return err;

  Conn conn;
  conn.settings = &settings;
  conn.handlers = &handlers;
  conn.remoteAddress = remoteAddress;
  conn.serverCb.size = sizeof conn.serverCb;
  ssh_callbacks_init(&conn.serverCb);
  conn.serverCb.userdata = &conn;
  conn.serverCb.auth_password_function = &onPassword;
  conn.commonCb.size = sizeof conn.commonCb;
  ssh_callbacks_init(&conn.commonCb);
  conn.commonCb.userdata = &conn;
  conn.commonCb.global_request_function = &onGlobalRequest;
  ssh_set_server_callbacks(session, &conn.serverCb);
  ssh_set_callbacks(session, &conn.commonCb);
  ssh_set_message_callback(session, &onMessage, &conn);
  ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);

  // Version exchange and key exchange: blocking, bounded by the session timeout.
  setTimeout(session, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - detail::Clock::now()));
  if (ssh_handle_key_exchange(session) != SSH_OK) {
    base::Error err(std::string("ssh: handshake: ") + ssh_get_error(session));
    ssh_disconnect(session);
    return err;
  }
  ssh_set_blocking(session, 0);

  detail::Owner owner(std::move(handle));
  conn.owner = &owner;
  if (!owner.ready()) return base::Error("ssh: cannot set up the event loop");

  // Login, against the same deadline.
  while (!conn.loggedIn) {
    if (conn.attempts >= settings.maxAuthAttempts) return base::Error("ssh: too many authentication failures");
    if (!owner.alive()) return base::Error("ssh: handshake: connection closed during login");
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - detail::Clock::now());
    if (left.count() <= 0) return base::Error("ssh: handshake: timed out", base::ErrorKind::timeout);
    owner.pollOnce(left);
  }

  // The way for other threads to finish the connection: it points at the owner while it runs.
  struct Finisher {
    std::mutex mu;
    detail::Owner* owner = nullptr;  // guarded by mu
  };
  auto finisher = std::make_shared<Finisher>();
  finisher->owner = &owner;
  if (handlers.onLogin) handlers.onLogin(conn.tag);
  if (handlers.onFinisher) {
    handlers.onFinisher([finisher] {
      std::lock_guard lk(finisher->mu);
      if (finisher->owner != nullptr) finisher->owner->finish();
    });
  }
  owner.onChannel = handlers.onChannel;
  owner.acceptedWriteLimit = settings.channelWriteLimit;
  base::Error ended = owner.run();  // none when finish ended it
  {
    std::lock_guard lk(finisher->mu);
    finisher->owner = nullptr;
  }
  if (ended && handlers.onEnd) handlers.onEnd(ended);
  return base::Error();  // a logged-in connection ends without an error of serve's own
}

}  // namespace ssh
