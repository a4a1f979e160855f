// The first reader of hub.json and players.json: the whole text parsed into one insertion-ordered
// document, then read record by record. Each member added to an object is first searched for among
// all those before it, so a large object costs time quadratic in its number of keys (players.json
// is one such object). The store reads with json_reader.cpp; this one is kept only so that the
// fuzzers and the tests can check that reader against it, input by input. The library throws;
// every exception stops here and becomes an error value.
#include <exception>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/base/letter_case.h"
#include "src/hub/store/reference/json_reader_reference.h"
#include "src/hub/store/json_scan.h"

namespace hub::store {
namespace {

// Objects keep the file's order of keys, so that a key given twice (in any letter case) ends with
// the last value, as a reader going through the text would.
using Json = nlohmann::ordered_json;

const char* kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a number";
  }
}

base::Error wrongType(const std::string& where, const char* want, const Json& v) {
  std::string name = where.empty() ? std::string("the document") : fmt::format("\"{}\"", where);
  return base::Error(fmt::format("{} must be {}, not {}", name, want, kindOf(v)));
}

std::string child(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

base::Error readString(const Json& v, std::string& out, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return wrongType(where, "a string", v);
  out = v.get_ref<const std::string&>();
  return {};
}

base::Error readBool(const Json& v, bool& out, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return wrongType(where, "true or false", v);
  out = v.get<bool>();
  return {};
}

base::Error readInt(const Json& v, int64_t& out, const std::string& where) {
  if (v.is_null()) return {};
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return base::Error(fmt::format("\"{}\": the number {} is too large", where, n));
    }
    out = static_cast<int64_t>(n);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  if (v.is_number()) return base::Error(fmt::format("\"{}\" must be an integer, not {}", where, v.dump()));
  return wrongType(where, "an integer", v);
}

base::Error readTime(const Json& v, base::Time& out, const std::string& where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return wrongType(where, "a time text", v);
  base::Result<base::Time> t = base::Time::parseRFC3339(v.get_ref<const std::string&>());
  if (!t.ok()) return t.error().wrap(fmt::format("\"{}\": ", where));
  out = *t;
  return {};
}

// One member of a record: its key and how to read its value.
struct Field {
  std::string_view key;
  std::function<base::Error(const Json&, const std::string&)> read;
};

// Reads an object's members into the fields they name; other keys are ignored.
base::Error readRecord(const Json& v, const std::string& where, const std::vector<Field>& fields) {
  if (v.is_null()) return {};
  if (!v.is_object()) return wrongType(where, "an object", v);
  for (const auto& [key, value] : v.items()) {
    const Field* found = nullptr;
    for (const Field& f : fields) {
      if (f.key == key) {
        found = &f;
        break;
      }
    }
    if (found == nullptr) {
      std::string folded = base::foldJSONKey(key);
      for (const Field& f : fields) {
        if (base::foldJSONKey(f.key) == folded) {
          found = &f;
          break;
        }
      }
    }
    if (found == nullptr) continue;
    base::Error err = found->read(value, child(where, found->key));
    if (err) return err;
  }
  return {};
}

// Reads a list; elements already there are read over, as the record readers do with fields.
template <class T, class ReadOne>
base::Error readList(const Json& v, std::vector<T>& out, const std::string& where, ReadOne readOne) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return wrongType(where, "an array", v);
  out.resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    base::Error err = readOne(v[i], out[i], fmt::format("{}[{}]", where, i));
    if (err) return err;
  }
  return {};
}

base::Error readSettings(const Json& v, Settings& s, const std::string& where) {
  auto str = [](std::string& field) {
    return [&field](const Json& j, const std::string& w) { return readString(j, field, w); };
  };
  return readRecord(v, where,
                    {
                        {"hub_name", str(s.HubName)},
                        {"listen", str(s.Listen)},
                        {"backend_rlogin", str(s.BackendRLogin)},
                        {"jsexec", str(s.JSExec)},
                        {"sbbs_ctrl", str(s.SBBSCtrl)},
                        {"door_bbs", str(s.DoorBBS)},
                        {"kestrine", str(s.Kestrine)},
                        {"kestrine_dir", str(s.KestrineDir)},
                        {"max_sessions_per_bbs",
                         [&s](const Json& j, const std::string& w) { return readInt(j, s.MaxPerBBS, w); }},
                        {"public_host", str(s.PublicHost)},
                        {"public_port", str(s.PublicPort)},
                        {"new_user_comment", str(s.NewUserComment)},
                        {"status_page", str(s.StatusPage)},
                        {"status_page_players", str(s.StatusPagePlayers)},
                        {"penalty_ipv6_prefix", str(s.PenaltyIPv6Prefix)},
                    });
}

