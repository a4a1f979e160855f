#include "src/hub/session/accounts.h"

#include "src/hub/session/child_process.h"
#include "src/hub/session/mkuser_js.h"
#include "src/hub/session/server.h"
#include "src/os/os.h"

namespace hub {
namespace {

std::string_view trimLineSpace(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  size_t begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(space);
  return s.substr(begin, end - begin + 1);
}

}  // namespace

base::Error writeAccountScript(const Store& store) {
  return os::writeFile(store.path("mkuser.js"), mkuserScript, 0644);
}

std::string lastLines(std::string_view text, size_t n) {
  text = trimLineSpace(text);
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += " | ";
    out += lines[i];
  }
  return out;
}

bool hasOKLine(std::string_view output) {
  return output.substr(0, 3) == "OK " || output.find("\nOK ") != std::string_view::npos;
}

AccountCommand accountCommand(const Settings& settings, const Player& player, const std::string& scriptPath) {
  AccountCommand cmd;
  if (doorBBS(settings) == "kestrine") {
    cmd.program = settings.Kestrine.empty() ? "kestrine" : settings.Kestrine;
    cmd.args = {"user", "ensure", player.Alias, "-d", settings.KestrineDir};
    cmd.noOK = "no OK from kestrine user ensure";
  } else {
    cmd.program = settings.JSExec;
    cmd.args = {"-c", settings.SBBSCtrl, "-n", scriptPath, player.Alias, settings.NewUserComment};
    cmd.noOK = "no OK from mkuser.js";
  }
  // Both programs read the password from standard input: a command line is open to every local
  // user of the machine (ps, /proc/PID/cmdline) while the program runs.
  cmd.input = player.BackendPass + "\n";
  return cmd;
}

base::Error server::ensureUser(const Hub& hub, const Player& player) {
  AccountCommand cmd = accountCommand(hub.Settings, player, store.path("mkuser.js"));
  ChildRun run = runChild(cmd.program, cmd.args, cmd.input, timing.accountLimit);
  // The "OK " line alone decides, whatever the exit status.
  if (hasOKLine(run.output)) return base::Error();
  std::string cause = run.err ? run.err.message() : cmd.noOK;
  return base::Error(cause + ": " + std::string(trimLineSpace(lastLines(run.output, 3))));
}

}  // namespace hub
