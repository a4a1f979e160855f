/*
 * Counts failed logins by source and refuses a source for a while once they come too fast.
 * sourceKey first turns a host into the key used in the tables. A source without a recent login is
 * scored and refused as a whole; one that logged in lately is scored for each user name apart, so
 * refuses and refusesLogin answer for opposite cases. failed builds the score and starts
 * penalties, while loggedIn, lift and forgive remove entries. The tables are shared under mu_, and
 * entries_ and order_ must change together.
 */
#include "src/hub/front/penalties.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "src/base/duration.h"
#include "src/base/quote.h"

namespace hub::front {
namespace {

// Both kinds of entry live in one map: "h:" and the source key for a whole source, "u:", the
// source key, a newline and the user for one login name at a known source.
constexpr std::string_view kHostKey = "h:";
constexpr std::string_view kUserKey = "u:";

// The 16 bytes of an IPv6 address in text form, or none.
std::optional<std::array<uint8_t, 16>> parseIPv6(const std::string& text) {
  std::vector<std::string> before, after;
  size_t gap = text.find("::");
  auto split = [](const std::string& s, std::vector<std::string>& out) {
    if (s.empty()) return;
    size_t start = 0;
    for (;;) {
      size_t colon = s.find(':', start);
      out.push_back(s.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  };
  if (gap == std::string::npos) {
    split(text, before);
  } else {
    split(text.substr(0, gap), before);
    split(text.substr(gap + 2), after);
  }
  if (before.size() + after.size() > 8 || (gap == std::string::npos && before.size() != 8)) return std::nullopt;
  std::array<uint8_t, 16> out{};
  auto put = [&](const std::vector<std::string>& groups, size_t first) {
    for (size_t i = 0; i < groups.size(); ++i) {
      const std::string& g = groups[i];
      // Checked before stoul, which would accept a sign or "0x" and throw on text that is no
      // number. The empty case also turns away a second "::", as in 1::2::3.
      if (g.empty() || g.size() > 4 || g.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
      unsigned v = static_cast<unsigned>(std::stoul(g, nullptr, 16));
      out[2 * (first + i)] = static_cast<uint8_t>(v >> 8);
      out[2 * (first + i) + 1] = static_cast<uint8_t>(v & 0xff);
    }
    return true;
  };
  // Groups right of the "::" are set against the end and the zeros of out fill the gap:
  // 2001:db8::1 sets groups 0, 1 and 7.
  if (!put(before, 0) || !put(after, 8 - after.size())) return std::nullopt;
  return out;
}

}  // namespace

sourcePenalties::sourcePenalties(penaltyRules rules, std::function<Clock::time_point()> now)
    : rules_(rules), now_(std::move(now)) {
  if (!now_) now_ = [] { return Clock::now(); };
}

// Addresses of one IPv6 network share a key: with a prefix of 64, 2001:db8:1:2::5 becomes
// 2001:db8:1:2:0:0:0:0/64. Text that does not parse is its own key. That also lets a finished key
// pass through unchanged, as its last group holds a "/", which forgive and loadKnownAddresses rely
// on when they hand keys back as hosts.
std::string sourcePenalties::sourceKey(const std::string& host) const {
  if (host.find(':') == std::string::npos || rules_.ipv6Prefix >= 128) return host;
  std::optional<std::array<uint8_t, 16>> bytes = parseIPv6(host);
  if (!bytes) return host;
  int bits = std::max(0, rules_.ipv6Prefix);
  std::string key;
  for (int i = 0; i < 16; i += 2) {
    // How many of this group's 16 bits lie inside the prefix: with 56, the fourth group (i = 6)
    // keeps 56 - 48 = 8 bits, mask ff00, and the later ones none.
    int keep = std::clamp(bits - 8 * i, 0, 16);
    unsigned v = (static_cast<unsigned>((*bytes)[i]) << 8) | (*bytes)[i + 1];
    v &= keep == 0 ? 0u : (0xffffu << (16 - keep)) & 0xffffu;
    key += fmt::format("{}{:x}", i == 0 ? "" : ":", v);
  }
  return key + "/" + std::to_string(bits);
}

sourcePenalties::entry& sourcePenalties::find(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    order_.splice(order_.end(), order_, it->second.age);  // the youngest now
    return it->second;
  }
  // A flood of distinct addresses cannot grow the table without bound: the oldest go first.
  while (entries_.size() >= rules_.maxSources && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  entry& e = entries_[key];
  e.updated = now;
  // The entry remembers its place in order_, so it can be moved or unlinked without a search;
  // splice leaves that iterator valid.
  e.age = std::prev(order_.end());
  return e;
}

// Looks up without find, so that asking about a source neither adds an entry nor makes it younger.
bool sourcePenalties::active(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  return it != entries_.end() && now < it->second.until;
}

// Measured on the system clock, not now_, because these times are written to a file and must still
// mean something after a restart.
bool sourcePenalties::knownLocked(const std::string& key) const {
  auto it = knownHosts_.find(key);
  return it != knownHosts_.end() && std::chrono::system_clock::now() - it->second.since < rules_.knownFor;
}

bool sourcePenalties::exempt(const std::string& key) const {
  return std::find(rules_.exempt.begin(), rules_.exempt.end(), key) != rules_.exempt.end();
}

bool sourcePenalties::refuses(const std::string& host) {
  const std::string key = sourceKey(host);
  std::lock_guard lock(mu_);
  if (knownLocked(key) || !active(std::string(kHostKey) + key, now_())) return false;
  ++refused_;
  return true;
}

bool sourcePenalties::refusesLogin(const std::string& host, const std::string& user) {
  const std::string key = sourceKey(host);
  std::lock_guard lock(mu_);
  if (!knownLocked(key) || !active(std::string(kUserKey) + key + "\n" + user, now_())) return false;
  ++refused_;
  return true;
}

std::string sourcePenalties::failed(const std::string& host, const std::string& user) {
  const std::string source = sourceKey(host);
  if (exempt(source)) return "";
  const Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  const bool perUser = knownLocked(source);
  // A known address is charged for this user name only, so one wrong password there does not shut
  // out the others who share the address.
  entry& e = find(perUser ? std::string(kUserKey) + source + "\n" + user : std::string(kHostKey) + source, now);
  ++e.failures;
  if (now < e.until) return "";  // a connection let in before the penalty began
  // What has built up drains away; a penalty long past is forgotten.
  const double perFailure = static_cast<double>(rules_.perFailure.count());
  const double drained = std::chrono::duration<double>(now - e.updated).count() * perFailure /
                         static_cast<double>(std::max<int64_t>(1, rules_.drain.count()));
  // One failure's worth drains in each rules_.drain: with perFailure 10 and drain 60, 30 quiet
  // seconds take off 5. The score stops at zero, so a long quiet time earns no credit.
  e.built = std::max(0.0, e.built - drained);
  e.updated = now;
  if (e.penalties > 0 && now - e.until > rules_.cap) e.penalties = 0;
  e.built += perFailure;
  // "About" start: failures a few seconds apart (the pause after each refused password) count as
  // quick ones.
  if (e.built < static_cast<double>(rules_.start.count()) - 1.0) return "";
  // A source that comes back for more gets twice the penalty each time, up to the cap.
  double seconds = std::max(e.built, static_cast<double>(rules_.start.count())) * std::pow(2.0, std::min(e.penalties, 16));
  // With start 30 and perFailure 10, three quick failures give 30 seconds, the next penalty 60,
  // then 120, until the cap. The exponent stops at 16, which keeps the product small enough for
  // the cast to an integer.
  auto length = std::min(rules_.cap, std::chrono::seconds(static_cast<int64_t>(seconds)));
  e.until = now + length;
  ++e.penalties;
  e.built = 0;
  std::string who = perUser ? fmt::format("{} as {}", source, base::quote(user)) : source;
  std::string line = fmt::format("Penalty for {}: {} failed logins, refused for {}", who, e.failures,
                                 base::formatDuration(length));
  // failures starts again from zero for the next penalty, so list shows the count kept in made.
  e.made = e.failures;
  e.failures = 0;
  return line;
}

void sourcePenalties::loggedIn(const std::string& host, const std::string& tag) {
  // Called before the lock below, since remember takes mu_ itself. Only the entry of the whole
  // source is dropped afterwards; penalties of single user names stay.
  remember(host, tag, std::chrono::system_clock::now());
  const std::string key = std::string(kHostKey) + sourceKey(host);
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);  // what the address did before it logged in is forgiven
  if (it != entries_.end()) {
    order_.erase(it->second.age);
    entries_.erase(it);
  }
}

bool sourcePenalties::known(const std::string& host) {
  const std::string key = sourceKey(host);
  std::lock_guard lock(mu_);
  return knownLocked(key);
}

void sourcePenalties::remember(const std::string& host, const std::string& tag,
                               std::chrono::system_clock::time_point when) {
  const std::string key = sourceKey(host);
  std::lock_guard lock(mu_);
  knownAddress& k = knownHosts_[key];
  // An older time, such as one read back from the file, does not replace a later login.
  if (when < k.since) return;
  if (k.tag != tag || when - k.since > std::chrono::hours(1)) ++knownChanges_;  // worth keeping
  k = {tag, when};
}

uint64_t sourcePenalties::knownChanges() const {
  std::lock_guard lock(mu_);
  return knownChanges_;
}

std::vector<std::pair<std::string, std::string>> sourcePenalties::knownAddresses() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, k] : knownHosts_) {
    if (std::chrono::system_clock::now() - k.since >= rules_.knownFor) continue;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(k.since.time_since_epoch()).count();
    // The value is the tag, a tab and Unix seconds, the layout that loadKnownAddresses splits at
    // its two tabs once the address stands in front.
    out.emplace_back(key, k.tag + "\t" + std::to_string(secs));
  }
  return out;
}

