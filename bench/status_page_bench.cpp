// The status page of a large hub: 100 BBSes, 200 doors, 100,000 players in players.json and 1,000
// in the hub (half of them in doors). For each of the two player settings, the time to make the page
// from the records (the play totals summed over every player, then the HTML; the median of 20; the
// server sums the totals at most once a minute, and makes only the HTML at its looks) and
// its size, beside the targets: under 50 ms, under 300 KB. Then, for the whole picture, what the
// server and `quorvel page` spend around it: reading players.json, and the command's wall time.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/hub/front/status_page.h"
#include "src/hub/store/store.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBBSes = 100, kDoors = 200, kPlayers = 100'000, kInHub = 1'000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

hub::store::Hub bigHub() {
  hub::store::Hub h = hub::store::defaultHub();
  h.Settings.HubName = "Wendlow Quorvel";
  for (int i = 0; i < kBBSes; ++i) {
    h.BBSes.push_back(hub::store::BBS{fmt::format("B{:03}", i), fmt::format("The Übergreat BBS & Lounge #{}", i),
                                      fmt::format("bbs{:03}", i),
                                      "$2b$10$0123456789012345678901234567890123456789012345678901", true, "", "",
                                      base::Time::now(), base::Time::now()});
  }
  for (int i = 0; i < kDoors; ++i) {
    h.Doors.push_back(hub::store::Door{fmt::format("door{:03}", i), fmt::format("Legend of the <Red> Dragon {}", i),
                                       fmt::format("X{:03}", i), true});
  }
  return h;
}

hub::store::Players manyPlayers() {
  hub::store::Players ps;
  for (int i = 0; i < kPlayers; ++i) {
    hub::store::Player p;
    std::string tag = fmt::format("B{:03}", i % kBBSes);
    p.ID = fmt::format("[{}]Player{}", tag, i);
    p.Tag = tag;
    p.Name = fmt::format("Player{}", i);
    p.Alias = p.Name;
    p.BackendPass = "abcdefghijkl";
    p.FirstSeen = p.LastSeen = base::Time::now();
    for (int k = 0; k < 3; ++k) p.Plays[fmt::format("door{:03}", (i * 7 + k * 13) % kDoors)] = 1 + (i + k) % 9;
    ps[base::ascii::toLower(p.ID)] = std::move(p);
  }
  return ps;
}

hub::front::serverStatus inHub() {
  hub::front::serverStatus live;
  for (int i = 0; i < kBBSes; ++i) live.connections.push_back({fmt::format("B{:03}", i), "192.0.2.1:5000", base::Time::now()});
  for (int i = 0; i < kInHub; ++i) {
    std::string tag = fmt::format("B{:03}", i % kBBSes);
    live.players.push_back({fmt::format("[{}]Player{}", tag, i * 97), tag, i % 2 ? fmt::format("door{:03}", i % kDoors) : "",
                            base::Time::now()});
  }
  return live;
}

}  // namespace

int main() {
  hub::store::Hub h = bigHub();
  hub::store::Players players = manyPlayers();
  hub::front::serverStatus live = inHub();
  fmt::print("status page: {} BBSes, {} doors, {} players in players.json, {} in the hub\n", kBBSes, kDoors, kPlayers,
             kInHub);
  for (const char* setting : {"names", "count"}) {
    h.Settings.StatusPagePlayers = setting;
    std::vector<double> times, html;
    size_t size = 0;
    for (int run = 0; run < 20; ++run) {
      auto t0 = Clock::now();
      hub::front::playTotals totals = hub::front::sumPlays(players);
      auto t1 = Clock::now();
      std::string page = hub::front::statusPage(h, totals, live, base::Time::now());
      times.push_back(ms(Clock::now() - t0));
      html.push_back(ms(Clock::now() - t1));
      size = page.size();
    }
    std::sort(times.begin(), times.end());
    std::sort(html.begin(), html.end());
    fmt::print("  {:5}: made in {:6.2f} ms (median of 20, slowest {:.2f}; target under 50 ms; the HTML alone "
               "{:.2f} ms), {:6.1f} KB (target under 300 KB){}\n",
               setting, times[10], times.back(), html[10], static_cast<double>(size) / 1000.0,
               times[10] < 50 && size < 300'000 ? "" : "  OVER TARGET");
  }

  // Around the page: players.json as the server reads it for the totals (at most once a minute),
  // and `quorvel page` from the command line, which reads every file.
  test_support::TempDir dir;
  hub::store::Store store(dir.path());
  h.Settings.StatusPagePlayers = "names";
  if (hub::store::Store::writeJSON(store.path("hub.json"), h) ||
      hub::store::Store::writeJSON(store.path("players.json"), players)) {
    fmt::print(stderr, "cannot write the hub folder\n");
    return 1;
  }
  auto t0 = Clock::now();
  base::Result<hub::store::Players> loaded = store.LoadPlayers();
  double load = ms(Clock::now() - t0);
  if (!loaded.ok()) return 1;
  t0 = Clock::now();
  auto r = test_support::run({QUORVEL_BIN, "-d", dir.path(), "page", dir.file("page.html")});
  double command = ms(Clock::now() - t0);
  if (r.status.code != 0) {
    fmt::print(stderr, "quorvel page: {}\n", r.err);
    return 1;
  }
  fmt::print("  players.json read and decoded: {:.0f} ms; quorvel page, the whole command: {:.0f} ms\n", load, command);
  return 0;
}
