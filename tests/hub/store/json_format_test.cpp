/*
 * Pins down the JSON text of the hub and player records in both directions. Fixed records are
 * encoded and compared byte for byte with stored files, and those files are decoded back into the
 * same records. Tables of small cases then cover string escaping, time fractions, lenient key
 * matching and the wording of read errors. Decoding writes over a record the caller supplies, so
 * the hub tests start from defaultHub() and can see which values were left alone. The last test
 * builds a new player text from an earlier one plus a layout of entry offsets, and holds it to the
 * text a full encode gives.
 */
#include "src/hub/store/json_format.h"

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace hub::store {
namespace {

// Binary mode keeps line endings as stored, which the byte comparisons need. A file that can't be
// opened gives an empty string rather than an error, so the failure then shows up in the caller's
// comparison or decode.
std::string readTestdata(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_STORE_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fraction is kept apart from the seconds as whole nanoseconds, so half a second is 500000000.
base::Time at(int64_t unixSeconds, int32_t nanos = 0) { return base::Time{unixSeconds, nanos}; }

// The records that testdata/hub.json and testdata/players.json hold.
Hub goldenHub() {
  // Starting from the defaults means that a setting not assigned below, such as KestrineDir, keeps
  // its default in the expected file. A changed default can therefore change the golden text too.
  Hub h = defaultHub();
  h.Settings.JSExec = "C:\\sbbs\\exec\\jsexec.exe";  // a hub.json made on Windows reads as it is
  h.Settings.SBBSCtrl = "C:\\sbbs\\ctrl";
  h.Settings.DoorBBS = "kestrine";
  h.Settings.Kestrine = "/usr/local/bin/kestrine";
  h.Settings.MaxPerBBS = 3;
  h.Settings.NewUserComment = "Quorvel <player> & friends";
  h.Settings.StatusPage = "/var/www/<hub> & co/index.html";
  h.Settings.StatusPagePlayers = "names";
  h.Settings.PenaltyIPv6Prefix = "64";
  BBS alpha;
  alpha.Tag = "ABC";
  alpha.Name = "Alpha BBS";
  alpha.SSHUser = "alpha.bbs";
  alpha.PasswordHash = "$2b$10$abcdefghijklmnopqrstuu0123456789ABCDEFGHIJKLMNOPQRSTU";
  alpha.Enabled = true;
  alpha.Contact = "Sysop \"Al\" <al@alpha.example>";
  // Puts a quick escape, a control byte, a backslash and U+2028 into one value. The space after
  // \x01 ends the hex escape, so the backslash that follows stays a character of its own.
  alpha.Notes = "line one\nline two\ttabbed\u2028sep \x01 \\ end";
  // Trailing zeros of the fraction are trimmed when written, so 123450000 nanoseconds come out as
  // .12345.
  alpha.Added = at(1709654645, 123450000);
  alpha.LastSeen = at(1709683200);
  BBS zeta;  // never connected
  zeta.Tag = "ZX9";
  zeta.Name = "Zeta \u00e9\u263a\U0001F600";
  zeta.SSHUser = "zeta";
  zeta.PasswordHash = "$2a$10$zzzzzzzzzzzzzzzzzzzzzuzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";
  // This is 2023-11-30T23:59:59.5Z, half a second before a new month, so rounding the fraction up
  // would change the date as well.
  zeta.Added = at(1701388799, 500000000);
  h.BBSes = {alpha, zeta};
  // The section is left out of both doors, so it stays empty and no key is written for it.
  h.Doors = {{"lord", "Legend of the Red Dragon", "LORD", true}, {"tw2002", "Trade Wars 2002", "TW2002", false}};
  return h;
}

Players goldenPlayers() {
  Players ps;
  Player bob;
  bob.ID = "[ABC]Bob";
  bob.Tag = "ABC";
  bob.Name = "Bob";
  bob.Alias = "Bob";
  bob.BackendPass = "abcdefghjkmnpqrs";
  bob.RemotePWHash = "$2b$10$0123456789012345678901uABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
  bob.FirstSeen = at(1704164645);
  // Noon on 29 February 2024 plus one nanosecond: a leap day, and a fraction that needs all nine
  // digits because its zeros are leading ones.
  bob.LastSeen = at(1709208000, 1);
  // The map orders its keys by byte value, so "Zed" sorts ahead of "lord" although it is listed
  // last here.
  bob.Plays = {{"lord", 3}, {"tw2002", 1}, {"Zed", 2}};
  // The map key is the ID in lower case, while the record itself keeps the spelling "[ABC]Bob".
  ps["[abc]bob"] = bob;
  Player zoe;
  zoe.ID = "[ZX9]Zo\u00eb";
  zoe.Tag = "ZX9";
  zoe.Name = "Zo\u00eb";
  zoe.Alias = "Zoe";
  zoe.BackendPass = "ZZZZZZZZZZZZZZZZ";
  zoe.FirstSeen = zoe.LastSeen = at(1709208000);
  ps["[zx9]zo\u00eb"] = zoe;
  Player al;  // never seen: zero times
  al.ID = "[ABC]Al";
  al.Tag = "ABC";
  al.Name = "Al";
  al.Alias = "Al2";
  al.BackendPass = "2345678923456789";
  // Inserted last, yet "[abc]al" sorts before "[abc]bob", so the golden text can't depend on
  // insertion order.
  ps["[abc]al"] = al;
  return ps;
}

void expectSameHub(const Hub& a, const Hub& b) {
  // Compared through the writer's exact text and field by field where the text could hide a difference.
  EXPECT_EQ(encodeHub(a), encodeHub(b));
  // The loop indexes both lists by the size of the first, so unequal sizes must stop here. ASSERT
  // leaves this helper and not the test that called it.
  ASSERT_EQ(a.BBSes.size(), b.BBSes.size());
  for (size_t i = 0; i < a.BBSes.size(); ++i) {
    EXPECT_EQ(a.BBSes[i].Added, b.BBSes[i].Added);
    EXPECT_EQ(a.BBSes[i].LastSeen, b.BBSes[i].LastSeen);
    EXPECT_EQ(a.BBSes[i].Notes, b.BBSes[i].Notes);
  }
}

// Key order, indentation, escapes and the final newline all count, so a deliberate change of
// format needs a new hub.json as well.
TEST(JsonFormat, HubMatchesGoldenFileByteForByte) {
  EXPECT_EQ(encodeHub(goldenHub()), readTestdata("hub.json"));
}

TEST(JsonFormat, PlayersMatchGoldenFileByteForByte) {
  EXPECT_EQ(encodePlayers(goldenPlayers()), readTestdata("players.json"));
}

TEST(JsonFormat, GoldenFilesReadBackToTheSameRecords) {
  // Keys missing from the file keep what the record already holds, so the target must start from
  // the same defaults as goldenHub().
  Hub h = defaultHub();
  // An error converts to true, so ASSERT_FALSE means that the read succeeded.
  ASSERT_FALSE(decodeHub(readTestdata("hub.json"), h));
  expectSameHub(h, goldenHub());
  EXPECT_EQ(h.Settings.NewUserComment, "Quorvel <player> & friends");
  EXPECT_EQ(h.Settings.StatusPage, "/var/www/<hub> & co/index.html");
  EXPECT_EQ(h.Settings.StatusPagePlayers, "names");
  EXPECT_EQ(h.Settings.PenaltyIPv6Prefix, "64");
  EXPECT_EQ(h.Settings.KestrineDir, "");
  EXPECT_TRUE(h.BBSes[1].LastSeen.isZero());

  Players ps;
  ASSERT_FALSE(decodePlayers(readTestdata("players.json"), ps));
  Players want = goldenPlayers();
  // Equal sizes, together with finding each wanted key below, prove that the file added no other
  // players.
  ASSERT_EQ(ps.size(), want.size());
  for (const auto& [key, p] : want) {
    // This must come before the lookup with [], which would insert an empty player for a missing
    // key and hide its absence.
    ASSERT_TRUE(ps.count(key)) << key;
    const Player& got = ps[key];
    EXPECT_EQ(got.ID, p.ID);
    EXPECT_EQ(got.Alias, p.Alias);
    EXPECT_EQ(got.BackendPass, p.BackendPass);
    EXPECT_EQ(got.RemotePWHash, p.RemotePWHash);
    EXPECT_EQ(got.FirstSeen, p.FirstSeen);
    EXPECT_EQ(got.LastSeen, p.LastSeen);
    EXPECT_EQ(got.Plays, p.Plays);
  }
}

TEST(JsonFormat, NewHubFile) {
  // Settings that goldenHub() fills but the defaults leave unset, such as StatusPage, get no key
  // here, while empty lists are still written as [].
  EXPECT_EQ(encodeHub(defaultHub()),
            "{\n"
            "  \"settings\": {\n"
            "    \"hub_name\": \"Wendlow Quorvel\",\n"
            "    \"listen\": \":2022\",\n"
            "    \"backend_rlogin\": \"127.0.0.1:513\",\n"
            "    \"jsexec\": \"/sbbs/exec/jsexec\",\n"
            "    \"sbbs_ctrl\": \"/sbbs/ctrl\",\n"
            "    \"max_sessions_per_bbs\": 10,\n"
            "    \"public_host\": \"hub.example.com\",\n"
            "    \"public_port\": \"2022\",\n"
            "    \"new_user_comment\": \"Quorvel player\"\n"
            "  },\n"
            "  \"bbses\": [],\n"
            "  \"doors\": []\n"
            "}\n");
  EXPECT_EQ(encodePlayers({}), "{}\n");
}

TEST(JsonFormat, PlaysKeyOnlyAfterAPlay) {
  Players ps;
  ps["[a]b"].ID = "[A]b";
  EXPECT_EQ(encodePlayers(ps).find("plays"), std::string::npos);
  ps["[a]b"].Plays["lord"] = 1;
  // The newline straight after the closing brace, with no comma, also fixes "plays" as the last
  // key of a player.
  EXPECT_NE(encodePlayers(ps).find("    \"plays\": {\n      \"lord\": 1\n    }\n"), std::string::npos);
}

TEST(JsonFormat, DoorSectionOnlyWhenSetAndReadBack) {
  Hub h = defaultHub();
  h.Doors = {{"lord", "LORD", "LORD", true, ""}, {"bre", "Barren Realms", "BRE", true, "Classic Doors"}};
  std::string text = encodeHub(h);
  // The brace directly after "enabled" shows that nothing follows it in the first door. Its
  // trailing comma tells this door from the last one, which the next check matches.
  EXPECT_NE(text.find("      \"enabled\": true\n    },"), std::string::npos) << text;  // no key for ""
  EXPECT_NE(text.find("      \"enabled\": true,\n      \"section\": \"Classic Doors\"\n    }"), std::string::npos)
      << text;
  Hub back = defaultHub();
  ASSERT_FALSE(decodeHub(text, back));
  ASSERT_EQ(back.Doors.size(), 2u);
  EXPECT_EQ(back.Doors[0].Section, "");
  EXPECT_EQ(back.Doors[1].Section, "Classic Doors");
  EXPECT_EQ(encodeHub(back), text);
}

TEST(JsonFormat, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"<b>&amp;</b>", "\"\\u003cb\\u003e\\u0026amp;\\u003c/b\\u003e\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x00\x01\x08\x0c\x1b\x1f", 6), "\"\\u0000\\u0001\\u0008\\u000c\\u001b\\u001f\""},
      {"\x7f", "\"\x7f\""},  // DEL is not escaped
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"caf\u00e9 \U0001F600 \uFFFD", "\"caf\u00e9 \U0001F600 \uFFFD\""},  // valid UTF-8 kept, a real U+FFFD too
      {"a\xff" "b", "\"a\\ufffdb\""},
      {"\xc3", "\"\\ufffd\""},                              // truncated sequence
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},        // an encoded surrogate
      {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},        // overlong
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(jsonQuote(c.in), c.want) << c.in;
}

