/*
 * Tests the rlogin start-up exchange from both sides: Read parses a client's message, Bytes builds
 * one, and ReadAck takes the server's one-byte answer. The message is a zero byte followed by
 * three zero-terminated fields, the last of which holds terminal and speed split at a slash.
 * In-memory streams feed the bytes in chosen chunk sizes, so a result may not depend on how they
 * arrive. The tests also pin down how many bytes are taken, since what follows belongs to the
 * session.
 */
#include "src/rlogin/handshake.h"  // first: the header must stand on its own

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/streams.h"

namespace {

using namespace std::string_literals;
using test_support::BytesStream;

std::string repeat(char c, size_t n) { return std::string(n, c); }

struct ReadCase {
  const char* name;
  std::string input;
  bool ok;
  rlogin::Handshake want;  // when ok
  std::string error;       // when not ok
  std::string rest;        // bytes left readable after a good Read
};

// The s suffix keeps the zero bytes inside the literals; a plain literal would end at its first
// zero. The limit of 256 bytes covers the whole terminal field before it is split: 250 + 1 + 5 =
// 256 passes, 200 + 1 + 56 = 257 fails. The bytes before the first zero are read as a field too,
// so 300 of them give "field too long", and "hello" without a zero gives EOF, not "bad start
// byte". A field of exactly 256 bytes that is cut off is still EOF, as only the 257th byte breaks
// the limit.
std::vector<ReadCase> readCases() {
  return {
      {"four fields", "\0a\0b\0vt100/9600\0"s, true, {"a", "b", "vt100", "9600"}, "", ""},
      {"all empty", "\0\0\0\0"s, true, {"", "", "", ""}, "", ""},
      {"terminal without slash", "\0p\0u\0ansi\0"s, true, {"p", "u", "ansi", ""}, "", ""},
      {"slashes after the first stay in speed", "\0p\0u\0xtrn=DOOR7/38400/x\0"s, true,
       {"p", "u", "xtrn=DOOR7", "38400/x"}, "", ""},
      {"slash first gives empty terminal", "\0p\0u\0/9600\0"s, true, {"p", "u", "", "9600"}, "", ""},
      {"trailing slash gives empty speed", "\0p\0u\0ansi/\0"s, true, {"p", "u", "ansi", ""}, "", ""},
      {"bytes kept as they are", "\0 P\xff\r\0[ABC]J\xc3\xa9 \0Lord\0"s, true, {" P\xff\r", "[ABC]J\xc3\xa9 ", "Lord", ""}, "",
       ""},
      {"bytes behind the message stay", "\0a\0b\0t/1\0hello\r\n\0x"s, true, {"a", "b", "t", "1"}, "", "hello\r\n\0x"s},
      {"256-byte fields accepted", "\0"s + repeat('c', 256) + "\0"s + repeat('s', 256) + "\0"s + repeat('t', 250) + "/12345" + "\0"s,
       true, {repeat('c', 256), repeat('s', 256), repeat('t', 250), "12345"}, "", ""},
      {"257-byte client user", "\0"s + repeat('c', 257) + "\0b\0t\0"s, false, {}, "rlogin: field too long", ""},
      {"257-byte server user", "\0a\0"s + repeat('s', 257) + "\0t\0"s, false, {}, "rlogin: field too long", ""},
      {"257-byte terminal field with its slash", "\0a\0b\0"s + repeat('t', 200) + "/" + repeat('9', 56) + "\0"s, false, {},
       "rlogin: field too long", ""},
      {"bad start byte", "A1\0a\0b\0t\0"s, false, {}, "rlogin: bad start byte", ""},
      {"300 non-zero bytes at the start", repeat('A', 300) + "\0"s, false, {}, "rlogin: field too long", ""},
      {"empty stream", "", false, {}, "EOF", ""},
      {"no zero at all, short", "hello", false, {}, "EOF", ""},
      {"ends in client user", "\0ab"s, false, {}, "EOF", ""},
      {"ends after client user", "\0a\0"s, false, {}, "EOF", ""},
      {"ends in terminal field", "\0a\0b\0vt100/96"s, false, {}, "EOF", ""},
      {"ends at 256 bytes of a field", "\0"s + repeat('c', 256), false, {}, "EOF", ""},
  };
}

// The parameter is the most bytes the stream hands out per read; SIZE_MAX gives them all at once.
class ReadTest : public ::testing::TestWithParam<size_t> {};

// Every case, with the bytes arriving all at once and one at a time.
TEST_P(ReadTest, Table) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.name);
    BytesStream stream(c.input, GetParam());
    base::BufReader reader(stream);
    base::Result<rlogin::Handshake> h = rlogin::Read(reader);
    ASSERT_EQ(h.ok(), c.ok) << h.error().message();
    if (!c.ok) {
      EXPECT_EQ(h.error().message(), c.error);
      continue;
    }
    EXPECT_EQ(h->ClientUser, c.want.ClientUser);
    EXPECT_EQ(h->ServerUser, c.want.ServerUser);
    EXPECT_EQ(h->Terminal, c.want.Terminal);
    EXPECT_EQ(h->Speed, c.want.Speed);
    // What the client sent behind the start-up message is still there, in order.
    std::string rest;
    // Reads through the same reader, not the stream, because bytes behind the message may already
    // sit in the reader's buffer.
    for (;;) {
      base::Result<uint8_t> b = reader.readByte();
      if (!b.ok()) {
        EXPECT_TRUE(b.error().isEOF());
        break;
      }
      rest.push_back(static_cast<char>(*b));
    }
    EXPECT_EQ(rest, c.rest);
  }
}

