// serve: the hub's start-up and accept loop, and the password check of every SSH login.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "src/base/bcrypt.h"
#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/version.h"
#include "src/hub/server/allocator.h"
#include "src/hub/server/open_files.h"
#include "src/hub/server/preauth.h"
#include "src/hub/server/server.h"
#include "src/hub/server/thread_group.h"
#include "src/hub/session/mkuser_js.h"
#include "src/net/tcp.h"
#include "src/os/os.h"

namespace hub {
namespace {

constexpr const char* kVersion = base::kVersion;

// The stack of a connection's thread. It waits in the handshake, checks passwords (bcrypt keeps its
// state on the heap), then runs the connection's event loop; the player sessions run on threads of
// their own. Most connections that ever wait are floods that never log in: a small stack lets
// thousands wait without pinning memory. The sanitizers need several times the stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kConnectionStack = 1024 * 1024;
#else
constexpr size_t kConnectionStack = 256 * 1024;
#endif

base::Error fileError(const char* op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Writes the account script over any file of that name, mode 0644 (also when the file existed
// with another mode).
base::Error writeAccountScript(const Store& store) {
  std::string path = store.path("mkuser.js");
  int fd = os::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return fileError("open", path, errno);
  std::string_view text = mkuserScript;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fileError("write", path, err);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (os::setFileMode(fd, 0644) != 0) {
    int err = errno;
    ::close(fd);
    return fileError("chmod", path, err);
  }
  if (::close(fd) != 0) return fileError("close", path, errno);
  return base::Error();
}

}  // namespace

ssh::ServerSettings sshSettings(const Store& store, const Timing& timing) {
  ssh::ServerSettings s;
  s.hostKeyPath = store.path("host_ed25519");
  s.version = std::string("Quorvel_") + kVersion;
  s.maxAuthAttempts = 3;
  s.handshakeTimeout = timing.handshake;
  return s;
}

base::Result<std::string> server::checkPassword(const std::string& user, const std::string& password,
                                                const std::string& remoteAddress) {
  // hub.json afresh for every attempt: BBSes added, disabled or given a new password count at once.
  base::Result<Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  const BBS* bbs = hub->FindBBSByUser(user);
  if (bbs != nullptr && bbs->Enabled && base::bcryptMatches(bbs->PasswordHash, password)) return bbs->Tag;
  // No such user, a disabled BBS and a wrong password look alike from outside.
  base::log("Login refused for {} from {}", base::quote(user), remoteAddress);
  std::this_thread::sleep_for(timing.refusedLogin);
  return base::Error("refused");
}

base::Error serve(const Store& store, const Timing& timing) { return serve(store, timing, nullptr); }

base::Error serve(const Store& store, const Timing& timing,
                  const std::function<void(std::shared_ptr<net::TcpListener>)>& listening) {
  base::Result<Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  base::Result<ssh::Key> key = store.hostKey();
  if (!key.ok()) return key.error();
  if (base::Error err = writeAccountScript(store)) return err;

  limitAllocatorArenas();  // before the server's threads allocate
  // Before anything else holds files: the limits below are worked out from this budget.
  const preauthLimits limits = preauthLimits::forOpenFiles(raiseOpenFileLimit());

  server srv(store, timing);
  auto ssh = ssh::Server::create(sshSettings(store, timing));
  if (!ssh.ok()) return ssh.error();
  srv.sshServer = std::move(*ssh);

  auto listened = net::TcpListener::listen(hub->Settings.Listen);
  if (!listened.ok()) return listened.error();
  std::shared_ptr<net::TcpListener> listener = std::move(*listened);
  base::log("{} {} listening on {} (key {})", hub->Settings.HubName, kVersion, hub->Settings.Listen,
            Store::fingerprint(*key));
  if (listening) listening(listener);

  preauthGate gate(limits);
  ThreadGroup connections(kConnectionStack);  // declared after srv and gate: joined before they go
  for (;;) {
    auto conn = listener->accept();
    if (!conn.ok()) {
      if (conn.error().kind() == base::ErrorKind::closed) break;
      base::log("accept: {}", conn.error().message());
      std::this_thread::sleep_for(timing.acceptRetry);
      continue;
    }
    std::string remote = (*conn)->remoteAddress();
    auto admission = std::make_shared<preauthGate::ticket>();
    if (!gate.admit(remote, *admission)) continue;  // closed at once, nothing read (the gate logs it)
    int fd = (*conn)->release();
    if (std::error_code err = connections.start([&srv, fd, remote, admission] { srv.conn(fd, remote, admission); })) {
      ::close(fd);
      base::log("accept: no thread for {}: {}", remote, err.message());
    }
  }
  connections.joinAll();
  return base::Error();
}

}  // namespace hub