TEST(JsonFormat, TimesTrimTheirFraction) {
  BBS b;
  b.Added = at(1709654645, 100000000);
  // The largest fraction must be written in full and not rounded up to 16:04:06.
  b.LastSeen = at(1709654645, 999999999);
  Hub h = defaultHub();
  h.BBSes = {b};
  std::string text = encodeHub(h);
  EXPECT_NE(text.find("\"added\": \"2024-03-05T16:04:05.1Z\""), std::string::npos);
  EXPECT_NE(text.find("\"last_seen\": \"2024-03-05T16:04:05.999999999Z\""), std::string::npos);
}

// Reading: each case is a hub.json text read over the defaults.
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  // Runs only for cases that should succeed, so the failing ones leave it as nullptr.
  std::function<void(const Hub&)> check;
  // A part of the expected message, mostly the path of the offending value, such as
  // doors[1].enabled. Successful cases leave it empty.
  std::string errorHas;
};

TEST(JsonFormat, ReadingHub) {
  // Zero and negative limits are accepted as given and not replaced by the default of 10. The huge
  // limit, 9223372036854775808, is one more than a signed 64-bit integer can hold, so it must be
  // an error and not wrap round.
  const ReadCase cases[] = {
      {"missing keys keep defaults", R"({"settings":{"hub_name":"X"}})", true,
       [](const Hub& h) {
         EXPECT_EQ(h.Settings.HubName, "X");
         EXPECT_EQ(h.Settings.Listen, ":2022");
         EXPECT_EQ(h.Settings.MaxPerBBS, 10);
         EXPECT_TRUE(h.BBSes.empty());
       },
       ""},
      {"zero limit is kept", R"({"settings":{"max_sessions_per_bbs":0}})", true,
       [](const Hub& h) { EXPECT_EQ(h.Settings.MaxPerBBS, 0); }, ""},
      {"negative limit", R"({"settings":{"max_sessions_per_bbs":-1}})", true,
       [](const Hub& h) { EXPECT_EQ(h.Settings.MaxPerBBS, -1); }, ""},
      {"keys in any case", R"({"Settings":{"LISTEN":":1","Hub_Name":"N"},"BBSES":[{"TAG":"AB","Enabled":true}]})", true,
       [](const Hub& h) {
         EXPECT_EQ(h.Settings.Listen, ":1");
         EXPECT_EQ(h.Settings.HubName, "N");
         ASSERT_EQ(h.BBSes.size(), 1u);
         EXPECT_EQ(h.BBSes[0].Tag, "AB");
         EXPECT_TRUE(h.BBSes[0].Enabled);
       },
       ""},
      {"folded non-ASCII letters match", "{\"settings\":{\"\xc5\xbf" "bbs_ctrl\":\"x\",\"pUBL\xc4\xb1" "c_host\":\"h\"}}", true,
       [](const Hub& h) {
         // The bytes C5 BF are the long s (U+017F) and C4 B1 the dotless i (U+0131). They match
         // plain s and i, so these keys reach sbbs_ctrl and public_host.
         EXPECT_EQ(h.Settings.SBBSCtrl, "x");
         EXPECT_EQ(h.Settings.PublicHost, "h");
       },
       ""},
      {"last of two spellings wins", R"({"settings":{"listen":":1","LISTEN":":2"}})", true,
       [](const Hub& h) { EXPECT_EQ(h.Settings.Listen, ":2"); }, ""},
      {"unknown keys are ignored", R"({"extra":[1,{"a":null}],"settings":{"colour":"red","listen":":3"}})", true,
       [](const Hub& h) { EXPECT_EQ(h.Settings.Listen, ":3"); }, ""},
      {"null keeps the value", R"({"settings":{"listen":null,"max_sessions_per_bbs":null},"bbses":null})", true,
       [](const Hub& h) {
         // A null counts as absent for text, numbers and lists alike, so it can't be used to clear
         // a value.
         EXPECT_EQ(h.Settings.Listen, ":2022");
         EXPECT_EQ(h.Settings.MaxPerBBS, 10);
       },
       ""},
      {"null document", "null", true, [](const Hub& h) { EXPECT_EQ(h.Settings.HubName, "Wendlow Quorvel"); }, ""},
      {"times with offsets and fractions",
       R"({"bbses":[{"added":"2024-03-05T18:04:05.1234567891+02:00","last_seen":"2024-03-05T16:04:05.5z"}]})", true,
       [](const Hub& h) {
         // 18:04:05 at +02:00 is 16:04:05 UTC, which is 1709654645. The tenth fraction digit is
         // cut off, leaving 123456789 nanoseconds, and the lower-case z of the second time is
         // accepted.
         EXPECT_EQ(h.BBSes[0].Added, at(1709654645, 123456789));
         EXPECT_EQ(h.BBSes[0].LastSeen, at(1709654645, 500000000));
       },
       ""},
      {"escaped text", R"({"settings":{"new_user_comment":"a\u0026b \u003c \ud83d\ude00"}})", true,
       [](const Hub& h) { EXPECT_EQ(h.Settings.NewUserComment, "a&b < \U0001F600"); }, ""},
      {"string limit", R"({"settings":{"max_sessions_per_bbs":"10"}})", false, nullptr,
       "\"settings.max_sessions_per_bbs\" must be an integer, not a string"},
      {"fractional limit", R"({"settings":{"max_sessions_per_bbs":1.5}})", false, nullptr, "max_sessions_per_bbs"},
      {"huge limit", R"({"settings":{"max_sessions_per_bbs":9223372036854775808}})", false, nullptr,
       "max_sessions_per_bbs"},
      {"number as text", R"({"settings":{"public_port":2022}})", false, nullptr,
       "\"settings.public_port\" must be a string, not a number"},
      {"string flag", R"({"doors":[{"code":"x"},{"enabled":"true"}]})", false, nullptr, "\"doors[1].enabled\""},
      {"object for a list", R"({"bbses":{}})", false, nullptr, "\"bbses\" must be an array"},
      {"list for a record", R"({"settings":[]})", false, nullptr, "\"settings\" must be an object"},
      {"number for a time", R"({"bbses":[{"added":1}]})", false, nullptr, "\"bbses[0].added\""},
      {"bad time", R"({"bbses":[{"added":"2024-02-30T00:00:00Z"}]})", false, nullptr, "bbses[0].added"},
      {"array document", "[]", false, nullptr, "must be an object"},
      {"empty file", "", false, nullptr, "parse error"},
      {"truncated", R"({"settings":{"hub_name":"X")", false, nullptr, "parse error"},
      {"trailing garbage", "{} x", false, nullptr, "parse error"},
      {"invalid UTF-8 in a string", "{\"settings\":{\"hub_name\":\"\xff\"}}", false, nullptr, "parse error"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh defaults for each case, since a read leaves earlier values wherever its text has no
    // key.
    Hub h = defaultHub();
    base::Error err = decodeHub(c.text, h);
    if (c.ok) {
      // Stops before check(), which may index a list that a failed read never filled.
      ASSERT_FALSE(err) << err.message();
      c.check(h);
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.message().find(c.errorHas), std::string::npos) << err.message();
      // The JSON library starts its exception texts with this tag. Messages must be reworded
      // before they reach the caller.
      EXPECT_EQ(err.message().find("[json.exception"), std::string::npos) << err.message();
    }
  }
}

