// The entry point: options, then the command word looked up in the command table.
#include <fmt/format.h>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/version.h"
#include "src/hub/cli/commands.h"
#include "src/os/os.h"

namespace hub::cli {
namespace {

base::Error dispatch(const store::Store& store, const Words& words, std::ostream& out) {
  const std::string& cmd = words[0];
  if (cmd == "init") return initCmd(store, out);
  if (cmd == "serve") return serveCmd(store);
  if (cmd == "who") return whoCmd(store, out);
  if (cmd == "check") return checkCmd(store, out);
  if (cmd == "unblock") return unblockCmd(store, words, out);
  if (cmd == "page") return pageCmd(store, words, out);
  if (cmd == "service") return serviceCmd(store, words, out);
  if (cmd == "settings") return settingsCmd(store, out);
  if (cmd == "set") return setCmd(store, words, out);
  if (cmd == "bbs") return bbsCmd(store, words, out);
  if (cmd == "door") return doorCmd(store, words, out);
  if (cmd == "player") return playerCmd(store, words, out);
  if (cmd == "help" || cmd == "-h" || cmd == "--help") {
    out << helpText();
    return base::Error();
  }
  if (cmd == "version" || cmd == "-v" || cmd == "--version") {
    out << "quorvel " << base::kVersion << '\n';
    return base::Error();
  }
  return base::Error(fmt::format("unknown command {} (try quorvel help)", base::quote(cmd)));
}

// True for the commands that may change files in the hub folder (the readers, help, version and
// service, which changes only the system's services, are not among them).
bool writesFolder(const Words& words) {
  const std::string& cmd = words[0];
  const std::string sub = words.size() > 1 ? words[1] : "list";  // bbs, door, player alone: list
  if (cmd == "init" || cmd == "serve" || cmd == "set" || cmd == "unblock") return true;
  if (cmd == "bbs") return sub != "list" && sub != "show";
  if (cmd == "door" || cmd == "player") return sub != "list";
  return false;
}

// Files that root wrote into a hub folder that belongs to another account (the hub's service
// account) would be root's, and the hub, running as that account, could no longer read them.
base::Error refuseRootWrites(const store::Store& store, const Words& words) {
  if (!writesFolder(words)) return base::Error();
  std::string owner = os::otherOwnerForRoot(store.Dir);
  if (owner.empty()) return base::Error();
  return base::Error(fmt::format(
      "the hub folder {0} belongs to {1}: as root this would leave files there that the hub cannot "
      "read; run it as {1}, e.g. sudo -u {1} quorvel -d {0} {2}",
      store.Dir, owner, words[0]));
}

// init writes, and bbs add then prints in every connector's settings, a host name that stands for
// the real one until set public_host replaces it.
void warnOfPlaceholder(const store::Store& store, const Words& words, std::ostream& err) {
  bool added = words[0] == "bbs" && words.size() > 1 && words[1] == "add";
  if (words[0] != "init" && !added) return;
  base::Result<store::Hub> hub = store.LoadHub();
  const std::string placeholder = store::defaultHub().Settings.PublicHost;
  if (!hub.ok() || hub->Settings.PublicHost != placeholder) return;
  err << "quorvel: warning: public_host is still the placeholder " << placeholder
      << "; set the name that member BBSes reach this hub by: quorvel set public_host <name>\n";
}

}  // namespace

int run(const std::vector<std::string>& args, const Env& env, std::ostream& out, std::ostream& err) {
  Options opts;
  if (std::optional<int> status = readOptions(args, env, opts, err)) return *status;
  if (opts.command.empty()) {
    err << helpText();
    return 2;
  }
  store::Store store(opts.dir);
  base::Error e = refuseRootWrites(store, opts.command);
  if (!e) e = dispatch(store, opts.command, out);
  out.flush();
  if (e) {
    // Under systemd the journal marks the line as an error.
    err << (base::logJournal() ? "<3>" : "") << "quorvel: " << e.message() << '\n';
    err.flush();
    return 1;
  }
  warnOfPlaceholder(store, opts.command, err);
  err.flush();
  return 0;
}

}  // namespace hub::cli
