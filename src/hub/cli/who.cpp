// who: the server's status file, when a server runs in the folder; and that file's reading.
#include <fmt/format.h>

#include "src/hub/cli/commands.h"
#include "src/hub/front/status.h"
#include "src/os/os.h"

namespace hub::cli {

base::Result<std::optional<front::serverStatus>> readLiveStatus(const store::Store& store) {
  // The lock first: a status file left by a server that was killed shows nobody.
  base::Result<bool> runs = front::serverRuns(store);
  if (!runs.ok()) return runs.error();
  if (!*runs) return std::optional<front::serverStatus>();
  bool missing = false;
  base::Result<std::string> text = os::readFile(store.path(front::kStatusFile), &missing);
  if (text.ok()) {
    base::Result<front::serverStatus> parsed = front::parseStatus(*text);
    if (!parsed.ok()) return parsed.error();
    return std::optional<front::serverStatus>(std::move(*parsed));
  }
  if (!missing) return text.error();
  return std::optional<front::serverStatus>(front::serverStatus());  // the server has only just started: nobody yet
}

base::Error whoCmd(const store::Store& store, std::ostream& out) {
  base::Result<std::optional<front::serverStatus>> live = readLiveStatus(store);
  if (!live.ok()) return live.error();
  if (!*live) {
    out << "No server is running in this folder.\n";
    return base::Error();
  }
  const front::serverStatus& status = **live;

  if (status.pid != 0) out << fmt::format("Server running (process {}) since {}.\n", status.pid, when(status.started));
  else out << "Server running.\n";
  out << '\n';
  if (status.connections.empty()) {
    out << "No BBS is connected.\n";
  } else {
    std::string table = "BBS\tFROM\tSINCE\n";
    for (const auto& c : status.connections) table += fmt::format("{}\t{}\t{}\n", c.tag, c.from, when(c.since));
    out << alignColumns(table);
  }
  out << '\n';
  if (status.players.empty()) {
    out << "No player is on the hub.\n";
  } else {
    std::string table = "PLAYER\tBBS\tWHERE\tSINCE\n";
    for (const auto& p : status.players) {
      table += fmt::format("{}\t{}\t{}\t{}\n", p.id, p.bbs, p.door.empty() ? "menu" : "door " + p.door, when(p.since));
    }
    out << alignColumns(table);
  }
  // Only while some source is refused: the rest of the time who looks as it always did.
  if (!status.penalised.empty()) {
    out << '\n';
    std::string table = "REFUSED FOR FAILED LOGINS\tFAILURES\tUNTIL\n";
    for (const auto& p : status.penalised) table += fmt::format("{}\t{}\t{}\n", p.source, p.failures, when(p.until));
    out << alignColumns(table);
  }
  return base::Error();
}

}  // namespace hub::cli
