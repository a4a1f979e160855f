// The limits on connections that have not logged in: per address, in all, the random early drop
// between start and full, places given back, and the refusal line at most once a minute.
#include "src/hub/front/preauth.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "src/base/log.h"

namespace hub::front {
namespace {

using Clock = preauthGate::Clock;
using namespace std::chrono_literals;

preauthLimits small() {
  preauthLimits l;
  l.perSource = 2;
  l.start = 4;
  l.rate = 30;
  l.full = 8;
  return l;
}

TEST(PreauthGate, SourceHostIsTheAddressWithoutPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:2022", "127.0.0.1"}, {"[::1]:40000", "::1"}, {"[fe80::1%eth0]:1", "fe80::1%eth0"}, {"host", "host"}};
  for (auto [in, want] : cases) EXPECT_EQ(sourceHost(in), want) << in;
}

TEST(PreauthGate, OneAddressGetsItsShareOthersStillGetIn) {
  preauthGate gate(small(), [] { return 99; });
  std::vector<preauthGate::ticket> held(3);
  EXPECT_TRUE(gate.admit("10.0.0.1:1", held[0]));
  EXPECT_TRUE(gate.admit("10.0.0.1:2", held[1]));
  EXPECT_FALSE(gate.admit("10.0.0.1:3", held[2])) << "a third from the same address";
  EXPECT_EQ(gate.waitingFrom("10.0.0.1:9"), 2);
  EXPECT_TRUE(gate.admit("10.0.0.2:1", held[2])) << "another address";
  EXPECT_EQ(gate.waiting(), 3);

  held[0].release();  // logged in (or gone): its place is free
  held[0].release();  // a second release changes nothing
  EXPECT_EQ(gate.waitingFrom("10.0.0.1:9"), 1);
  preauthGate::ticket again;
  EXPECT_TRUE(gate.admit("10.0.0.1:4", again));
  EXPECT_EQ(gate.waiting(), 3);
}

TEST(PreauthGate, TicketsGiveTheirPlaceBackWhenTheyGo) {
  preauthGate gate(small(), [] { return 99; });
  {
    preauthGate::ticket a, b;
    ASSERT_TRUE(gate.admit("10.0.0.1:1", a));
    ASSERT_TRUE(gate.admit("10.0.0.2:1", b));
    preauthGate::ticket moved = std::move(a);
    b = std::move(moved);  // b's own place goes back here
    EXPECT_EQ(gate.waiting(), 1);
  }
  EXPECT_EQ(gate.waiting(), 0);
  EXPECT_EQ(gate.waitingFrom("10.0.0.1:1"), 0);
}

TEST(PreauthGate, EarlyDropRisesFromRateAtStartToAllAtFull) {
  // With waiting connections w (from different addresses), a new one is refused when the random
  // number (0..99) is below 30 + 70 * (w - 4) / 4.
  struct Case {
    int waiting;
    int random;
    bool admitted;
  };
  const Case cases[] = {
      {3, 0, true},    // below start: never dropped
      {4, 29, false},  // at start: 30 %
      {4, 30, true},
      {6, 64, false},  // half way: 65 %
      {6, 65, true},
      {7, 81, false},  // 82 %
      {7, 82, true},
      {8, 99, false},  // full: always
  };
  for (const Case& c : cases) {
    int next = 99;  // the waiting ones are let in
    preauthGate gate(small(), [&] { return next; });
    std::deque<preauthGate::ticket> held(static_cast<size_t>(c.waiting));
    for (int i = 0; i < c.waiting; ++i) ASSERT_TRUE(gate.admit("10.0.1." + std::to_string(i) + ":1", held[static_cast<size_t>(i)]));
    next = c.random;
    preauthGate::ticket t;
    EXPECT_EQ(gate.admit("10.0.2.1:1", t), c.admitted) << c.waiting << " waiting, random " << c.random;
  }
}

TEST(PreauthGate, RefusalsAreLoggedAtMostOnceAMinuteWithTheirCount) {
  std::vector<std::string> lines;
  base::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  Clock::time_point now{};
  preauthGate gate(small(), [] { return 99; }, [&] { return now; });
  preauthGate::ticket a, b, refused;
  ASSERT_TRUE(gate.admit("10.0.0.1:1", a));
  ASSERT_TRUE(gate.admit("10.0.0.1:2", b));
  EXPECT_FALSE(gate.admit("10.0.0.1:3", refused));  // the first refusal is told at once
  for (int i = 0; i < 700; ++i) {  // 70 s of refusals, one every 100 ms
    now += 100ms;
    EXPECT_FALSE(gate.admit("10.0.0.1:3", refused));
  }
  ASSERT_EQ(lines.size(), 2u);  // at 60 s: the 600 since the first line
  a.release();                  // within the minute: nothing told
  ASSERT_EQ(lines.size(), 2u);
  now += 60s;
  b.release();  // a handshake that ends tells what the minute held back, once the minute is over
  ASSERT_EQ(lines.size(), 3u);
  b.release();
  EXPECT_EQ(lines.size(), 3u);
  base::setLogSink(nullptr);
  EXPECT_EQ(lines[0], "Refused 1 connection not yet logged in: 2 waiting (at most 2 per address, 8 in all)");
  EXPECT_EQ(lines[1], "Refused 600 connections not yet logged in: 2 waiting (at most 2 per address, 8 in all)");
  EXPECT_EQ(lines[2], "Refused 100 connections not yet logged in: 0 waiting (at most 2 per address, 8 in all)");
}

TEST(PreauthGate, LimitsStayBelowTheOpenFileBudget) {
  const std::pair<size_t, preauthLimits> cases[] = {
      {1 << 20, {5, 10, 30, 100}},
      {20000, {5, 10, 30, 100}},
      {1024, {5, 10, 30, 32}},
      {256, {5, 8, 30, 8}},
      {16, {2, 2, 30, 2}},
  };
  for (const auto& [files, want] : cases) {
    preauthLimits got = preauthLimits::forOpenFiles(files);
    EXPECT_EQ(got.perSource, want.perSource) << files;
    EXPECT_EQ(got.start, want.start) << files;
    EXPECT_EQ(got.rate, want.rate) << files;
    EXPECT_EQ(got.full, want.full) << files;
    EXPECT_LE(static_cast<size_t>(got.full) * 8, std::max<size_t>(files / 4, 16)) << files;
  }
}

}  // namespace
}  // namespace hub::front
