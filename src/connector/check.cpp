/*
 * Tries out the connector's setup and prints one line for each finding, with advice where
 * something needs doing. The settings come first, and without usable ones the run stops; then the
 * listener, the hub and the trusted-keys file are examined in turn, whatever the one before found.
 * All of them write through one report, which remembers whether a problem was seen and gives the
 * exit status. The hub check makes a real login attempt, whose host-key callback leaves what it
 * saw in a shared loginSeen for the code that follows.
 */
#include "src/connector/check.h"

#include <memory>

#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/connector/config.h"
#include "src/connector/host_key_check.h"
#include "src/connector/relay.h"
#include "src/connector/tunnel.h"
#include "src/net/socket.h"
#include "src/net/tcp.h"
#include "src/os/port_holder.h"
#include "src/os/os.h"
#include "src/ssh/client.h"

namespace connector {
namespace {

// The lines of one check, and whether one of them was a problem.
class report {
 public:
  explicit report(FILE* out) : out_(out) {}
  void ok(const std::string& found) { line("ok", found, ""); }
  // Leaves problems_ alone, so a run with nothing worse than warnings still has status 0.
  void warning(const std::string& found, const std::string& todo) { line("warning", found, todo); }
  void problem(const std::string& found, const std::string& todo) {
    problems_ = true;
    line("problem", found, todo);
  }
  int status() const { return problems_ ? 1 : 0; }

