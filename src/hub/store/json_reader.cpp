// The reading half of json_format.h. The text goes through once, as events: by the quick scanner
// of json_scan.h when it takes the text (files as the store writes them), else by the library's
// event (SAX) parser. Each value of the file's top-level object is gathered into a small tree of
// its own, read into its record and dropped, so that the time is linear in the text and no
// whole-file document is ever held. Within one object a key given twice keeps the place of its
// first appearance and takes the last value, as an insertion-ordered document does; a key in
// another letter case is a key of its own in the file's order. Malformed JSON anywhere fails the
// read before any wrong type does. The library throws; every exception stops here and becomes an
// error value.
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/base/letter_case.h"
#include "src/hub/store/json_format.h"
#include "src/hub/store/json_scan.h"

namespace hub::store {
namespace {

using Json = nlohmann::json;

// One JSON value as the text gave it.
struct Member;
struct Value {
  enum class Kind : unsigned char { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double real = 0;
  std::string text;              // a string's text
  std::vector<Value> items;      // an array's elements
  std::vector<Member> members;   // an object's distinct keys by first appearance, each with its last value
};
struct Member {
  std::string key;
  Value value;
};

// Where a value sits, for error texts: built on the stack as the reading descends, turned into
// text ("bbses[1].tag") only for an error.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  size_t index = 0;
  bool isIndex = false;

  std::string text() const {
    std::string out = parent != nullptr ? parent->text() : std::string();
    if (isIndex) return fmt::format("{}[{}]", out, index);
    if (out.empty()) return std::string(key);
    return fmt::format("{}.{}", out, key);
  }
};

const char* kindOf(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return "a boolean";
    case Value::Kind::String: return "a string";
    case Value::Kind::Array: return "an array";
    case Value::Kind::Object: return "an object";
    default: return "a number";
  }
}

base::Error wrongType(const Path& where, const char* want, const Value& v) {
  std::string at = where.text();
  std::string name = at.empty() ? std::string("the document") : fmt::format("\"{}\"", at);
  return base::Error(fmt::format("{} must be {}, not {}", name, want, kindOf(v)));
}

base::Error readString(Value& v, std::string& out, const Path& where) {
  if (v.kind == Value::Kind::Null) return {};
  if (v.kind != Value::Kind::String) return wrongType(where, "a string", v);
  out = std::move(v.text);
  return {};
}

base::Error readBool(Value& v, bool& out, const Path& where) {
  if (v.kind == Value::Kind::Null) return {};
  if (v.kind != Value::Kind::Boolean) return wrongType(where, "true or false", v);
  out = v.boolean;
  return {};
}

base::Error readInt(Value& v, int64_t& out, const Path& where) {
  switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Unsigned:
      if (v.unsignedInteger > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return base::Error(fmt::format("\"{}\": the number {} is too large", where.text(), v.unsignedInteger));
      }
      out = static_cast<int64_t>(v.unsignedInteger);
      return {};
    case Value::Kind::Integer: out = v.integer; return {};
    case Value::Kind::Float:
      return base::Error(fmt::format("\"{}\" must be an integer, not {}", where.text(), Json(v.real).dump()));
    default: return wrongType(where, "an integer", v);
  }
}

base::Error readTime(Value& v, base::Time& out, const Path& where) {
  if (v.kind == Value::Kind::Null) return {};
  if (v.kind != Value::Kind::String) return wrongType(where, "a time text", v);
  base::Result<base::Time> t = base::Time::parseRFC3339(v.text);
  if (!t.ok()) return t.error().wrap(fmt::format("\"{}\": ", where.text()));
  out = *t;
  return {};
}

// One member of a record R: its key and how to read its value.
template <class R>
struct Field {
  std::string_view key;
  base::Error (*read)(Value&, R&, const Path&);
};

template <class R, std::string R::*field>
base::Error stringField(Value& v, R& r, const Path& where) {
  return readString(v, r.*field, where);
}
template <class R, bool R::*field>
base::Error boolField(Value& v, R& r, const Path& where) {
  return readBool(v, r.*field, where);
}
template <class R, base::Time R::*field>
base::Error timeField(Value& v, R& r, const Path& where) {
  return readTime(v, r.*field, where);
}

