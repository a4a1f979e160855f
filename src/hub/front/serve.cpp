// serve: the hub's start-up, its accept loop and its stop. The login of member BBSes is in
// login.cpp, one connection in bbs_connection.cpp, the stop switch in stop_switch.cpp.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <thread>

#include "src/base/bcrypt.h"
#include "src/base/duration.h"
#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/thread_group.h"
#include "src/base/version.h"
#include "src/hub/front/allocator.h"
#include "src/hub/front/host_key.h"
#include "src/hub/front/open_files.h"
#include "src/hub/front/preauth.h"
#include "src/hub/front/serve.h"
#include "src/hub/front/status.h"
#include "src/hub/front/watcher.h"
#include "src/hub/session/accounts.h"
#include "src/net/tcp.h"
#include "src/os/os.h"
#include "src/os/stop.h"

namespace hub::front {
namespace {

// The stack of a connection's thread. It waits in the handshake, checks passwords (bcrypt keeps its
// state on the heap), then runs the connection's event loop; the player sessions run on threads of
// their own. Most connections that ever wait are floods that never log in: a small stack lets
// thousands wait without pinning memory.
constexpr size_t kConnectionStack = base::stackOf(256 * 1024);

}  // namespace

base::Error runHub(const store::Store& store, const session::Timing& timing, stopSwitch& sw) {
  return runHubUntilStopped(store, timing, [&sw](std::shared_ptr<net::TcpListener> l) { sw.listening(std::move(l)); },
                           sw.late ? sw.late : [] { os::exitNow(0); });
}

base::Error runHub(const store::Store& store, const session::Timing& timing) {
  stopSwitch sw;
  base::Result<std::unique_ptr<os::StopWatcher>> watching = os::StopWatcher::start(
      {.stop = [&sw](const std::string& why) { sw.stop(why); },
       .ignored = [](const std::string& why) { base::log("{} ignored (not in a terminal)", why); }});
  if (!watching.ok()) base::log("{}", watching.error().message());  // the signals then end the process at once
  base::Error err = runHub(store, timing, sw);
  if (watching.ok()) (*watching)->stopped();
  return err;
}

base::Error runHub(const store::Store& store, const session::Timing& timing,
                   const std::function<void(std::shared_ptr<net::TcpListener>)>& listening) {
  return runHubUntilStopped(store, timing, listening, nullptr);
}

base::Error runHubUntilStopped(const store::Store& store, const session::Timing& timing,
                               const std::function<void(std::shared_ptr<net::TcpListener>)>& listening,
                               const std::function<void()>& late) {
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  base::Result<ssh::Key> key = hostKey(store);
  if (!key.ok()) return key.error();
  if (base::Error err = session::writeAccountScript(store)) return err;

  limitAllocatorArenas();  // before the server's threads allocate
  // Before anything else holds files: the limits below are worked out from this budget.
  const preauthLimits limits = preauthLimits::forOpenFiles(raiseOpenFileLimit());

  session::server srv(store, timing);
  auto ssh = ssh::Acceptor::create(sshSettings(store, timing));
  if (!ssh.ok()) return ssh.error();
  const ssh::Acceptor& acceptor = **ssh;

  auto listened = net::TcpListener::listen(hub->Settings.Listen);
  if (!listened.ok()) return listened.error();
  std::shared_ptr<net::TcpListener> listener = std::move(*listened);
  base::log("{} {} listening on {} (key {})", hub->Settings.HubName, base::kVersion, hub->Settings.Listen,
            key->fingerprint());
  if (listening) listening(listener);
  if (std::string warning = store::foreignPathWarning(hub->Settings); !warning.empty()) base::log("{}", warning);

  // Held while the server runs: `quorvel who` tells by it whether a server runs here.
  base::Result<std::unique_ptr<store::platform::HeldLock>> serveLock = holdServeLock(store);
  if (!serveLock.ok()) return serveLock.error();
  if (*serveLock == nullptr) {
    base::log("Another server runs in this folder: quorvel who and bbs disconnect reach only that one");
  }
  watcher watch(srv, std::move(*serveLock));
  preauthGate gate(limits);
  penaltyRules rules;
  if (!hub->Settings.PenaltyIPv6Prefix.empty()) {
    // set checks it; a hand edit that is no number of bits leaves one address each
    int bits = std::atoi(hub->Settings.PenaltyIPv6Prefix.c_str());
    if (bits >= 16 && bits <= 128) rules.ipv6Prefix = bits;
  }
  sourcePenalties penalties(rules);
  loadKnownAddresses(store, penalties);
  // Penalised sources' refusals, told once a minute with their count, and at the stop.
  std::mutex refusedMu;
  std::optional<std::chrono::steady_clock::time_point> refusedLine;
  auto logPenaltyRefusals = [&](bool now) {
    std::lock_guard lock(refusedMu);
    auto t = std::chrono::steady_clock::now();
    if (!now && refusedLine && t - *refusedLine < std::chrono::minutes(1)) return;
    long n = penalties.takeRefused();
    if (n == 0) return;
    base::log("Refused {} connection{} or login{} from penalised sources", n, n == 1 ? "" : "s", n == 1 ? "" : "s");
    refusedLine = t;
  };
  uint64_t knownSaved = penalties.knownChanges();
  watch.everyLook([&] {
    logPenaltyRefusals(false);
    if (uint64_t changes = penalties.knownChanges(); changes != knownSaved) {
      knownSaved = changes;
      if (base::Error err = saveKnownAddresses(store, penalties)) base::log("{}: {}", kKnownAddressesFile, err.message());
    }
  });
  watch.usePenalties(&penalties);
  base::ThreadGroup watching;
  if (base::Error err = watching.start([&watch] { watch.run(); })) {
    return base::Error("no thread for the watcher: " + err.message());
  }

  // The connection threads still running, for the stop's wait.
  std::mutex runningMu;
  std::condition_variable runningCv;
  long running = 0;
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
    // A penalised source is closed at once, before anything is read, and takes no handshake slot.
    const std::string host = sourceHost(remote);
    if (penalties.refuses(host)) continue;
    auto admission = std::make_shared<preauthGate::ticket>();
    if (!gate.admit(remote, *admission, penalties.known(host))) continue;  // closed at once (the gate logs it)
    // Shared, because a thread's function must be copyable: the connection thread takes it over.
    auto socket = std::make_shared<net::Socket>((*accepted)->release());
    {
      std::lock_guard lock(runningMu);
      ++running;
    }
    auto connectionEnded = [&runningMu, &runningCv, &running] {
      std::lock_guard lock(runningMu);
      --running;
      runningCv.notify_all();
    };
    if (base::Error err = connections.start([&srv, &acceptor, &penalties, socket, remote, admission, connectionEnded] {
          serveBBSConnection(srv, acceptor, std::move(*socket), remote, admission, &penalties);
          connectionEnded();
        })) {
      base::log("accept: no thread for {}: {}", remote, err.message());
      connectionEnded();
    }
  }