TEST(JsonFormat, ReadingPlayers) {
  Players ps;
  // Field names match in any case, so "ID" and "Plays" are found, and the unknown "extra" is
  // skipped. A null player still makes an entry, with its fields left empty.
  ASSERT_FALSE(decodePlayers(R"({"[a]b":{"ID":"[A]b","Plays":{"lord":2,"LORD":1},"extra":1},"[a]c":null})", ps));
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps["[a]b"].ID, "[A]b");
  // Map keys are data, not field names: they are kept exactly.
  EXPECT_EQ(ps["[a]b"].Plays, (std::map<std::string, int64_t>{{"LORD", 1}, {"lord", 2}}));
  EXPECT_EQ(ps["[a]c"].ID, "");

  Players bad;
  base::Error err = decodePlayers(R"({"[a]b":{"plays":{"lord":"2"}}})", bad);
  ASSERT_TRUE(err);
  // The path in the message includes the map keys, so it names both the player and the door.
  EXPECT_NE(err.message().find("\"[a]b.plays.lord\" must be an integer"), std::string::npos) << err.message();
  EXPECT_TRUE(decodePlayers(R"({"[a]b":[]})", bad));
  EXPECT_TRUE(decodePlayers(R"({"[a]b":{"first_seen":"yesterday"}})", bad));
  EXPECT_TRUE(decodePlayers("{", bad));
}