// Reads an object's members into the fields they name: an exact key first, else one that matches
// without regard to case; other keys are ignored.
template <class R, size_t N>
base::Error readRecord(Value& v, R& r, const Path& where, const Field<R> (&fields)[N]) {
  if (v.kind == Value::Kind::Null) return {};
  if (v.kind != Value::Kind::Object) return wrongType(where, "an object", v);
  for (Member& m : v.members) {
    const Field<R>* found = nullptr;
    for (const Field<R>& f : fields) {
      if (f.key == m.key) {
        found = &f;
        break;
      }
    }
    if (found == nullptr) {
      std::string folded = base::foldJSONKey(m.key);
      for (const Field<R>& f : fields) {
        if (base::foldJSONKey(f.key) == folded) {
          found = &f;
          break;
        }
      }
    }
    if (found == nullptr) continue;
    Path at{&where, found->key};
    if (base::Error err = found->read(m.value, r, at)) return err;
  }
  return {};
}

// Reads a list; elements already there are read over, as the record readers do with fields.
template <class T>
base::Error readList(Value& v, std::vector<T>& out, const Path& where, base::Error (*readOne)(Value&, T&, const Path&)) {
  if (v.kind == Value::Kind::Null) {
    out.clear();
    return {};
  }
  if (v.kind != Value::Kind::Array) return wrongType(where, "an array", v);
  out.resize(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) {
    Path at{&where, {}, i, true};
    if (base::Error err = readOne(v.items[i], out[i], at)) return err;
  }
  return {};
}

base::Error maxPerBBS(Value& v, Settings& s, const Path& where) { return readInt(v, s.MaxPerBBS, where); }

base::Error readSettings(Value& v, Settings& s, const Path& where) {
  static constexpr Field<Settings> fields[] = {
      {"hub_name", stringField<Settings, &Settings::HubName>},
      {"listen", stringField<Settings, &Settings::Listen>},
      {"backend_rlogin", stringField<Settings, &Settings::BackendRLogin>},
      {"jsexec", stringField<Settings, &Settings::JSExec>},
      {"sbbs_ctrl", stringField<Settings, &Settings::SBBSCtrl>},
      {"door_bbs", stringField<Settings, &Settings::DoorBBS>},
      {"kestrine", stringField<Settings, &Settings::Kestrine>},
      {"kestrine_dir", stringField<Settings, &Settings::KestrineDir>},
      {"max_sessions_per_bbs", maxPerBBS},
      {"public_host", stringField<Settings, &Settings::PublicHost>},
      {"public_port", stringField<Settings, &Settings::PublicPort>},
      {"new_user_comment", stringField<Settings, &Settings::NewUserComment>},
      {"status_page", stringField<Settings, &Settings::StatusPage>},
      {"status_page_players", stringField<Settings, &Settings::StatusPagePlayers>},
      {"penalty_ipv6_prefix", stringField<Settings, &Settings::PenaltyIPv6Prefix>},
  };
  return readRecord(v, s, where, fields);
}

base::Error readBBS(Value& v, BBS& b, const Path& where) {
  static constexpr Field<BBS> fields[] = {
      {"tag", stringField<BBS, &BBS::Tag>},
      {"name", stringField<BBS, &BBS::Name>},
      {"ssh_user", stringField<BBS, &BBS::SSHUser>},
      {"password_hash", stringField<BBS, &BBS::PasswordHash>},
      {"enabled", boolField<BBS, &BBS::Enabled>},
      {"contact", stringField<BBS, &BBS::Contact>},
      {"notes", stringField<BBS, &BBS::Notes>},
      {"added", timeField<BBS, &BBS::Added>},
      {"last_seen", timeField<BBS, &BBS::LastSeen>},
  };
  return readRecord(v, b, where, fields);
}

base::Error readDoor(Value& v, Door& d, const Path& where) {
  static constexpr Field<Door> fields[] = {
      {"code", stringField<Door, &Door::Code>},
      {"name", stringField<Door, &Door::Name>},
      {"xtrn", stringField<Door, &Door::Xtrn>},
      {"enabled", boolField<Door, &Door::Enabled>},
      {"section", stringField<Door, &Door::Section>},
  };
  return readRecord(v, d, where, fields);
}

base::Error readPlays(Value& v, Player& p, const Path& where) {
  if (v.kind == Value::Kind::Null) {
    p.Plays.clear();
    return {};
  }
  if (v.kind != Value::Kind::Object) return wrongType(where, "an object", v);
  for (Member& m : v.members) {
    int64_t& n = p.Plays[m.key];
    n = 0;
    Path at{&where, m.key};
    if (base::Error err = readInt(m.value, n, at)) return err;
  }
  return {};
}

