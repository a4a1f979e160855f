// The paged menu of a large hub: 1,000 doors in 30 sections, 200 players in doors. For every
// screen a player can reach (the sections' pages, every page of every section, a search that
// finds 100 doors, and every page of a hub of 1,000 doors without sections), the time to draw it
// as the menu does when it opens there: the catalogue of the hub's doors made from hub.json's
// records, the screen's view, the players in each door, and the screen's bytes; the median of 20
// for each screen, the slowest screen, beside the target: under 1 ms. Then the size of the largest
// screen (one write).
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/hub/session/menu.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDoors = 1'000, kSections = 30, kInDoors = 200;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

hub::store::Hub bigHub(bool sections) {
  hub::store::Hub h = hub::store::defaultHub();
  h.Settings.HubName = "Wendlow Quorvel";
  for (int i = 0; i < kDoors; ++i) {
    hub::store::Door d{fmt::format("door{:04}", i), fmt::format("Legend of the Red Dragon Ü{}", (i * 7919) % kDoors),
                       fmt::format("X{:04}", i), true};
    if (sections) d.Section = fmt::format("Section {} of the Classics", i % kSections);
    h.Doors.push_back(d);
  }
  return h;
}

std::map<std::string, long> playing() {
  std::map<std::string, long> p;
  for (int i = 0; i < kInDoors; ++i) ++p[fmt::format("door{:04}", (i * 13) % kDoors)];
  return p;
}

struct figure {
  std::string name;
  double median = 0;
  size_t bytes = 0;
};

// Opens the menu at place once: what a menu call and its first draw cost.
figure time(const std::string& name, const hub::store::Hub& h, const hub::session::menuPlace& at) {
  std::vector<double> times;
  size_t bytes = 0;
  for (int run = 0; run < 20; ++run) {
    hub::session::menuPlace place = at;
    auto t0 = Clock::now();
    hub::session::menuCatalogue catalogue = hub::session::catalogueOf(h);
    hub::session::menuView view = hub::session::viewOf(catalogue, place);
    std::string screen = hub::session::menuPage(h.Settings.HubName, "[ABC]Bob", catalogue, view, playing());
    times.push_back(ms(Clock::now() - t0));
    bytes = screen.size();
  }
  std::sort(times.begin(), times.end());
  return {name, times[10], bytes};
}

}  // namespace

int main() {
  fmt::print("menu screens: {} doors in {} sections, {} players in doors\n", kDoors, kSections, kInDoors);
  std::vector<figure> figures;
  hub::store::Hub h = bigHub(true);
  hub::session::menuCatalogue catalogue = hub::session::catalogueOf(h);
  for (size_t p = 0; p * hub::session::kPageEntries < catalogue.sections.size(); ++p) {
    hub::session::menuPlace place;
    place.sectionsPage = p;
    figures.push_back(time(fmt::format("sections, page {}", p + 1), h, place));
  }
  for (const auto& s : catalogue.sections) {
    for (size_t p = 0; p * hub::session::kPageEntries < s.doors.size(); ++p) {
      hub::session::menuPlace place;
      place.inSection = true;
      place.section = s.key;
      place.doorsPage = p;
      figures.push_back(time(fmt::format("{}, page {}", s.name, p + 1), h, place));
    }
  }
  hub::session::menuPlace found;
  found.finding = true;
  found.search = "dragon ü1";
  figures.push_back(time("found \"dragon ü1\"", h, found));
  hub::store::Hub flat = bigHub(false);
  for (size_t p = 0; p * hub::session::kPageEntries < static_cast<size_t>(kDoors); ++p) {
    hub::session::menuPlace place;
    place.doorsPage = p;
    figures.push_back(time(fmt::format("no sections, page {}", p + 1), flat, place));
  }

  std::vector<double> medians;
  for (const figure& f : figures) medians.push_back(f.median);
  std::sort(medians.begin(), medians.end());
  auto slowest = std::max_element(figures.begin(), figures.end(),
                                  [](const auto& a, const auto& b) { return a.median < b.median; });
  auto largest = std::max_element(figures.begin(), figures.end(),
                                  [](const auto& a, const auto& b) { return a.bytes < b.bytes; });
  fmt::print("  {} screens: drawn in {:.3f} ms (median over the screens of each one's median of 20), the slowest {} "
             "in {:.3f} ms (target under 1 ms){}\n",
             figures.size(), medians[medians.size() / 2], slowest->name, slowest->median,
             slowest->median < 1.0 ? "" : "  OVER TARGET");
  fmt::print("  the largest screen: {}, {} bytes in one write\n", largest->name, largest->bytes);
  return 0;
}
