// The writing half of json_format.h: a hand-written writer, because the files must come out byte
// for byte in one fixed form (key order, escapes, indentation) that no general JSON library gives.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/hub/store/json_format.h"

namespace hub::store {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What comes before the first entry of players.json: the object's brace, a line break and the
// indentation of a top-level key.
constexpr std::string_view kEntryLead = "{\n  ";

// Whether the byte is copied as it is (printable ASCII that no reader mistakes for markup).
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&'; }

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    size_t run = 0;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > 0) {
      out.append(s.data(), run);
      s.remove_prefix(run);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      s.remove_prefix(1);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    auto [r, n] = base::decodeRune(s);
    if (r == 0xFFFD && n == 1) {
      out += "\\ufffd";  // a byte that is not valid UTF-8
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";  // line and paragraph separators break some readers
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out += '"';
}

// Builds the indented text: every value on its own line, two spaces per level.
class Writer {
 public:
  Writer() = default;
  /// Writes into room's memory: its text is dropped, its capacity kept.
  explicit Writer(std::string&& room) : out_(std::move(room)) { out_.clear(); }

  void openObject() { open('{'); }
  void closeObject() { close('}'); }
  void openArray() { open('['); }
  void closeArray() { close(']'); }

  /// Starts a member of the current object; gives where its quoted name begins.
  size_t key(std::string_view name) {
    item();
    size_t at = out_.size();
    appendQuoted(out_, name);
    out_ += ": ";
    return at;
  }
  /// Starts an element of the current array.
  void element() { item(); }

  void string(std::string_view s) { appendQuoted(out_, s); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void integer(int64_t n) { out_.append(fmt::format_int(n).c_str()); }
  /// Room for about bytes of text, so that a large file is not copied as it grows.
  void reserve(size_t bytes) { out_.reserve(bytes); }
  void time(const base::Time& t) { string(t.rfc3339()); }

  void member(std::string_view name, std::string_view s) {
    key(name);
    string(s);
  }
  void memberOmitEmpty(std::string_view name, std::string_view s) {
    if (!s.empty()) member(name, s);
  }
  void member(std::string_view name, bool b) {
    key(name);
    boolean(b);
  }
  void member(std::string_view name, int64_t n) {
    key(name);
    integer(n);
  }
  void member(std::string_view name, const base::Time& t) {
    key(name);
    time(t);
  }

  std::string finish() {
    out_ += '\n';
    return std::move(out_);
  }
  /// The text so far, as it stands.
  std::string take() { return std::move(out_); }
  size_t size() const { return out_.size(); }

 private:
  void open(char c) {
    out_ += c;
    empty_.push_back(true);
  }
  void close(char c) {
    bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) newline();
    out_ += c;
  }
  void item() {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }

  std::string out_;
  std::vector<bool> empty_;  // per open object or array: nothing written in it yet
};

void writeSettings(Writer& w, const Settings& s) {
  w.openObject();
  w.member("hub_name", s.HubName);
  w.member("listen", s.Listen);
  w.member("backend_rlogin", s.BackendRLogin);
  w.member("jsexec", s.JSExec);
  w.member("sbbs_ctrl", s.SBBSCtrl);
  w.memberOmitEmpty("door_bbs", s.DoorBBS);
  w.memberOmitEmpty("kestrine", s.Kestrine);
  w.memberOmitEmpty("kestrine_dir", s.KestrineDir);
  w.member("max_sessions_per_bbs", s.MaxPerBBS);
  w.member("public_host", s.PublicHost);
  w.member("public_port", s.PublicPort);
  w.member("new_user_comment", s.NewUserComment);
  w.memberOmitEmpty("status_page", s.StatusPage);
  w.memberOmitEmpty("status_page_players", s.StatusPagePlayers);
  w.memberOmitEmpty("penalty_ipv6_prefix", s.PenaltyIPv6Prefix);
  w.closeObject();
}

void writeBBS(Writer& w, const BBS& b) {
  w.openObject();
  w.member("tag", b.Tag);
  w.member("name", b.Name);
  w.member("ssh_user", b.SSHUser);
  w.member("password_hash", b.PasswordHash);
  w.member("enabled", b.Enabled);
  w.memberOmitEmpty("contact", b.Contact);
  w.memberOmitEmpty("notes", b.Notes);
  w.member("added", b.Added);
  w.member("last_seen", b.LastSeen);
  w.closeObject();
}

void writeDoor(Writer& w, const Door& d) {
  w.openObject();
  w.member("code", d.Code);
  w.member("name", d.Name);
  w.member("xtrn", d.Xtrn);
  w.member("enabled", d.Enabled);
  w.memberOmitEmpty("section", d.Section);
  w.closeObject();
}

void writePlayer(Writer& w, const Player& p) {
  w.openObject();
  w.member("id", p.ID);
  w.member("tag", p.Tag);
  w.member("name", p.Name);
  w.member("alias", p.Alias);
  w.member("backend_pass", p.BackendPass);
  w.memberOmitEmpty("remote_pw_hash", p.RemotePWHash);
  w.member("first_seen", p.FirstSeen);
  w.member("last_seen", p.LastSeen);
  if (!p.Plays.empty()) {
    w.key("plays");
    w.openObject();
    for (const auto& [code, count] : p.Plays) w.member(code, count);
    w.closeObject();
  }
  w.closeObject();
}

}  // namespace

std::string jsonQuote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