base::Error readBBS(const Json& v, BBS& b, const std::string& where) {
  auto str = [](std::string& field) {
    return [&field](const Json& j, const std::string& w) { return readString(j, field, w); };
  };
  auto time = [](base::Time& field) {
    return [&field](const Json& j, const std::string& w) { return readTime(j, field, w); };
  };
  return readRecord(v, where,
                    {
                        {"tag", str(b.Tag)},
                        {"name", str(b.Name)},
                        {"ssh_user", str(b.SSHUser)},
                        {"password_hash", str(b.PasswordHash)},
                        {"enabled", [&b](const Json& j, const std::string& w) { return readBool(j, b.Enabled, w); }},
                        {"contact", str(b.Contact)},
                        {"notes", str(b.Notes)},
                        {"added", time(b.Added)},
                        {"last_seen", time(b.LastSeen)},
                    });
}

base::Error readDoor(const Json& v, Door& d, const std::string& where) {
  auto str = [](std::string& field) {
    return [&field](const Json& j, const std::string& w) { return readString(j, field, w); };
  };
  return readRecord(v, where,
                    {
                        {"code", str(d.Code)},
                        {"name", str(d.Name)},
                        {"xtrn", str(d.Xtrn)},
                        {"enabled", [&d](const Json& j, const std::string& w) { return readBool(j, d.Enabled, w); }},
                        {"section", str(d.Section)},
                    });
}

base::Error readPlays(const Json& v, std::map<std::string, int64_t>& plays, const std::string& where) {
  if (v.is_null()) {
    plays.clear();
    return {};
  }
  if (!v.is_object()) return wrongType(where, "an object", v);
  for (const auto& [code, count] : v.items()) {
    int64_t& n = plays[code];
    n = 0;
    base::Error err = readInt(count, n, child(where, code));
    if (err) return err;
  }
  return {};
}

base::Error readPlayer(const Json& v, Player& p, const std::string& where) {
  auto str = [](std::string& field) {
    return [&field](const Json& j, const std::string& w) { return readString(j, field, w); };
  };
  auto time = [](base::Time& field) {
    return [&field](const Json& j, const std::string& w) { return readTime(j, field, w); };
  };
  return readRecord(v, where,
                    {
                        {"id", str(p.ID)},
                        {"tag", str(p.Tag)},
                        {"name", str(p.Name)},
                        {"alias", str(p.Alias)},
                        {"backend_pass", str(p.BackendPass)},
                        {"remote_pw_hash", str(p.RemotePWHash)},
                        {"first_seen", time(p.FirstSeen)},
                        {"last_seen", time(p.LastSeen)},
                        {"plays", [&p](const Json& j, const std::string& w) { return readPlays(j, p.Plays, w); }},
                    });
}


// Parses text, turning the library's exception into an error without its "[json.exception...]" tag.
base::Error parse(std::string_view text, Json& out) {
  if (base::Error err = jsonscan::checkDepth(text)) return err;
  try {
    out = Json::parse(text.begin(), text.end());
    return {};
  } catch (const std::exception& e) {
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
      size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return base::Error(std::string(what));
  }
}

}  // namespace

base::Error referenceDecodeHub(std::string_view text, Hub& hub) {
  Json doc;
  if (base::Error err = parse(text, doc)) return err;
  try {
    return readRecord(doc, "",
                      {
                          {"settings", [&](const Json& j, const std::string& w) { return readSettings(j, hub.Settings, w); }},
                          {"bbses", [&](const Json& j, const std::string& w) { return readList(j, hub.BBSes, w, readBBS); }},
                          {"doors", [&](const Json& j, const std::string& w) { return readList(j, hub.Doors, w, readDoor); }},
                      });
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

base::Error referenceDecodePlayers(std::string_view text, Players& players) {
  Json doc;
  if (base::Error err = parse(text, doc)) return err;
  try {
    if (doc.is_null()) return {};
    if (!doc.is_object()) return wrongType("", "an object", doc);
    for (const auto& [key, value] : doc.items()) {
      // Each entry is read afresh: a player is never merged with an earlier entry of its key.
      Player& p = players[key];
      p = Player{};
      if (base::Error err = readPlayer(value, p, key)) return err;
    }
    return {};
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

}  // namespace hub::store