void sourcePenalties::forgive(const std::string& tag) {
  // The keys are copied out first because lift takes mu_ for itself.
  std::vector<std::string> hosts;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, k] : knownHosts_) {
      if (k.tag == tag) hosts.push_back(key);
    }
  }
  for (const std::string& host : hosts) lift(host);
}

// Removes the score and the doubling along with the penalty, for the source and for its user
// names. True means that a penalty was still running.
bool sourcePenalties::lift(const std::string& host) {
  const std::string source = sourceKey(host);
  const Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  bool was = false;
  const std::string userPrefix = std::string(kUserKey) + source + "\n";
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == std::string(kHostKey) + source || it->first.rfind(userPrefix, 0) == 0) {
      was = was || now < it->second.until;
      order_.erase(it->second.age);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return was;
}

std::vector<sourcePenalties::penalised> sourcePenalties::list() {
  const Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  std::vector<penalised> out;
  for (const auto& [key, e] : entries_) {
    if (now >= e.until) continue;
    penalised p;
    if (key.rfind(kUserKey, 0) == 0) {
      // The first newline ends the source key; whatever follows belongs to the user name and is
      // quoted.
      size_t nl = key.find('\n');
      p.source = fmt::format("{} as {}", key.substr(kUserKey.size(), nl - kUserKey.size()), base::quote(key.substr(nl + 1)));
    } else {
      p.source = key.substr(kHostKey.size());
    }
    p.failures = e.made;
    // Rounded up, so a penalty with 0.4 seconds left shows as 1 and not as 0.
    p.left = std::chrono::ceil<std::chrono::seconds>(e.until - now);
    out.push_back(std::move(p));
  }
  return out;
}

// Hands over the refusals counted since the last call and starts again from zero, so each is
// reported once.
long sourcePenalties::takeRefused() {
  std::lock_guard lock(mu_);
  long n = refused_;
  refused_ = 0;
  return n;
}

}  // namespace hub::front
