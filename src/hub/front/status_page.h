// The hub's status web page: one HTML text made from the hub's records, the players' play totals
// and the server's live status (the same snapshot the status file is written from). Made to be
// published on the open web as it is: every name is escaped, the page carries no script and loads
// nothing, and it shows nothing that would help an attacker (no user names, hashes, addresses,
// internal door codes, paths). Writing the file is page_file.h's business.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "src/base/time.h"
#include "src/hub/front/status.h"
#include "src/hub/store/records.h"

namespace hub::front {

/// The plays of every player summed per door, by lower-cased door code.
using playTotals = std::map<std::string, int64_t>;

/// Sums the plays of players.json per door.
playTotals sumPlays(const store::Players& players);

/// The status page: the hub's name and made; the enabled member BBSes (tag, name, players now,
/// connected or when last seen); the enabled doors in menu order (code, name, players now, plays in
/// all), a table per section where doors have sections; who is in the hub now: with the setting status_page_players "names" a row per player
/// (name, BBS, menu or the door's name, since when), else only the counts; the totals. Times are
/// in UTC to the minute (made to the second), so the page changes only when what it shows does.
/// A live status without a process id (0) says that the hub is not running.
std::string statusPage(const store::Hub& hub, const playTotals& plays, const serverStatus& live, base::Time made);

/// text as HTML text: & < > " ' as references, bytes that are not UTF-8 and control characters
/// as U+FFFD. Appended to out.
void appendHTMLText(std::string& out, std::string_view text);

/// The Content-Security-Policy of the page (its meta tag's content).
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; img-src 'none'; base-uri 'none'; "
    "form-action 'none'";

}  // namespace hub::front
