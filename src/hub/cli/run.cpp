// The entry point: options, then the command word looked up in the command table.
#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/base/version.h"
#include "src/hub/cli/commands.h"

namespace hub::cli {
namespace {

base::Error dispatch(const Store& store, const Words& words, std::ostream& out) {
  const std::string& cmd = words[0];
  if (cmd == "init") return initCmd(store, out);
  if (cmd == "serve") return serveCmd(store);
  if (cmd == "who") return whoCmd(store, out);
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

}  // namespace

int run(const std::vector<std::string>& args, const Env& env, std::ostream& out, std::ostream& err) {
  Options opts;
  if (std::optional<int> status = readOptions(args, env, opts, err)) return *status;
  if (opts.command.empty()) {
    err << helpText();
    return 2;
  }
  Store store(opts.dir);
  base::Error e = dispatch(store, opts.command, out);
  out.flush();
  if (e) {
    err << "quorvel: " << e.message() << '\n';
    err.flush();
    return 1;
  }
  return 0;
}

}  // namespace hub::cli