// Chunks of 3 also make reads end at changing places inside fields and across their zeros.
INSTANTIATE_TEST_SUITE_P(Chunks, ReadTest, ::testing::Values(SIZE_MAX, 1, 3));

TEST(Read, StreamErrorPassedUnchanged) {
  // After its bytes this stream gives the stated error instead of EOF, here in the middle of the
  // server user.
  BytesStream stream("\0a\0b"s, SIZE_MAX, base::Error("read tcp 1->2: connection reset by peer"));
  base::BufReader reader(stream);
  base::Result<rlogin::Handshake> h = rlogin::Read(reader);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message(), "read tcp 1->2: connection reset by peer");

  // A timeout must keep its kind, not just its text, so that callers can still tell it with
  // isTimeout.
  BytesStream slow("\0a"s, SIZE_MAX, base::Error::timeout());
  base::BufReader r2(slow);
  h = rlogin::Read(r2);
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().isTimeout());
}

TEST(Read, ConsumesNothingBeyondTheMessageFromAByteAtATimeStream) {
  // A stream that hands out one byte per read: Read must stop right after the last zero.
  std::string msg = "\0a\0b\0c/d\0"s;
  // With larger chunks the reader could buffer part of "more" as well, and consumed() would say
  // nothing about Read. At one byte per read it must be exactly the 9 bytes of msg.
  BytesStream stream(msg + "more", 1);
  base::BufReader reader(stream);
  ASSERT_TRUE(rlogin::Read(reader).ok());
  EXPECT_EQ(stream.consumed(), msg.size());
}

TEST(ReadField, LimitIsInBytes) {
  // 128 two-byte characters are 256 bytes: accepted; one more byte fails.
  std::string e = repeat('\0', 0);
  for (int i = 0; i < 128; i++) e += "\xc3\xa9";
  BytesStream ok(e + "\0"s);
  base::BufReader r1(ok);
  base::Result<std::string> f = rlogin::readField(r1);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, e);

  // 256 + 1 = 257 bytes before the zero, although these are only 129 characters.
  BytesStream bad(e + "x\0"s);
  base::BufReader r2(bad);
  f = rlogin::readField(r2);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "rlogin: field too long");
}

TEST(ReadField, EmptyField) {
  BytesStream s("\0x"s);
  base::BufReader r(s);
  base::Result<std::string> f = rlogin::readField(r);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, "");
  // The closing zero is taken and the 'x' behind it stays in the buffer.
  EXPECT_EQ(r.buffered(), 1u);
}