  // The stop: the listener is closed, so no connection comes; every player hears why, and each
  // connection ends once its channels are gone. Connections still in their handshake end at its
  // deadline at the latest, which may be beyond the grace. The players' lines stay on their
  // screens for timing.refusal, all at the same time, within the grace.
  const auto stopped = std::chrono::steady_clock::now();
  const session::registry::snapshot atStop = srv.registry.now();
  base::log("Stopping: {} players told, {} connections closing", atStop.sessions.size(), atStop.connections.size());
  gate.flush();
  logPenaltyRefusals(true);
  srv.registry.stopAll(timing.refusal);
  bool ended;
  {
    std::unique_lock lock(runningMu);
    ended = runningCv.wait_until(lock, stopped + timing.stopGrace, [&] { return running == 0; });
  }
  watch.stop();
  watching.joinAll();
  if (!ended) {
    // A session waits on something slow (the account tool, a door BBS that does not answer): its
    // writes are whole-file replacements, so ending the process now loses nothing written.
    {
      std::lock_guard lock(runningMu);
      base::log("Stopped; {} connections had not ended after {}", running, base::formatDuration(timing.stopGrace));
    }
    if (late) late();
  }
  connections.joinAll();
  if (ended) base::log("Stopped");
  return base::Error();
}

}  // namespace hub::front
