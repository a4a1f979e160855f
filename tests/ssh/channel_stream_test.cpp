// Channel streams over a real SSH connection between the server and client of src/ssh.
#include "src/ssh/client.h"
#include "src/ssh/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "tests/ssh/ssh_fixture.h"
#include "tests/support/streams.h"

using namespace std::chrono_literals;
using ssh_test::TestServer;

namespace {

std::string pattern(size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::shared_ptr<base::Stream> open(ssh::ClientConnection& conn) {
  auto ch = conn.openDirectTcpip("door.example", 513, "0.0.0.0", 0);
  EXPECT_TRUE(ch.ok()) << ch.error().message();
  return ch.ok() ? *ch : nullptr;
}

// Writes data and ends the writing side from a thread of its own, while the caller reads.
std::string roundTrip(base::Stream& ch, const std::string& data) {
  std::thread writer([&] {
    EXPECT_FALSE(ch.write(data));
    EXPECT_FALSE(ch.closeWrite());
  });
  base::Error end;
  std::string got = test_support::readAll(ch, 20s, &end);
  writer.join();
  EXPECT_TRUE(end.isEOF()) << end.message();
  return got;
}

class RoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, EchoReturnsEveryByteInOrderThenEOF) {
  TestServer server;
  auto conn = server.connect();
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  auto ch = open(**conn);
  ASSERT_TRUE(ch);
  std::string data = pattern(GetParam());
  EXPECT_EQ(roundTrip(*ch, data), data);
  ch->close();
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, testing::Values(0, 1, 2, 100, 5000, 200000));

}  // namespace
