/*
 * Tests the door double from the client's side: each test sets what the door does, dials it over
 * loopback, sends a start-up message and compares what comes back with what the double recorded.
 * Most behaviour is set before login. The records are filled while the client runs, so the tests
 * wait for a login or a closed connection before they look at them.
 */
#include "tests/support/door_bbs.h"  // first: the header must stand on its own

#include <gtest/gtest.h>

#include "tests/support/streams.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::DoorBBS;
using test_support::DoorStep;

/// Dials the double and sends a start-up message.
std::unique_ptr<net::TcpConn> login(const DoorBBS& door, const rlogin::Handshake& h, const std::string& extra = "") {
  // A failed dial is reported here and gives null, so callers assert on the pointer before they
  // use it. The extra bytes go out in the same write as the start-up message, which lets a test
  // check where the login ends.
  auto c = net::dial(door.address(), 2s);
  EXPECT_TRUE(c.ok()) << c.error().message();
  if (!c.ok()) return nullptr;
  EXPECT_FALSE((*c)->write(h.Bytes() + extra));
  return std::move(*c);
}

// With nothing set, the double accepts the login and sends back what it receives.
TEST(DoorBBS, RecordsLoginAndEchoes) {
  DoorBBS door;
  auto c = login(door, {"secret", "alias01", "xtrn=LORD", "38400"}, "early");
  ASSERT_TRUE(c);
  ASSERT_FALSE(rlogin::ReadAck(*c));
  // Bytes sent right behind the start-up message belong to the door, not to the login.
  auto got = test_support::readExactly(*c, 5);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "early");
  // An escape sequence and a bare carriage return must come back unchanged, 4 bytes for 4.
  ASSERT_FALSE(c->write("\x1b[A\r"));
  got = test_support::readExactly(*c, 4);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "\x1b[A\r");

  ASSERT_TRUE(door.waitForLogins(1));
  auto logins = door.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0], (rlogin::Handshake{"secret", "alias01", "xtrn=LORD", "38400"}));
  EXPECT_EQ(door.openConnections(), 1u);

  // Ending only the writing side tells the door that the client is done, while the client can
  // still read the end of the stream below.
  ASSERT_FALSE(c->closeWrite());
  ASSERT_TRUE(door.waitForClosed(1));
  auto conns = door.connections();
  EXPECT_EQ(conns[0].received, "early\x1b[A\r");
  EXPECT_TRUE(conns[0].clientEnded);
  base::Error end;
  test_support::readAll(*c, 2s, &end);
  EXPECT_TRUE(end.isEOF());
}

// The text must arrive whole before the end of the stream: closing may not cut off what was sent.
TEST(DoorBBS, BannerThenClose) {
  DoorBBS door;
  door.setBannerDoor("Welcome to the door\r\n");
  auto c = login(door, {"p", "a", "xtrn=X", "9600"});
  ASSERT_TRUE(c);
  ASSERT_FALSE(rlogin::ReadAck(*c));
  base::Error end;
  EXPECT_EQ(test_support::readAll(*c, 5s, &end), "Welcome to the door\r\n");
  EXPECT_TRUE(end.isEOF());
  EXPECT_TRUE(door.waitForClosed(1));
}

TEST(DoorBBS, RefusesWithChosenByte) {
  DoorBBS door;
  door.setAck(1);
  auto c = login(door, {"p", "a", "xtrn=X", "9600"});
  ASSERT_TRUE(c);
  // A non-zero answer is a refusal, and its value appears in the message as two hex digits. The
  // connection then ends without further bytes.
  EXPECT_EQ(rlogin::ReadAck(*c).message(), "rlogin: server refused (0x01)");
  base::Error end;
  EXPECT_EQ(test_support::readAll(*c, 5s, &end), "");
  EXPECT_TRUE(end.isEOF());
}

TEST(DoorBBS, NeverAnswers) {
  DoorBBS door;
  // No value means that the login is read and recorded but gets no answer at all.
  door.setAck(std::nullopt);
  auto c = login(door, {"p", "a", "xtrn=X", "9600"});
  ASSERT_TRUE(c);
  // Without the deadline the read below would wait on a silent door. The timeout leaves the
  // connection open, which the count of 1 confirms; only the client's close ends it.
  c->setReadDeadline(std::chrono::steady_clock::now() + 100ms);
  EXPECT_TRUE(rlogin::ReadAck(*c).isTimeout());
  ASSERT_TRUE(door.waitForLogins(1));
  EXPECT_EQ(door.openConnections(), 1u);
  c->close();
  EXPECT_TRUE(door.waitForClosed(1));
}