 private:
  void line(std::string_view level, const std::string& found, const std::string& todo) {
    // The longest level names have seven letters, so a width of eight keeps one space after them
    // and lines up the findings.
    fmt::print(out_, "{:<8}{}{}\n", level, found, todo.empty() ? "" : kTodoSeparator + todo);
    // Flushed at once, so that finished lines can be seen while a later step waits on the network.
    std::fflush(out_);
  }
  FILE* out_;
  bool problems_ = false;
};

constexpr const char* kAskOperator = "ask the hub's operator";

// The settings as the connector reads them at its start; nothing when it would stop there.
std::optional<config> checkSettings(const std::string& path, report& r) {
  bool notFound = false;
  base::Result<std::string> text = os::readFile(path, &notFound);
  if (!text.ok()) {
    r.problem(text.error().message(), notFound ? fmt::format("paste the settings that the hub's operator sent into {}", path)
                                               : "make the file readable for this account");
    return std::nullopt;
  }
  base::Result<config> cfg = parseConfig(*text, path);
  if (!cfg.ok()) {
    r.problem(cfg.error().message(), "paste the settings that the hub's operator sent, whole");
    return std::nullopt;
  }
  // From here the settings have parsed, and each test looks at one value. The first failure
  // returns, so bad settings give a single problem line.
  if (base::Error err = checkRLoginPort(*cfg, path)) {
    r.problem(err.message(), "set rlogin_port = 513, as in the settings that the hub's operator sent");
    return std::nullopt;
  }
  if (base::Error err = checkLocalPort(*cfg, path)) {
    r.problem(err.message(), "set local_port = 9998, or the port your BBS's door launch connects to");
    return std::nullopt;
  }
  // Shows the values in use for comparison by eye; the password is left out.
  r.ok(fmt::format("settings {}: BBS {}, user {}, hub {}, RLogin listener {}, channel target {}, "
                   "trusted keys in {}",
                   path, cfg->Tag, cfg->User, joinAddress(cfg->SSHHost, cfg->SSHPort),
                   joinAddress(cfg->LocalIf, cfg->LocalPort), joinAddress(cfg->RHost, cfg->RPort), cfg->KnownHosts));
  return std::move(*cfg);
}

// The RLogin listener's address: free, or held by the running connector.
void checkListener(const config& cfg, report& r) {
  const std::string address = joinAddress(cfg.LocalIf, cfg.LocalPort);
  const std::string what = "RLogin listener " + address;
  // Opening the listener is itself the test: success means that the address was free at this
  // moment. It is closed again straight away, so the connector can take it.
  base::Result<std::unique_ptr<net::TcpListener>> l = net::TcpListener::listen(address);
  if (l.ok()) {
    (*l)->close();
    r.ok(what + ": free");
    return;
  }
  const std::string moveTo = "or choose another local_port here and in your BBS's door launch";
  int port = parsePort(cfg.LocalPort);
  std::optional<os::PortHolder> holder = os::ListeningProgram(port);
  // A running connector is the expected reason for a taken address, so this counts as ok and not
  // as a problem.
  if (holder && holder->Program == "quorvel-connector") {
    r.ok(fmt::format("{}: held by the running connector (process {})", what, holder->Pid));
    return;
  }
  // A holder that reaches this point is some other program. Past this block no holder was found,
  // and the cause has to be worked out from the error text.
  if (holder) {
    r.problem(fmt::format("{}: {}; {} (process {}) listens on port {}", what, l.error().message(), holder->Program,
                          holder->Pid, port),
              "stop that program, " + moveTo);
    return;
  }
  // The address is none of this machine's (the system's words on Linux and on Windows).
  const std::string why = l.error().message();
  // The cause is recognised by words in the message; any other wording goes on to the cases below.
  if (why.find("assign requested address") != std::string::npos || why.find("not valid in its context") != std::string::npos ||
      why.find("no such host") != std::string::npos) {
    r.problem(fmt::format("{}: {}", what, why),
              "set local_interface to an address of this machine (127.0.0.1 when the BBS runs here)");
    return;
  }
  // With no holder found, a running connector is only the likely cause, so this is a warning and
  // does not change the exit status.
  if (std::optional<long> other = otherConnector(); other && !holder) {
    r.warning(fmt::format("{}: {}; a quorvel-connector runs (process {}), most likely the one holding it, but this "
                          "account cannot see which program does",
                          what, why, *other),
              kToSeeEveryProgram);
    return;
  }
  r.problem(fmt::format("{}: {}", what, why), "stop the program that listens on port " + std::to_string(port) + ", " + moveTo);
}

// What the login attempt saw.
struct loginSeen {
  // Stays empty until the host-key callback runs, which separates a failure before the key was
  // seen from one after it.
  std::optional<hostKey> key;
  base::Result<keyTrust> trust = keyTrust::unknown;
};

// The hub's name, its port, its key and the login, in that order; each needs the one before it.
void checkHub(const config& cfg, report& r) {
  {
    // Looked up apart from the connection, so that a mistyped name or port gets its own message
    // and not a general connection error.
    net::Lookup found;
    net::lookup(cfg.SSHHost, cfg.SSHPort, false, found);
    if (found.failure != net::Lookup::Failure::none) {
      std::string why = found.failure == net::Lookup::Failure::noSuchHost ? "no such host" : found.why;
      if (found.failure == net::Lookup::Failure::unknownPort) why = "ssh_port " + base::quote(cfg.SSHPort) + " is not a port";
      r.problem(fmt::format("hub name {}: {}", cfg.SSHHost, why),
                "check ssh_host and ssh_port against the settings that the hub's operator sent");
      return;
    }
    r.ok(fmt::format("hub name {}: found", cfg.SSHHost));
  }
  const std::string address = joinAddress(cfg.SSHHost, cfg.SSHPort);
  // The key is looked up, never added: the connector adds it at its first real connection.
  auto seen = std::make_shared<loginSeen>();
  ssh::ClientSettings settings;
  settings.host = cfg.SSHHost;
  settings.port = cfg.SSHPort;
  settings.user = cfg.User;
  settings.password = cfg.Password;
  // The callback holds its own reference to seen and its own copies of address and path, so it
  // does not depend on this function's locals staying alive.
  settings.checkHostKey = [seen, address, path = cfg.KnownHosts](const ssh::Key& k) -> base::Error {
    seen->key = hostKey{k.typeName(), k.publicBase64(), k.fingerprint()};
    seen->trust = lookupHostKey(path, address, *seen->key);
    // Both a trusted and an unknown key go on to the login. A changed key, or a trusted-keys file
    // that could not be consulted, ends the attempt here.
    if (seen->trust.ok() && *seen->trust != keyTrust::changed) return base::Error();
    return base::Error("ssh: host key refused");  // no password for a key the connector would refuse
  };
  base::Result<std::shared_ptr<ssh::ClientConnection>> conn = ssh::ClientConnection::connect(settings);
  // No key means that the attempt ended before the callback ran. An end of stream still shows that
  // something took the connection, so that case reports the hub as answering and then the early
  // close; any other outcome is reported as it came.
  if (!seen->key) {
    if (conn.ok() || !conn.error().isEOF()) {
      r.problem(fmt::format("hub {}: {}", address, conn.ok() ? "no host key" : conn.error().message()),
                "check ssh_host and ssh_port against the settings that the hub's operator sent; if they match, " +
                    std::string(kAskOperator) + " whether the hub is running");
      return;
    }
    r.ok(fmt::format("hub {}: answers", address));
    r.problem("the hub closed the connection before its greeting: it may be refusing this address after failed "
              "logins (of this BBS or another behind the same address)",
              "wait a few minutes and run the check again; if it stays, " + std::string(kAskOperator));
    return;
  }
  r.ok(fmt::format("hub {}: answers", address));
  const hostKey& key = *seen->key;
  // The key is judged before conn: after a refusal by the callback, the attempt failed because of
  // this check itself, and reporting that error would hide the real cause.
  if (!seen->trust.ok()) {
    r.problem(fmt::format("hub key {}: {}", key.fingerprint, seen->trust.error().message()),
              "make the trusted-keys file readable for this account, or run the check as the service's account");
    return;
  }
  // Trusted and unknown break out to the login result below; changed returns, since no login took
  // place.
  switch (*seen->trust) {
    case keyTrust::trusted:
      r.ok(fmt::format("hub key {}: the key trusted in {}", key.fingerprint, cfg.KnownHosts));
      break;
    case keyTrust::unknown:
      r.ok(fmt::format("hub key {}: new; compare this fingerprint with the one the hub's operator gives you (the "
                       "connector trusts the key at its first connection and keeps it in {})",
                       key.fingerprint, cfg.KnownHosts));
      break;
    case keyTrust::changed:
      r.problem(fmt::format("hub key {}: NOT the key trusted for {} in {} (the hub's key has changed)", key.fingerprint,
                            address, cfg.KnownHosts),
                fmt::format("ask the hub's operator whether the hub was reinstalled; if so, delete the hub's line "
                            "from {}",
                            cfg.KnownHosts));
      return;  // the password is not sent
  }
  if (conn.ok()) {
    (*conn)->close();
    r.ok(fmt::format("login accepted (user {})", cfg.User));
    return;
  }
  // rfind from position 0 can match only at the start, so this is a prefix test. The words must
  // stay the same as in the ssh client's refusal message, or a refused login would get the general
  // line below.
  if (conn.error().message().rfind("ssh: login refused", 0) == 0) {
    // The hub answers a wrong password and a disabled or removed BBS alike.
    r.problem("login refused: wrong password or BBS disabled", kAskOperator);
    return;
  }
  r.problem("login: " + conn.error().message(), kAskOperator);
}

// The trusted-keys file as the service's account would keep it.
void checkKnownHosts(const config& cfg, const std::string& settingsPath, report& r) {
  // The question is asked for the account the service runs as, which may differ from the one
  // running this check; account.from is printed to show where that account was found.
  serviceAccount account = connectorServiceAccount(settingsPath);
  const std::string who = account.user.empty() ? "the local system account" : account.user;
  std::string why = cannotKeepKeys(account.user, cfg.KnownHosts);
  // An empty answer means that the account can keep its keys; otherwise the text is the reason to
  // show.
  if (!why.empty()) {
    // A named account gets a chown command, for the file when it exists and else for the folder it
    // would be made in. An empty user leaves no name to put in such a command, so the advice is in
    // words.
    r.problem(fmt::format("trusted keys {}: the service runs as {} ({}): {}", cfg.KnownHosts, who, account.from, why),
              account.user.empty() ? "give that account access to the file and its folder"
                                   : fmt::format("sudo chown {} {}", account.user,
                                                 os::exists(cfg.KnownHosts) ? cfg.KnownHosts : os::folderOf(cfg.KnownHosts)));
    return;
  }
  r.ok(fmt::format("trusted keys {}: {} by {}, the account the service runs as ({})", cfg.KnownHosts,
                   os::exists(cfg.KnownHosts) ? "readable and replaceable" : "not there yet; can be made",
                   who, account.from));
}

}  // namespace

int check(const std::string& settingsPath, FILE* out) {
  report r(out);
  std::optional<config> cfg = checkSettings(settingsPath, r);
  // The later checks need a parsed config. The status is 1 here, because each path on which
  // checkSettings returns nothing has recorded a problem first.
  if (!cfg) return r.status();
  checkListener(*cfg, r);
  checkHub(*cfg, r);
  checkKnownHosts(*cfg, settingsPath, r);
  return r.status();
}

}  // namespace connector