base::Error readPlayer(Value& v, Player& p, const Path& where) {
  static constexpr Field<Player> fields[] = {
      {"id", stringField<Player, &Player::ID>},
      {"tag", stringField<Player, &Player::Tag>},
      {"name", stringField<Player, &Player::Name>},
      {"alias", stringField<Player, &Player::Alias>},
      {"backend_pass", stringField<Player, &Player::BackendPass>},
      {"remote_pw_hash", stringField<Player, &Player::RemotePWHash>},
      {"first_seen", timeField<Player, &Player::FirstSeen>},
      {"last_seen", timeField<Player, &Player::LastSeen>},
      {"plays", readPlays},
  };
  return readRecord(v, p, where, fields);
}

base::Error readHub(Value& v, Hub& hub) {
  static constexpr Field<Hub> fields[] = {
      {"settings", [](Value& j, Hub& h, const Path& w) { return readSettings(j, h.Settings, w); }},
      {"bbses", [](Value& j, Hub& h, const Path& w) { return readList<BBS>(j, h.BBSes, w, readBBS); }},
      {"doors", [](Value& j, Hub& h, const Path& w) { return readList<Door>(j, h.Doors, w, readDoor); }},
  };
  return readRecord(v, hub, Path{}, fields);
}

// Gathers the events of one value into a Value tree. A key that its object already holds gets its
// place back with an empty value, which the events that follow fill.
class Builder {
 public:
  /// Starts a new tree in root.
  void start(Value& root) {
    root_ = &root;
    open_.clear();
    slot_ = nullptr;
  }

  void scalar(Value v) { place() = std::move(v); }
  void open(Value::Kind kind) {
    Value& v = place();
    if (&v == root_) {
      // The root is filled once per top-level value: its lists keep their room for the next.
      v.text.clear();
      v.items.clear();
      v.members.clear();
    } else {
      v = Value{};
    }
    v.kind = kind;
    open_.push_back({&v, nullptr});
  }
  void close() { open_.pop_back(); }
  void key(std::string& k) {
    Open& o = open_.back();
    std::vector<Member>& members = o.value->members;
    size_t at = members.size();
    if (o.index) {
      auto it = o.index->find(k);
      if (it != o.index->end()) at = it->second;
    } else {
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == k) {
          at = i;
          break;
        }
      }
    }
    if (at < members.size()) {
      members[at].value = Value{};
    } else {
      members.push_back({std::move(k), Value{}});
      if (o.index) {
        o.index->emplace(members.back().key, at);
      } else if (members.size() > kLinearKeys) {
        // A large object: from here on its keys are found through an index.
        o.index = std::make_unique<std::unordered_map<std::string, size_t>>();
        for (size_t i = 0; i < members.size(); ++i) o.index->emplace(members[i].key, i);
      }
    }
    slot_ = &members[at].value;
  }

 private:
  static constexpr size_t kLinearKeys = 16;

  struct Open {
    Value* value;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
  };

  // Where the next value goes: the root, the next element of the open array, or the member that
  // the last key named.
  Value& place() {
    if (open_.empty()) return *root_;
    Value& top = *open_.back().value;
    if (top.kind == Value::Kind::Array) return top.items.emplace_back();
    return *slot_;
  }

  Value* root_ = nullptr;
  std::vector<Open> open_;
  Value* slot_ = nullptr;
};

Value scalarOf(Value::Kind kind) {
  Value v;
  v.kind = kind;
  return v;
}