TEST(DoorBBS, ScriptAndPerLoginChoice) {
  DoorBBS door;
  // The function sees the login before the answer is chosen, so one double can refuse the first
  // client and run a script for the second.
  door.setBehaviour([](const rlogin::Handshake& h) {
    if (h.Terminal == "xtrn=BAD") return test_support::DoorBehaviour{0xff, {}};
    return test_support::DoorBehaviour{
        0, {DoorStep::send("Name? "), DoorStep::expect("\r"), DoorStep::send("Hello!\r\n"), DoorStep::bulk(100000)}};
  });
  auto bad = login(door, {"p", "a", "xtrn=BAD", "9600"});
  ASSERT_TRUE(bad);
  EXPECT_EQ(rlogin::ReadAck(*bad).message(), "rlogin: server refused (0xff)");

  auto c = login(door, {"p", "a", "xtrn=GOOD", "9600"});
  ASSERT_TRUE(c);
  ASSERT_FALSE(rlogin::ReadAck(*c));
  auto got = test_support::readUntil(*c, "Name? ");
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The answer is split over two writes to show that the expect step gathers input until the
  // carriage return comes.
  ASSERT_FALSE(c->write("Jo"));
  ASSERT_FALSE(c->write("e\r"));
  base::Error end;
  std::string rest = test_support::readAll(*c, 5s, &end);
  EXPECT_TRUE(end.isEOF());
  // "Hello!\r\n" is 8 bytes and the bulk step adds 100000, so 100008 bytes are due after the
  // prompt.
  ASSERT_EQ(rest.size(), 8u + 100000u);
  EXPECT_EQ(rest.substr(0, 8), "Hello!\r\n");
  ASSERT_TRUE(door.waitForClosed(2));
  // Index 1 is the second connection; the refused one was recorded first at index 0.
  EXPECT_EQ(door.connections()[1].received, "Joe\r");
}

TEST(DoorBBS, ExpectThatNeverComesEndsTheDoor) {
  DoorBBS door;
  // The client sends nothing, so the first step runs out after 50 ms and the send step must not
  // run.
  door.setDoor({DoorStep::expect("x", 50ms), DoorStep::send("never")});
  auto c = login(door, {"p", "a", "t", ""});
  ASSERT_TRUE(c);
  ASSERT_FALSE(rlogin::ReadAck(*c));
  base::Error end;
  EXPECT_EQ(test_support::readAll(*c, 5s, &end), "");
  ASSERT_TRUE(door.waitForClosed(1));
  EXPECT_EQ(door.connections()[0].doorError, "expect \"x\": timed out");
}

TEST(DoorBBS, BadStartIsRecorded) {
  DoorBBS door;
  auto c = net::dial(door.address(), 2s);
  ASSERT_TRUE(c.ok());
  // The s suffix keeps the zero byte, so two bytes are sent; a plain literal would end at the A.
  // The first byte is already wrong, and the connection is recorded as closed with no login beside
  // it.
  ASSERT_FALSE((*c)->write("A\0"s));
  ASSERT_TRUE(door.waitForClosed(1));
  EXPECT_EQ(door.connections()[0].loginError, "rlogin: bad start byte");
  EXPECT_TRUE(door.logins().empty());
}

TEST(DoorBBS, StopEndsEveryConnection) {
  // Connections in every state: logged in with a door that waits, never answered, not logged in.
  std::vector<std::unique_ptr<net::TcpConn>> clients;
  {
    DoorBBS door;
    door.setDoor({DoorStep::pause(10min)});
    clients.push_back(login(door, {"p", "a", "t", ""}));
    // The first login must be in before the answer is switched off for the second.
    ASSERT_TRUE(door.waitForLogins(1));
    door.setAck(std::nullopt);
    clients.push_back(login(door, {"p", "b", "t", ""}));
    // This client sends no start-up message, so waiting for logins cannot show that it has
    // arrived; the number of connections does.
    auto raw = net::dial(door.address(), 2s);
    ASSERT_TRUE(raw.ok());
    clients.push_back(std::move(*raw));
    ASSERT_TRUE(door.waitForLogins(2));
    // Taken from the listener's backlog: a connection still waiting there is reset, not ended.
    ASSERT_TRUE(test_support::waitUntil([&] { return door.connections().size() == 3; }, 5s));
  }  // the destructor must not wait for ten minutes or for the clients
  // The clients were declared outside the block and outlive the door, so each can still read how
  // its connection ended: a plain end of stream, not a reset or a timeout.
  for (auto& c : clients) {
    base::Error end;
    test_support::readAll(*c, 5s, &end);
    EXPECT_TRUE(end.isEOF()) << end.message();
  }
}

// A refused dial must come back as an error that says so.
TEST(DoorBBS, RefusingAddress) {
  auto c = net::dial(test_support::refusingAddress(), 2s);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("connection refused"), std::string::npos);
}

}  // namespace
