/*
 * Looks up entries in a loaded hub, builds the default one, and fills in settings that were left
 * empty. The lookups are linear scans sharing one helper, and they hand out pointers into the
 * hub's own vectors, so edits through them change the hub. Nothing here reads or writes files; the
 * platform functions supply only default paths and the test for foreign ones.
 */
#include "src/hub/store/records.h"

#include <algorithm>

#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/hub/store/platform.h"

namespace hub::store {
namespace {

// The pointer refers to the element inside items, so adding or removing elements may leave it
// dangling. With duplicates the earliest entry wins.
template <class T>
T* findFirst(std::vector<T>& items, auto matches) {
  for (T& item : items) {
    if (matches(item)) return &item;
  }
  return nullptr;
}

}  // namespace

BBS* Hub::FindBBS(const std::string& tag) {
  return findFirst(BBSes, [&](const BBS& b) { return equalFold(b.Tag, tag); });
}

// The cast is sound because the non-const lookup changes nothing, and the result is const again
// for the caller.
const BBS* Hub::FindBBS(const std::string& tag) const { return const_cast<Hub*>(this)->FindBBS(tag); }

BBS* Hub::FindBBSByUser(const std::string& user) {
  return findFirst(BBSes, [&](const BBS& b) { return b.SSHUser == user; });
}

const BBS* Hub::FindBBSByUser(const std::string& user) const {
  return const_cast<Hub*>(this)->FindBBSByUser(user);
}

Door* Hub::FindDoor(const std::string& code) {
  return findFirst(Doors, [&](const Door& d) { return equalFold(d.Code, code); });
}

const Door* Hub::FindDoor(const std::string& code) const { return const_cast<Hub*>(this)->FindDoor(code); }

std::vector<Door> Hub::EnabledDoors() const {
  // Works on copies, so the moves below leave the hub's own doors untouched.
  std::vector<Door> doors;
  for (const Door& d : Doors) {
    if (d.Enabled) doors.push_back(d);
  }
  // Lower-case each name once; std::string compares bytes as unsigned, as the menu order wants.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(doors.size());
  for (size_t i = 0; i < doors.size(); ++i) keys.emplace_back(toLower(doors[i].Name), i);
  // Names "beta", "Alpha", "alpha" become the keys (alpha, 1), (alpha, 2), (beta, 0) after
  // sorting. Only the key is compared, so the stable sort is what keeps index 1 ahead of 2.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Door> sorted;
  sorted.reserve(doors.size());
  // Each index occurs once in keys, so no door is moved from twice.
  for (const auto& k : keys) sorted.push_back(std::move(doors[k.second]));
  return sorted;
}

Hub defaultHub() {
  Hub h;
  Settings& s = h.Settings;
  s.HubName = "Wendlow Quorvel";
  s.Listen = ":2022";
  s.BackendRLogin = "127.0.0.1:513";
  s.JSExec = platform::defaultJSExec();  // Synchronet's own layout on this platform
  s.SBBSCtrl = platform::defaultSBBSCtrl();
  s.MaxPerBBS = 10;
  s.PublicHost = "hub.example.com";
  s.PublicPort = "2022";
  s.NewUserComment = "Quorvel player";
  return h;
}

std::string foreignPathWarning(const Settings& settings) {
  // Goes through doorBBS so that an empty setting counts as synchronet and is still checked.
  if (doorBBS(settings) == "kestrine") return {};
  std::string which;
  // Collects the offending settings into one phrase: if both paths are foreign, which reads as
  // jsexec with its value, " and ", then sbbs_ctrl with its value. It stays empty when neither is,
  // and then there is no warning.
  auto check = [&](std::string_view key, const std::string& value) {
    if (!platform::isForeignPath(value)) return;
    if (!which.empty()) which += " and ";
    which += fmt::format("{} {}", key, base::quote(value));
  };
  check("jsexec", settings.JSExec);
  check("sbbs_ctrl", settings.SBBSCtrl);
  if (which.empty()) return {};
  return fmt::format("hub.json: {} cannot be found on this machine (a Windows path); Synchronet's usual ones here are "
                     "{} and {}: change them with quorvel set",
                     which, platform::defaultJSExec(), platform::defaultSBBSCtrl());
}

std::string doorBBS(const Settings& settings) {
  return settings.DoorBBS.empty() ? std::string("synchronet") : settings.DoorBBS;
}

std::string statusPagePlayers(const Settings& settings) {
  return settings.StatusPagePlayers.empty() ? std::string("count") : settings.StatusPagePlayers;
}

const std::regex& tagPattern() {
  // Compiled once, on the first call, and shared by later callers through the reference; the
  // language makes this initialisation thread-safe.
  static const std::regex pattern("^[A-Z0-9]{2,8}$");
  return pattern;
}

const std::regex& doorCodePattern() {
  static const std::regex pattern("^[a-z0-9_-]{1,20}$");
  return pattern;
}

const std::regex& sshUserPattern() {
  static const std::regex pattern("^[a-z0-9_.-]{3,40}$");
  return pattern;
}

}  // namespace hub::store
