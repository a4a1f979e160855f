#include "src/hub/front/page_file.h"

#include <system_error>

#include <fmt/format.h>

#include "src/base/log.h"
#include "src/os/os.h"

namespace hub::front {
namespace {

// A temporary this old was left by a writer that died: a write takes milliseconds.
constexpr auto kStaleTemporary = std::chrono::minutes(1);
// Play totals change with every play: read again at most this often, as players.json may be large.
constexpr auto kPlaysEvery = std::chrono::minutes(1);

std::filesystem::path fsPath(const std::string& path) { return std::filesystem::u8path(path); }

// Clears the temporary's name for a new one: a link there is removed (never followed: writers make
// plain files), and so is a file that a writer that died left.
void clearTemporary(const std::string& tmp) {
  std::error_code ec;
  std::filesystem::path p = fsPath(tmp);
  std::filesystem::file_status st = std::filesystem::symlink_status(p, ec);
  if (!std::filesystem::exists(st)) return;
  bool stale = std::filesystem::is_symlink(st);
  if (!stale) {
    auto stamp = std::filesystem::last_write_time(p, ec);
    stale = ec || std::filesystem::file_time_type::clock::now() - stamp > kStaleTemporary;
  }
  if (stale) std::filesystem::remove(p, ec);
}

}  // namespace

std::string pageTemporary(const std::string& path) {
  size_t cut = path.size();
  while (cut > 0 && !os::isPathSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut) + "." + path.substr(cut) + ".tmp";
}

base::Error writePageFile(const std::string& path, std::string_view html) {
  const std::string folder = os::folderOf(path);
  base::Result<bool> open = os::folderOpenToOthers(folder);
  if (!open.ok()) return open.error();
  if (*open) {
    return base::Error(fmt::format("other accounts can write to the folder {}: the page is not written there "
                                   "(chmod go-w {})", folder, folder));
  }
  const std::string tmp = pageTemporary(path);
  clearTemporary(tmp);
  // Not flushed to the disk: the page is written again within seconds of any change, and a page
  // lost to a power cut is made again at the hub's start.
  return os::replaceFile(path, html,
                         {.mode = 0644,
                          .setMode = true,
                          .newTemporary = true,
                          .syncFile = false,
                          .syncFolder = false,
                          .removeUnopened = false,
                          .temporary = tmp,
                          .noFollow = true});
}

pageWriter::pageWriter(const store::Store& store, std::chrono::milliseconds interval)
    : store_(store), interval_(interval) {}

const playTotals& pageWriter::plays() {
  auto now = std::chrono::steady_clock::now();
  if (playsKnown_ && now - playsRead_ < kPlaysEvery) return plays_;
  std::error_code ec;
  auto stamp = std::filesystem::last_write_time(fsPath(store_.path("players.json")), ec);
  if (playsKnown_ && !ec && stamp == playsStamp_) return plays_;
  playsRead_ = now;
  base::Result<store::Players> players = store_.LoadPlayers();
  if (!players.ok()) return plays_;  // the last totals stand; the sessions log the file's trouble
  plays_ = sumPlays(*players);
  playsStamp_ = stamp;
  playsKnown_ = true;
  return plays_;
}

void pageWriter::update(const store::Hub& hub, const std::function<serverStatus()>& live) {
  const std::string& path = hub.Settings.StatusPage;
  if (path.empty()) {
    path_.clear();
    failing_ = false;
    return;
  }
  auto now = std::chrono::steady_clock::now();
  if (tried_ && now - lastWrite_ < interval_) return;
  serverStatus status = live();
  const playTotals& totals = plays();
  // What the page shows is unchanged when it comes out the same with the last page's time.
  if (path == path_ && !failing_ && statusPage(hub, totals, status, made_) == shown_) return;
  tried_ = true;
  lastWrite_ = now;
  write(hub, totals, status);
}

void pageWriter::stopped(const store::Hub& hub) {
  if (hub.Settings.StatusPage.empty()) return;
  write(hub, plays(), serverStatus());
}

void pageWriter::write(const store::Hub& hub, const playTotals& totals, const serverStatus& status) {
  const std::string& path = hub.Settings.StatusPage;
  base::Time made = base::Time::now();
  std::string page = statusPage(hub, totals, status, made);
  base::Error err = writePageFile(path, page);
  bool again = failing_ && path == path_;
  path_ = path;
  if (err) {
    if (!again) base::log("Status page {}: {}", path, err.message());
    failing_ = true;
    return;
  }
  if (again) base::log("Status page {} written again", path);
  failing_ = false;
  shown_ = std::move(page);
  made_ = made;
}

}  // namespace hub::front
