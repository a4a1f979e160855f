#include "src/hub/session/accounts.h"

#include <chrono>
#include <thread>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/hub/session/child_process.h"
#include "src/hub/session/mkuser_js.h"
#include "src/hub/session/server.h"
#include "src/hub/session/identity.h"
#include "src/os/os.h"

namespace hub::session {
namespace {

constexpr int kAccountTries = 3;   // runs of the account program that failed for a passing reason
constexpr int kAliasChanges = 10;  // new aliases in one visit, each tried at once

std::string_view trimLineSpace(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  size_t begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(space);
  return s.substr(begin, end - begin + 1);
}

// "20 s", or "500 ms" for a limit of no whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

base::Error writeAccountScript(const store::Store& store) {
  return os::writeFile(store.path("mkuser.js"), mkuserScript(), 0644);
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

AliasAnswer aliasAnswer(std::string_view output) {
  auto hasLine = [&](std::string_view start) {
    return output.substr(0, start.size()) == start || output.find("\n" + std::string(start)) != std::string_view::npos;
  };
  if (hasLine("ERR refused: ")) return AliasAnswer::refused;
  if (hasLine("ERR taken: ")) return AliasAnswer::taken;
  if (hasLine("ERR cannot write ")) return AliasAnswer::unwritable;
  return AliasAnswer::none;
}

AccountCommand accountCommand(const store::Settings& settings, const store::Player& player,
                              const std::string& scriptPath) {
  AccountCommand cmd;
  if (store::doorBBS(settings) == "kestrine") {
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

base::Error server::ensureUser(const store::Hub& hub, const store::Player& player, AliasAnswer* answer) {
  if (answer != nullptr) *answer = AliasAnswer::none;
  AccountCommand cmd = accountCommand(hub.Settings, player, store.path("mkuser.js"));
  const auto began = std::chrono::steady_clock::now();
  ChildRun run = runChild(cmd.program, cmd.args, cmd.input, timing.accountLimit);
  const bool timedOut = std::chrono::steady_clock::now() - began >= timing.accountLimit;
  // The "OK " line alone decides, whatever the exit status.
  if (hasOKLine(run.output)) return base::Error();
  // Only mkuser.js says whether a failure is lasting; kestrine's "user ensure" has no such answer.
  if (answer != nullptr && store::doorBBS(hub.Settings) != "kestrine") *answer = aliasAnswer(run.output);
  // A program that never ran has no output to quote: its start error is the whole sentence.
  if (!run.started) return run.err;
  std::string cause = run.err ? run.err.message() : cmd.noOK;
  if (run.err && timedOut) cause = "did not finish within " + limitText(timing.accountLimit);
  return base::Error(cause + ": " + std::string(trimLineSpace(lastLines(run.output, 3))));
}

// Why a new alias may be given at all, although an alias is never changed once made: the alias that
// the door BBS refused, or that names an account the hub did not make, never named the player's
// account, so giving it up takes nothing from the player. Without this a player whose name the door
// BBS refuses ("Sysop") would be shut out on every visit.
base::Error server::setUpAccount(const store::Hub& hub, store::Player& player) {
  int failures = 0;
  int changes = 0;
  for (;;) {
    AliasAnswer answer = AliasAnswer::none;
    base::Error err;
    {
      admissionQueue::turn accountTurn = admissions.take(player.Tag);  // the account work takes turns by BBS
      err = ensureUser(hub, player, &answer);
    }
    if (!err) return base::Error();
    if (answer == AliasAnswer::unwritable) return err;  // lasting, and no other alias helps
    if (answer != AliasAnswer::none) {
      if (changes == kAliasChanges) return err;  // lasting: trying again would not help
      ++changes;
      const std::string old = player.Alias;
      std::string now;
      base::Error stored = store.UpdatePlayers([&](store::Players& players) -> base::Error {
        const std::string key = base::ascii::toLower(player.ID);
        auto it = players.find(key);
        if (it == players.end()) return base::Error("the player's record is gone");
        store::Player& p = it->second;
        // Another session of the player may have given it a new alias meanwhile: that one is tried.
        if (base::ascii::equalFold(p.Alias, old)) {
          p.Alias = replacementAlias(p.Name, p.Tag, old, answer == AliasAnswer::refused, [&](const std::string& c) {
            for (const auto& [k, other] : players) {
              if (k != key && base::ascii::equalFold(other.Alias, c)) return true;
            }
            return false;
          });
          now = p.Alias;
        }
        player.Alias = p.Alias;
        return base::Error();
      });
      if (stored) return base::Error(err.message() + " (and no new alias: " + stored.message() + ")");
      if (!now.empty() && answer == AliasAnswer::refused) {
        base::log("{}: the door BBS refused the alias {}; the player's alias is now {}", player.ID, base::quote(old),
                  base::quote(now));
      } else if (!now.empty()) {
        base::log("{}: {} is an account on the door BBS that the hub did not make; the player's alias is now {}",
                  player.ID, base::quote(old), base::quote(now));
      }
      continue;
    }
    if (++failures == kAccountTries) return err;
    std::this_thread::sleep_for(timing.accountRetry);
  }
}

}  // namespace hub::session