// The slash is written only when there is a speed: an empty speed gives "\0pw\0Joe\0\0", while an
// empty terminal with a speed keeps it, as in "/38400". Without that slash Read would take the
// speed for the terminal.
TEST(Bytes, Layout) {
  struct Case {
    rlogin::Handshake h;
    std::string want;
  } cases[] = {
      {{"pw", "[ABC]Joe", "LORD", "9600"}, "\0pw\0[ABC]Joe\0LORD/9600\0"s},
      {{"pw", "Joe", "", ""}, "\0pw\0Joe\0\0"s},
      {{"", "", "", ""}, "\0\0\0\0"s},
      {{"p", "u", "xtrn=DOOR7", "38400"}, "\0p\0u\0xtrn=DOOR7/38400\0"s},
      {{"p", "u", "", "38400"}, "\0p\0u\0/38400\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(c.h.Bytes(), c.want);
}

// The longest case fills the terminal field to the limit: 200 + 1 + 55 = 256. No case has a slash
// in Terminal, since Read splits at the first one and would move the rest into Speed; a slash
// within Speed survives.
TEST(Bytes, RoundTrip) {
  const rlogin::Handshake cases[] = {
      {"a", "b", "vt100", "9600"},
      {"", "", "", ""},
      {"p\xff", " spaced ", "xtrn=X", "38400/x"},
      {repeat('c', 256), repeat('s', 256), repeat('t', 200), repeat('9', 55)},
      {"p", "u", "ansi", ""},
  };
  for (const rlogin::Handshake& h : cases) {
    for (size_t chunk : {SIZE_MAX, size_t{1}}) {
      BytesStream stream(h.Bytes(), chunk);
      base::BufReader reader(stream);
      base::Result<rlogin::Handshake> got = rlogin::Read(reader);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, h);
      EXPECT_EQ(reader.buffered(), 0u);
    }
  }
}

// Bytes neither cuts nor refuses a long name: the field goes out with 5 + 256 = 261 bytes, and the
// error appears only when the receiver reads it.
TEST(Bytes, TaggedNameOverTheLimitFailsOnTheNextLeg) {
  // 256 bytes pass the first leg; with "[TAG]" in front the hub's Read refuses the field.
  rlogin::Handshake h{"pw", "[TAG]" + repeat('n', 256), "", ""};
  BytesStream stream(h.Bytes());
  base::BufReader reader(stream);
  base::Result<rlogin::Handshake> got = rlogin::Read(reader);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "rlogin: field too long");
}

// Only a zero byte accepts; another value is reported as two hex digits. ReadAck works on the bare
// stream without a buffer, so a byte read too many would be lost to the session, as with "rest"
// here.
TEST(ReadAck, Table) {
  struct Case {
    std::string input;
    std::string error;  // empty: accepted
  } cases[] = {
      {"\0"s, ""},
      {"\0rest"s, ""},
      {"\x01", "rlogin: server refused (0x01)"},
      {"\xff", "rlogin: server refused (0xff)"},
      {"\x0a", "rlogin: server refused (0x0a)"},
      {"", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    BytesStream stream(c.input, 1);
    base::Error err = rlogin::ReadAck(stream);
    // An Error that holds no failure has an empty message, so the accepted rows go through the
    // same comparison.
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(static_cast<bool>(err), !c.error.empty());
    EXPECT_EQ(stream.consumed(), c.input.empty() ? 0u : 1u);  // exactly one byte read
  }
}

TEST(ReadAck, DeadlinePassedUnchanged) {
  // The other end stays open and silent in p, so neither data nor EOF can end the read before the
  // 30 ms deadline.
  test_support::StreamPair p = test_support::streamPair();
  p.a->setReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  base::Error err = rlogin::ReadAck(*p.a);
  EXPECT_TRUE(err.isTimeout());
  EXPECT_EQ(err.message(), "i/o timeout");
}

}  // namespace