TEST(JsonFormat, DeepNesting) {
  auto nested = [](int depth) {
    // The outer object adds one level, so depth 998 reaches 999 open levels, inside the limit of
    // 1000. The text value holds an escaped quote, which a bracket counter must not take for the
    // end of the string. "settings" comes last, so reading it shows that the parser got past the
    // nesting.
    return "{\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"x\":\"[[[[\\\"[[\",\"settings\":{\"listen\":\":9\"}}";
  };
  Hub h = defaultHub();
  ASSERT_FALSE(decodeHub(nested(998), h));  // brackets inside texts do not count
  EXPECT_EQ(h.Settings.Listen, ":9");
  // A file nested a hundred thousand deep is refused with an error, not a crash.
  base::Error err = decodeHub(nested(100000), h);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "parse error: nested deeper than 1000 levels");
  Players ps;
  EXPECT_TRUE(decodePlayers(std::string(100000, '{'), ps));
}

TEST(JsonFormat, RoundTripOfAwkwardTexts) {
  Hub h = defaultHub();
  h.Settings.NewUserComment = "a&b<c>d \"e\" \\ \x01\x1f \u2028 \U0001F600";
  Hub back = defaultHub();
  ASSERT_FALSE(decodeHub(encodeHub(h), back));
  EXPECT_EQ(back.Settings.NewUserComment, h.Settings.NewUserComment);
  // Invalid UTF-8 comes back as U+FFFD.
  h.Settings.NewUserComment = "x\xffy";
  ASSERT_FALSE(decodeHub(encodeHub(h), back));
  EXPECT_EQ(back.Settings.NewUserComment, "x\uFFFDy");
}

}  // namespace
}  // namespace hub::store

