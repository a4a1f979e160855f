// page: the status web page written once, from the hub folder's files and, for who is on now, the
// running server's status file; for cron, or to look at before the service runs.
#include <fmt/format.h>

#include "src/hub/cli/commands.h"
#include "src/hub/front/page_file.h"
#include "src/hub/front/status_page.h"

namespace hub::cli {

base::Error pageCmd(const store::Store& store, const Words& words, std::ostream& out) {
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  std::string path = words.size() > 1 ? words[1] : hub->Settings.StatusPage;
  if (path.empty()) return base::Error("usage: quorvel page <file> (or set status_page first)");
  base::Result<store::Players> players = store.LoadPlayers();
  if (!players.ok()) return players.error();
  base::Result<std::optional<front::serverStatus>> live = readLiveStatus(store);
  if (!live.ok()) return live.error();
  std::string page =
      front::statusPage(*hub, front::sumPlays(*players), live->value_or(front::serverStatus()), base::Time::now());
  if (base::Error err = front::writePageFile(path, page)) return err;
  out << fmt::format("Wrote {}{}.\n", path, *live ? "" : " (no server is running: nobody is shown as on)");
  return base::Error();
}

}  // namespace hub::cli
