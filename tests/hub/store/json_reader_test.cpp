// The store's reader against the first, document-based one: on each awkward input both give the
// same records or the same error text. The cases are the ones where a reader that goes through the
// text once could part from one that reads a finished document: keys given twice, in two letter
// cases, errors after errors, errors before malformed text.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/hub/store/json_format.h"
#include "src/hub/store/reference/json_reader_reference.h"

namespace hub::store {
namespace {

// The text is a std::string rather than a literal because several cases are built at run time. The
// name reaches the failure output through SCOPED_TRACE.
struct Case {
  const char* name;
  std::string text;
};

// Both hubs start from defaultHub(), so a setting the text leaves out has the same value on either
// side and only what the readers did can differ. There is no expected value written down: the
// reference reader's answer is the expectation, for the error text as well as for the records.
void expectSameHub(const Case& c) {
  SCOPED_TRACE(c.name);
  Hub h = defaultHub(), ref = defaultHub();
  base::Error err = decodeHub(c.text, h);
  base::Error refErr = referenceDecodeHub(c.text, ref);
  EXPECT_EQ(err.message(), refErr.message());
  // After an error the records are not compared, so the readers may leave different half-filled
  // hubs behind. The comparison goes through encodeHub, so it sees just what that function writes.
  if (!err && !refErr) {
    EXPECT_EQ(encodeHub(h), encodeHub(ref));
  }
}

// Works as expectSameHub does, but the maps start empty, since players have no defaults to begin
// from.
void expectSamePlayers(const Case& c) {
  SCOPED_TRACE(c.name);
  Players ps, ref;
  base::Error err = decodePlayers(c.text, ps);
  base::Error refErr = referenceDecodePlayers(c.text, ref);
  EXPECT_EQ(err.message(), refErr.message());
  if (!err && !refErr) {
    EXPECT_EQ(encodePlayers(ps), encodePlayers(ref));
  }
}

TEST(JsonReader, HubAsTheFirstReaderReadsIt) {
  // The depth cases count the outer object as a level: 999 arrays inside it make 1000, which is
  // still allowed, and 1000 arrays make 1001. The number beyond 64 bits is 2^64, one more than an
  // unsigned 64-bit integer holds.
  const Case cases[] = {
      {"a key twice keeps its first place and its last value",
       R"({"settings":{"listen":":1","LISTEN":":2","listen":":3"}})"},
      {"a key twice, the last null", R"({"settings":{"listen":":1","listen":null}})"},
      {"a wrong type then a right one under the same key", R"({"settings":{"listen":1,"listen":"x"}})"},
      {"a right type then a wrong one", R"({"settings":{"listen":"x","listen":1}})"},
      {"a record given twice", R"({"bbses":[{"tag":"A"}],"settings":{"hub_name":"n"},"bbses":[{"tag":"B"},{}]})"},
      {"two errors: the first in the file's order counts", R"({"doors":[{"enabled":1}],"bbses":[{"added":1}]})"},
      {"a type error before malformed text", R"({"settings":[],"x":)"},
      {"many keys in one object",
       [] {
         // Gives k0 to k99, each with its own number and a trailing comma. The comma after k99 is
         // needed, as the text goes on with more keys.
         std::string t = "{\"settings\":{";
         for (int i = 0; i < 100; ++i) t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
         // k7 and k50 come again with another type, far from their first places, and a known key
         // stands between them, so the reader has to find repeats among more than a hundred keys.
         return t + "\"k7\":\"x\",\"hub_name\":\"h\",\"k50\":[1]}}";
       }()},
      {"fractional and huge numbers", R"({"settings":{"max_sessions_per_bbs":1e400}})"},
      {"a fraction in the error text", R"({"settings":{"max_sessions_per_bbs":-0.0}})"},
      {"an integer written with an exponent", R"({"settings":{"max_sessions_per_bbs":1E2}})"},
      {"the largest integer", R"({"settings":{"max_sessions_per_bbs":9223372036854775807}})"},
      {"the smallest integer", R"({"settings":{"max_sessions_per_bbs":-9223372036854775808}})"},
      {"beyond 64 bits", R"({"settings":{"max_sessions_per_bbs":18446744073709551616}})"},
      {"a list shorter than the records there", R"({"bbses":[{"tag":"A"}]})"},
      {"a string document", R"("x")"},
      {"a number document", "12"},
      {"an empty key", R"({"":{"tag":1},"settings":{"":2}})"},
      {"nested unknown values", R"({"x":{"a":[{"b":{"c":[]}}],"a":1},"doors":[[],{}]})"},
      {"a comment", "{/* no */}"},
      {"nested as deep as allowed", "{\"x\":" + std::string(999, '[') + std::string(999, ']') + "}"},
      {"one level deeper", "{\"x\":" + std::string(1000, '[') + std::string(1000, ']') + "}"},
      {"too deep, and malformed before", "{\"x\":tru," + std::string(1000, '[') + "}"},
      {"an empty text", ""},
      {"space only", " \n"},
  };
  for (const Case& c : cases) expectSameHub(c);
}

TEST(JsonReader, PlayersAsTheFirstReaderReadsThem) {
  // In the case of two bad entries, [a]z comes first with a bad id and last with a bad name,
  // around [a]b's bad tag. If the last value takes the first place, the error is about [a]z's
  // name, not its id or [a]b's tag.
  const Case cases[] = {
      {"a player given twice keeps its last entry", R"({"[a]b":{"id":"1"},"[a]c":{},"[a]b":{"name":"n"}})"},
      {"a bad entry replaced by a good one", R"({"[a]b":{"id":1},"[a]b":{"id":"x"}})"},
      {"a good entry replaced by a bad one", R"({"[a]b":{"id":"x"},"[a]c":{},"[a]b":{"id":1}})"},
      {"two bad entries: the first key's place counts", R"({"[a]z":{"id":1},"[a]b":{"tag":2},"[a]z":{"name":3}})"},
      {"keys out of byte order", R"({"[b]b":{"id":"1"},"[a]a":{"id":"2"},"[b]b":{"id":"3"},"[a]a":null})"},
      {"keys differing in case are two players", R"({"[A]b":{"id":"1"},"[a]b":{"id":"2"}})"},
      {"plays given twice", R"({"[a]b":{"plays":{"lord":1,"LORD":2,"lord":3},"PLAYS":{"x":1},"plays":null}})"},
      {"a play count given twice, first bad", R"({"[a]b":{"plays":{"lord":"1","lord":2}}})"},
      {"a field in two cases and twice", R"({"[a]b":{"name":"1","NAME":"2","name":"3"}})"},
      {"a null player", R"({"[a]b":null})"},
      {"an empty player key with a bad value", R"({"":[]})"},
      {"a bad time, then malformed text", R"({"[a]b":{"first_seen":"x"},)"},
      {"a wrong type document with malformed text", R"([{"a":1},)"},
      {"an array document", R"([{"a":1}])"},
      {"a boolean document", "true"},
      {"a null document", "null"},
      {"a huge play count", R"({"[a]b":{"plays":{"x":9223372036854775808}}})"},
      {"a fractional play count", R"({"[a]b":{"plays":{"x":2.50}}})"},
      {"trailing text", R"({"[a]b":{}} {})"},
  };
  for (const Case& c : cases) expectSamePlayers(c);
}

// Texts that the quick scanner takes and texts that it leaves to the library: both roads must give
// what the first reader gives.
TEST(JsonReader, QuickScannerAndLibraryAgree) {
  // The literal goes in raw, with its own quotes, so a case can hold malformed JSON that an
  // encoder would never produce.
  auto name = [](const std::string& literal) { return R"({"[a]b":{"name":)" + literal + "}}"; };
  // Puts the literal where a play count belongs, so number forms and bad literals meet a field
  // that expects an integer.
  auto count = [](const std::string& literal) { return R"({"[a]b":{"plays":{"x":)" + literal + "}}}"; };
  // The byte cases sit on the borders of UTF-8: f4 8f bf bf is U+10FFFF, the last code point, and
  // f4 90 80 80 would be the next one. The number cases do the same at 2^64 - 1 and -2^63.
  const Case cases[] = {
      {"escapes", name(R"("a\"b\\c\/d\b\f\n\r\t")")},
      {"escaped letters and a surrogate pair", name(R"("\u00e9\u003C\ud83d\ude00\u0000")")},
      {"a low surrogate alone", name(R"("\udc00")")},
      {"a high surrogate alone", name(R"("\ud800x")")},
      {"a high surrogate before a letter", name(R"("\ud800\u0041")")},
      {"short hex", name(R"("\u12")")},
      {"an unknown escape", name(R"("\x")")},
      {"two- to four-byte letters", name("\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"")},
      {"an encoded surrogate", name("\"\xed\xa0\x80\"")},
      {"beyond U+10FFFF", name("\"\xf4\x90\x80\x80\"")},
      {"an overlong slash", name("\"\xc0\xaf\"")},
      {"an overlong three-byte form", name("\"\xe0\x80\x80\"")},
      {"a cut sequence", name("\"\xe2\x82\"")},
      {"a control character", name("\"a\x01\"")},
      {"a string left open", R"({"[a]b":{"name":"ab)"},
      {"minus zero", count("-0")},
      {"a leading zero", count("01")},
      {"a minus alone", count("-")},
      {"a point without digits", count("1.")},
      {"a fraction", count("1.0")},
      {"an exponent", count("1e3")},
      {"the largest unsigned", count("18446744073709551615")},
      {"one more", count("18446744073709551616")},
      {"the smallest integer", count("-9223372036854775808")},
      {"one less", count("-9223372036854775809")},
      {"a bad literal", count("tru")},
      {"a literal in capitals", count("True")},
      {"a trailing comma in an array", R"({"[a]b":{"x":[1,]}})"},
      {"a trailing comma in an object", R"({"[a]b":{"name":"n",}})"},
      {"a lone comma", R"({,})"},
      {"a missing colon", R"({"[a]b" {}})"},
      {"all the spaces", " \t\r\n{ \"[a]b\" : { \"name\" : \"n\" , \"plays\" : { } } , \"[a]c\":[ ] } \n"},
      {"a form feed is no space", "{\f}"},
      {"empty containers", R"({"[a]b":{"x":{},"y":[],"z":[[],{}]}})"},
  };
  for (const Case& c : cases) {
    expectSamePlayers(c);
    // A copy, because the same text is now turned into a hub file: the player becomes the settings
    // record and its name the hub_name, so string cases land in a known string field there too.
    std::string hubText = c.text;
    // Only the first occurrence is replaced, and a text without the key, such as {,}, goes on as
    // it is. The check for npos is needed because replace throws when its position is past the
    // end.
    size_t at = hubText.find("\"[a]b\"");
    // The 6 is the length of the key with both quotes; the same holds for "name" below.
    if (at != std::string::npos) hubText.replace(at, 6, "\"settings\"");
    at = hubText.find("\"name\"");
    if (at != std::string::npos) hubText.replace(at, 6, "\"hub_name\"");
    expectSameHub({c.name, hubText});
  }
}

TEST(JsonReader, ManyPlayersOutOfOrderAndRepeated) {
  // More players than the small-object path handles, in no order, some given twice.
  std::string text = "{";
  for (int i = 0; i < 300; ++i) {
    // 7919 and 200 have no common factor, so the first 200 rounds hit each number from 0 to 199
    // once, in mixed order (0, 119, 38, 157), and the last 100 repeat the first 100.
    int n = (i * 7919) % 200;
    // Doubled braces are fmt's way to write one. Round 1 gives
    // "[t]p119":{"id":"1","plays":{"d1":1}} and a comma, which the entry after the loop relies on.
    text += fmt::format("\"[t]p{}\":{{\"id\":\"{}\",\"plays\":{{\"d{}\":{}}}}},", n, i, i % 5, i);
  }
  // Player 3 already came in rounds 37 and 237, both with an id and plays. This third entry has a
  // tag alone, which lets the checks below tell replacing from merging.
  text += "\"[t]p3\":{\"tag\":\"last\"}}";
  expectSamePlayers({"many", text});
  Players ps;
  ASSERT_FALSE(decodePlayers(text, ps));
  // Checked before the lookups below, since operator[] would add a player that is missing and
  // change the size.
  EXPECT_EQ(ps.size(), 200u);
  EXPECT_EQ(ps["[t]p3"].Tag, "last");
  // The id "237" from the earlier entry must be gone: a later entry replaces the whole player, and
  // fields it leaves out fall back to empty.
  EXPECT_EQ(ps["[t]p3"].ID, "");
}

}  // namespace
}  // namespace hub::store