namespace hub::store {
namespace {

// The text made from an earlier text and the changed players equals the text of the whole map,
// and so does the layout it leaves, also when it is used again for the next text.
TEST(JsonFormat, PlayersWrittenOverAnEarlierText) {
  Players before;
  // The four keys include one that is escaped when written and one beyond ASCII, so offsets into
  // the text differ from plain key lengths.
  for (const char* key : {"[a]b", "[a]<", "[a]\xc3\xa9", "[a]m"}) before[key].Name = key;
  PlayersLayout layout;
  std::string old = "what the buffer held before is dropped";
  encodePlayers(before, old, &layout);
  EXPECT_EQ(old, encodePlayers(before));
  ASSERT_EQ(layout.entries.size(), before.size());
  // Keys are kept unescaped and in byte order: '<' is 3C, 'b' 62, 'm' 6D, and the accented letter
  // starts with C3.
  EXPECT_EQ(layout.keys, (std::vector<std::string>{"[a]<", "[a]b", "[a]m", "[a]\xc3\xa9"}));
  EXPECT_EQ(old.substr(layout.entries[0].first, 13), "\"[a]\\u003c\": ");  // entries begin at their key's quote
  // The second offset is one past the entry's closing brace, so a separating comma lies outside
  // the entry.
  EXPECT_EQ(old[layout.entries.back().second - 1], '}');

  struct Case {
    const char* name;
    std::function<void(Players&)> change;
    // Names each player that differs from the earlier text. True means the key was in that text,
    // false that it was not. A removed player is named with true and is simply missing from the
    // new map.
    std::map<std::string, bool> changed;
    bool lines;  // whether the old text lines up
  } cases[] = {
      {"nothing", [](Players&) {}, {}, true},
      {"one changed", [](Players& p) { p["[a]m"].Plays["x"] = 2; }, {{"[a]m", true}}, true},
      {"first and last changed, longer", [](Players& p) { p["[a]<"].Alias = "longer"; p["[a]\xc3\xa9"].ID = "x"; },
       {{"[a]<", true}, {"[a]\xc3\xa9", true}}, true},
      {"added first and last", [](Players& p) { p["[0]"].Alias = "z"; p["[z]"].Alias = "<&>"; },
       {{"[0]", false}, {"[z]", false}}, true},
      {"added between and changed", [](Players& p) { p["[a]c"].ID = "c"; p["[a]b"].ID = "b"; },
       {{"[a]c", false}, {"[a]b", true}}, true},
      {"one removed", [](Players& p) { p.erase("[a]b"); }, {{"[a]b", true}}, true},
      {"all removed", [](Players& p) { p.clear(); },
       {{"[a]b", true}, {"[a]<", true}, {"[a]\xc3\xa9", true}, {"[a]m", true}}, true},
      {"named, neither there before nor now", [](Players&) {}, {{"[a]c", false}}, true},
      {"one changed but not named", [](Players& p) { p.erase("[a]b"); p["[a]d"]; }, {{"[a]d", false}}, false},
      {"named as new but there before", [](Players& p) { p["[a]b"].ID = "b"; }, {{"[a]b", false}}, false},
  };
  // In the unnamed case one player goes and another comes, so the map still holds four. Comparing
  // sizes alone would not reveal that the old text no longer fits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Players after = before;
    c.change(after);
    // The call updates the layout in place, so each case works on a copy and the original goes on
    // describing the old text.
    PlayersLayout now = layout;
    std::string text = "an earlier text, longer than the new one: " + std::string(1000, 'x');
    ASSERT_EQ(encodePlayersOver(after, old, now, c.changed, text), c.lines);
    if (!c.lines) {
      // A refusal empties the layout, so stale offsets can't be used with a later text. The caller
      // then has to encode the whole map.
      EXPECT_TRUE(now.keys.empty() && now.entries.empty());
      continue;
    }
    std::string whole;
    PlayersLayout wholeLayout;
    encodePlayers(after, whole, &wholeLayout);
    EXPECT_EQ(text, whole);
    EXPECT_EQ(now.keys, wholeLayout.keys);
    EXPECT_EQ(now.entries, wholeLayout.entries);

    // The next text made over this one, with the layout it left.
    Players next = after;
    next["[a]n"].Name = "next";
    std::string again;
    ASSERT_TRUE(encodePlayersOver(next, text, now, {{"[a]n", false}}, again));
    EXPECT_EQ(again, encodePlayers(next));
  }
  PlayersLayout none;
  std::string text;
  // A layout with no entries is the right match for the text of an empty map, so this counts as
  // lining up and not as a refusal.
  ASSERT_TRUE(encodePlayersOver(Players{}, encodePlayers(Players{}), none, {}, text));
  EXPECT_EQ(text, "{}\n");
}

}  // namespace
}  // namespace hub::store
