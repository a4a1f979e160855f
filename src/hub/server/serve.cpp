// serve: the hub's start-up and accept loop, and the password check of every SSH login.

#include <thread>

#include "src/base/bcrypt.h"
#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/thread_group.h"
#include "src/base/version.h"
#include "src/hub/server/allocator.h"
#include "src/hub/server/open_files.h"
#include "src/hub/server/preauth.h"
#include "src/hub/server/serve.h"
#include "src/hub/session/accounts.h"
#include "src/net/tcp.h"

namespace hub {
namespace {

// The stack of a connection's thread. It waits in the handshake, checks passwords (bcrypt keeps its
// state on the heap), then runs the connection's event loop; the player sessions run on threads of
// their own. Most connections that ever wait are floods that never log in: a small stack lets
// thousands wait without pinning memory. The sanitizers need several times the stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kConnectionStack = 1024 * 1024;
#else
constexpr size_t kConnectionStack = 256 * 1024;
#endif

}  // namespace

ssh::ServerSettings sshSettings(const Store& store, const Timing& timing) {
  ssh::ServerSettings s;
  s.hostKeyPath = store.path("host_ed25519");
  s.version = std::string("Quorvel_") + base::kVersion;
  s.maxAuthAttempts = 3;
  s.handshakeTimeout = timing.handshake;
  s.maxUnstartedChannels = kMaxUnstartedChannels;
  return s;
}

base::Result<std::string> checkPassword(server& srv, const std::string& user, const std::string& password,
                                        const std::string& remoteAddress) {
  // hub.json afresh for every attempt: BBSes added, disabled or given a new password count at once.
  base::Result<Hub> hub = srv.store.LoadHub();
  if (!hub.ok()) return hub.error();
  const BBS* bbs = hub->FindBBSByUser(user);
  if (bbs != nullptr && bbs->Enabled && base::bcryptMatches(bbs->PasswordHash, password)) return bbs->Tag;
  // No such user, a disabled BBS and a wrong password look alike from outside.
  base::log("Login refused for {} from {}", base::quote(user), remoteAddress);
  std::this_thread::sleep_for(srv.timing.refusedLogin);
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
  const ssh::Server& sshServer = **ssh;

  auto listened = net::TcpListener::listen(hub->Settings.Listen);
  if (!listened.ok()) return listened.error();
  std::shared_ptr<net::TcpListener> listener = std::move(*listened);
  base::log("{} {} listening on {} (key {})", hub->Settings.HubName, base::kVersion, hub->Settings.Listen,
            Store::fingerprint(*key));
  if (listening) listening(listener);
  if (std::string warning = foreignPathWarning(hub->Settings); !warning.empty()) base::log("{}", warning);

  preauthGate gate(limits);
  base::ThreadGroup connections(kConnectionStack);  // declared after srv, ssh and gate: joined before they go
  for (;;) {
    auto accepted = listener->accept();
    if (!accepted.ok()) {
      if (accepted.error().kind() == base::ErrorKind::closed) break;
      base::log("accept: {}", accepted.error().message());
      std::this_thread::sleep_for(timing.acceptRetry);
      continue;
    }
    std::string remote = (*accepted)->remoteAddress();
    auto admission = std::make_shared<preauthGate::ticket>();
    if (!gate.admit(remote, *admission)) continue;  // closed at once, nothing read (the gate logs it)
    // Shared, because a thread's function must be copyable: the connection thread takes it over.
    auto socket = std::make_shared<net::Socket>((*accepted)->release());
    if (base::Error err = connections.start([&srv, &sshServer, socket, remote, admission] {
          conn(srv, sshServer, std::move(*socket), remote, admission);
        })) {
      base::log("accept: no thread for {}: {}", remote, err.message());
    }
  }
  connections.joinAll();
  return base::Error();
}

}  // namespace hub
