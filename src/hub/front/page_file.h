// The status page's file: replaced whole so that a web server never serves half of it, in a folder
// that only its owner can write to, and kept current by the server (pageWriter) as what it shows
// changes. The page itself is status_page.h's.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/time.h"
#include "src/hub/front/status.h"
#include "src/hub/front/status_page.h"
#include "src/hub/store/store.h"

namespace hub::front {

/// Replaces the file at path with html, readable by every account (mode 0644: a web server's
/// account serves it): writes the dot-named ".<name>.tmp" beside it, created new and never through
/// a link, then renames it over path. A folder that accounts other than its owner can write to is
/// refused (one of them could swap the file or lay a link in the temporary's way). A link in the
/// temporary's place, or a temporary left by a writer that died (older than a minute), is removed
/// first; a younger one is another writer's at work, and this write fails.
base::Error writePageFile(const std::string& path, std::string_view html);

/// The temporary file of writePageFile for path.
std::string pageTemporary(const std::string& path);

/// The server's status page, kept current: owned and called by the watcher at each look.
class pageWriter {
 public:
  /// interval: the least time between two writes.
  pageWriter(const store::Store& store, std::chrono::milliseconds interval);

  /// Writes the page of hub to its settings' status_page, when set: when what the page shows has
  /// changed since the last write, and at most once per interval. live gives the server's status;
  /// it is asked for only when the setting is set. A failure is logged once, when writing starts to
  /// fail, and the write tried again after the interval.
  void update(const store::Hub& hub, const std::function<serverStatus()>& live);
  /// The server has stopped: when the page is set, writes it at once with nobody on and the hub
  /// not running, so that the web does not show the last players as still there.
  void stopped(const store::Hub& hub);

 private:
  /// Writes the page for status at made to path, logging a failure once.
  void write(const store::Hub& hub, const playTotals& totals, const serverStatus& status);
  /// The play totals of players.json, read again when the file changed, at most once a minute.
  const playTotals& plays();

  store::Store store_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point lastWrite_;  ///< the last try to write
  bool tried_ = false;                               ///< lastWrite_ holds a try
  std::string path_;                                 ///< where the last try went
  std::string shown_;                                ///< the page last written
  base::Time made_;                                  ///< shown_'s time
  bool failing_ = false;                             ///< the last try failed, and was logged

  playTotals plays_;
  std::filesystem::file_time_type playsStamp_;       ///< players.json's time when plays_ was read
  std::chrono::steady_clock::time_point playsRead_;
  bool playsKnown_ = false;
};

}  // namespace hub::front