// The library's parse error without its "[json.exception...]" tag.
std::string parseErrorText(const std::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// The event handler. In whole mode the document is gathered into one Value; otherwise each value
// of a top-level object is gathered in turn (a top level of another kind is only checked). done
// gets each complete value, with its key.
class Reader {
 public:
  using string_t = Json::string_t;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using binary_t = Json::binary_t;

  Reader(bool whole, std::function<void(std::string&, Value&)> done) : whole_(whole), done_(std::move(done)) {}

  std::optional<std::string> parseError;  ///< set when the text is not well-formed JSON
  Value::Kind rootKind = Value::Kind::Null;

  bool null() { return scalar(scalarOf(Value::Kind::Null)); }
  bool boolean(bool b) {
    Value v = scalarOf(Value::Kind::Boolean);
    v.boolean = b;
    return scalar(std::move(v));
  }
  bool number_integer(number_integer_t n) {
    Value v = scalarOf(Value::Kind::Integer);
    v.integer = n;
    return scalar(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) {
    Value v = scalarOf(Value::Kind::Unsigned);
    v.unsignedInteger = n;
    return scalar(std::move(v));
  }
  bool number_float(number_float_t x, const string_t&) {
    Value v = scalarOf(Value::Kind::Float);
    v.real = x;
    return scalar(std::move(v));
  }
  bool string(string_t& s) {
    Value v = scalarOf(Value::Kind::String);
    v.text = std::move(s);
    return scalar(std::move(v));
  }
  bool binary(binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (!whole_ && depth_ == 1) {
      key_ = std::move(k);
      builder_.start(value_);
    } else if (gathering()) {
      builder_.key(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    parseError = parseErrorText(e);
    return false;
  }

 private:
  // Whether the event at the current depth belongs to a value being gathered.
  bool gathering() const { return whole_ || (depth_ >= 1 && rootKind == Value::Kind::Object); }

  void begin(Value::Kind kind) {
    rootKind = kind;
    if (whole_) builder_.start(value_);
  }
  bool scalar(Value v) {
    if (depth_ == 0) begin(v.kind);
    if (gathering()) {
      builder_.scalar(std::move(v));
      finished();
    }
    return true;
  }
  bool open(Value::Kind kind) {
    if (depth_ == 0) begin(kind);
    if (gathering()) builder_.open(kind);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (gathering()) {
      builder_.close();
      finished();
    }
    return true;
  }
  // After a value ended: hands it over when it was a whole gathered one.
  void finished() {
    if (depth_ == (whole_ ? 0 : 1)) done_(key_, value_);
  }

  bool whole_;
  std::function<void(std::string&, Value&)> done_;
  Builder builder_;
  int depth_ = 0;
  std::string key_;
  Value value_;
};


// Runs text through a Reader: the quick scanner first; if it gives up, reset() throws away what it
// gathered and the library's parser reads the text afresh (and gives a fault its error text).
base::Error parse(std::string_view text, bool whole, const std::function<void(std::string&, Value&)>& done,
                  const std::function<void()>& reset, Value::Kind& rootKind) {
  {
    Reader reader(whole, done);
    jsonscan::Scanner scanner(text, jsonscan::kMaxDepth);
    if (scanner.run(reader)) {
      rootKind = reader.rootKind;
      return {};
    }
  }
  reset();
  if (base::Error err = jsonscan::checkDepth(text)) return err;
  Reader reader(whole, done);
  Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true, false);
  if (reader.parseError) return base::Error(*reader.parseError);
  rootKind = reader.rootKind;
  return {};
}

}  // namespace

base::Error decodeHub(std::string_view text, Hub& hub) {
  try {
    Value doc;
    Value::Kind rootKind = Value::Kind::Null;
    base::Error err = parse(
        text, true, [&](std::string&, Value& v) { doc = std::move(v); }, [&] { doc = Value{}; }, rootKind);
    if (err) return err;
    return readHub(doc, hub);
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

base::Error decodePlayers(std::string_view text, Players& players) {
  // Each top-level value is read into its player as soon as it is complete; a later value of the
  // same key replaces it, keeping the place of the key's first appearance. Errors count only once
  // the whole text is known to be well-formed, and then the first in that order is the one
  // reported. A file as the store writes it has its keys in byte order, so the map being built is
  // in the order of first appearance too; only when a key comes out of that order are the places
  // counted apart.
  try {
    Players read;
    std::map<size_t, base::Error> errors;            // by the place of the key's first appearance
    std::unordered_map<std::string, size_t> places;  // each key's place, once keys are out of order
    bool sorted = true;
    size_t count = 0;
    auto reset = [&] {
      read.clear();
      errors.clear();
      places.clear();
      sorted = true;
      count = 0;
    };
    auto done = [&](std::string& key, Value& v) {
      if (sorted && !read.empty() && !(std::prev(read.end())->first < key)) {
        sorted = false;
        size_t i = 0;
        for (const auto& entry : read) places.emplace(entry.first, i++);
      }
      size_t place = count;
      if (sorted) {
        ++count;
      } else {
        auto [it, added] = places.emplace(key, count);
        place = it->second;
        if (added) ++count;
      }
      Player p;
      base::Error err = readPlayer(v, p, Path{nullptr, key});
      if (err) {
        errors[place] = std::move(err);
      } else if (!errors.empty()) {
        errors.erase(place);
      }
      if (sorted) {
        read.emplace_hint(read.end(), std::move(key), std::move(p));
      } else {
        read.insert_or_assign(std::move(key), std::move(p));
      }
    };
    Value::Kind rootKind = Value::Kind::Null;
    if (base::Error err = parse(text, false, done, reset, rootKind)) return err;
    if (rootKind != Value::Kind::Object) {
      if (rootKind == Value::Kind::Null) return {};
      return wrongType(Path{}, "an object", scalarOf(rootKind));
    }
    if (!errors.empty()) return errors.begin()->second;
    if (players.empty()) {
      players = std::move(read);
    } else {
      for (auto& [key, p] : read) players.insert_or_assign(key, std::move(p));
    }
    return {};
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

}  // namespace hub::store