std::string encodeHub(const Hub& hub) {
  Writer w;
  w.openObject();
  w.key("settings");
  writeSettings(w, hub.Settings);
  w.key("bbses");
  w.openArray();
  for (const BBS& b : hub.BBSes) {
    w.element();
    writeBBS(w, b);
  }
  w.closeArray();
  w.key("doors");
  w.openArray();
  for (const Door& d : hub.Doors) {
    w.element();
    writeDoor(w, d);
  }
  w.closeArray();
  w.closeObject();
  return w.finish();
}

std::string encodePlayers(const Players& players) {
  std::string out;
  encodePlayers(players, out, nullptr);
  return out;
}

void encodePlayers(const Players& players, std::string& out, PlayersLayout* layout) {
  Writer w(std::move(out));
  w.reserve(players.size() * 448);  // a player of the usual shape takes about 400 bytes
  if (layout != nullptr) {
    layout->keys.clear();
    layout->keys.reserve(players.size());
    layout->entries.clear();
    layout->entries.reserve(players.size());
  }
  w.openObject();
  for (const auto& [id, player] : players) {  // std::map: keys in byte order
    size_t start = w.key(id);
    writePlayer(w, player);
    if (layout != nullptr) {
      layout->keys.push_back(id);
      layout->entries.push_back({start, w.size()});
    }
  }
  w.closeObject();
  out = w.finish();
}

std::string encodePlayerEntry(std::string_view key, const Player& player) {
  Writer w;
  w.openObject();
  w.key(key);
  writePlayer(w, player);
  std::string text = w.take();
  return text.substr(kEntryLead.size());
}

bool encodePlayersOver(const Players& players, std::string_view old, PlayersLayout& layout,
                       const std::map<std::string, bool>& changed, std::string& out) {
  auto fail = [&layout] {
    layout.keys.clear();
    layout.entries.clear();
    return false;
  };
  std::vector<std::string>& keys = layout.keys;
  std::vector<Span>& entries = layout.entries;
  const size_t n = entries.size();
  if (keys.size() != n) return fail();

  // Where each changed player's entry was or goes among the old ones, found by its key.
  struct Edit {
    size_t at;            // its old entry's index, or the index of the entry it goes before
    bool had;             // old holds its entry at at
    const std::string* key;
    const Player* now;    // null when it is gone
    std::string entry;    // its new entry's text, when it is not gone
  };
  std::vector<Edit> edits;
  edits.reserve(changed.size());
  size_t count = n;
  bool sameKeys = true;  // no entry comes or goes: the spans are moved in place
  for (const auto& [key, had] : changed) {
    size_t at = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    if ((at < n && keys[at] == key) != had) return fail();
    auto it = players.find(key);
    const Player* now = it == players.end() ? nullptr : &it->second;
    if (had) --count;
    if (now != nullptr) ++count;
    if ((now != nullptr) != had) sameKeys = false;
    edits.push_back({at, had, &key, now, now != nullptr ? encodePlayerEntry(key, *now) : std::string()});
  }
  if (count != players.size()) return fail();  // an entry came or went that was not among the changed

  // The room the new text can take at most: the old text, less the entries left behind, and the
  // new entries each with a separator. Asked for exactly, so that the memory of an earlier text
  // of about the same size serves again (a few bytes more than its room would have the string
  // move to fresh memory twice the size).
  size_t room = old.size() + 2;
  for (const Edit& e : edits) {
    if (e.had) {
      if (e.at >= n || entries[e.at].second > old.size() || entries[e.at].first > entries[e.at].second) return fail();
      room -= entries[e.at].second - entries[e.at].first;
    }
    room += e.entry.size() + 4;
  }
  out.clear();
  out.reserve(room);
  out += '{';
  std::vector<std::string> newKeys;
  std::vector<Span> newEntries;
  if (!sameKeys) {
    newKeys.reserve(count);
    newEntries.reserve(count);
  }
  size_t written = 0;  // entries in out so far
  auto separate = [&] { out += written == 0 ? kEntryLead.substr(1) : std::string_view(",\n  "); };
  auto place = [&](size_t i, Span span) {
    if (sameKeys) {
      entries[i] = span;
    } else {
      newKeys.push_back(std::move(keys[i]));
      newEntries.push_back(span);
    }
  };
  // The old entries [from, to), with the separators between them, as one piece.
  auto copyOld = [&](size_t from, size_t to) {
    if (from >= to) return true;
    const size_t begin = entries[from].first;
    const size_t end = entries[to - 1].second;
    if (end > old.size() || begin > end) return false;
    separate();
    const size_t at = out.size();
    out.append(old.substr(begin, end - begin));
    for (size_t i = from; i < to; ++i) {
      Span e = entries[i];
      if (e.first < begin || e.second > end || e.first > e.second) return false;
      place(i, {e.first - begin + at, e.second - begin + at});
    }
    written += to - from;
    return true;
  };
  size_t next = 0;  // the next old entry to copy
  for (const Edit& e : edits) {
    if (!copyOld(next, e.at)) return fail();
    next = e.had ? e.at + 1 : e.at;  // a changed player's old entry is left behind
    if (e.now == nullptr) continue;
    separate();
    const size_t start = out.size();
    out += e.entry;
    if (sameKeys) {
      entries[e.at] = {start, out.size()};
    } else {
      newKeys.push_back(*e.key);
      newEntries.push_back({start, out.size()});
    }
    ++written;
  }
  if (!copyOld(next, n)) return fail();
  out += written == 0 ? "}\n" : "\n}\n";
  if (!sameKeys) {
    keys.swap(newKeys);
    entries.swap(newEntries);
  }
  return true;
}

}  // namespace hub::store
