/*
 * Tests the helpers that run programs, using small shell scripts. The Run tests wait for the end
 * and check outputs, status and time limit. The Background tests follow a process while it lives,
 * where each wait for a line goes on behind the line found before.
 */
#include "tests/support/process.h"  // first: the header must stand on its own

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;

TEST(Run, SeparatesOutputsAndStatus) {
  // printf adds no line break, so the input passed on by cat follows directly: "value" and "fed"
  // join to "valuefed".
  auto r = test_support::run({"/bin/sh", "-c", "echo out; echo err >&2; printf '%s' \"$QV_X\"; cat; exit 3"},
                             {.env = {{"QV_X", "value"}}, .input = "fed"});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.status.code, 3);
  EXPECT_TRUE(r.status.exited());
  EXPECT_EQ(r.out, "out\nvaluefed");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.timedOut);
}

TEST(Run, TimeLimitKillsTheWholeGroup) {
  test_support::TempDir dir;
  std::string pidFile = dir.file("child.pid");
  auto start = std::chrono::steady_clock::now();
  // The shell starts a grandchild that would keep the output pipe open for a minute.
  auto r = test_support::run({"/bin/sh", "-c", "sleep 60 & echo $! > " + pidFile + "; wait"}, {.timeout = 200ms});
  EXPECT_TRUE(r.timedOut);
  // Five seconds is far below the sleep of 60, so passing shows that run did not wait for the pipe
  // to close.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  int grandchild = std::atoi(dir.read("child.pid").c_str());
  ASSERT_GT(grandchild, 0);
  // A killed process can stay visible for a moment; 100 rounds of 10 ms allow it about a second.
  for (int i = 0; i < 100 && test_support::processRunning(grandchild); i++) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test_support::processRunning(grandchild));
}

TEST(Run, TimeLimitHoldsWhenTheOutputsCloseEarly) {
  auto start = std::chrono::steady_clock::now();
  // Both outputs reach their end at once while the process lives on, so the time limit must cover
  // the wait for the exit too. The second exec puts sleep in the shell's place, and the signal is
  // then seen on the process that run started.
  auto r = test_support::run({"/bin/sh", "-c", "echo before; exec >/dev/null 2>&1; exec sleep 60"}, {.timeout = 200ms});
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Run, MissingProgram) {
  auto r = test_support::run({"/nonexistent/program"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.message(), "start /nonexistent/program: no such file or directory");
}

TEST(Background, FollowsLinesAndStops) {
  auto p = BackgroundProcess::start(
      {"/bin/sh", "-c", "echo one >&2; echo ready two >&2; echo out; echo ready three >&2; exec sleep 60"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  auto line = (*p)->waitForLine("ready");
  ASSERT_TRUE(line.ok()) << line.error().message();
  EXPECT_EQ(*line, "ready two");
  // The search does not start over, or it would return "ready two" again.
  line = (*p)->waitForLine("ready");
  ASSERT_TRUE(line.ok()) << line.error().message();
  EXPECT_EQ(*line, "ready three");
  auto missing = (*p)->waitForLine("never", 50ms);
  ASSERT_FALSE(missing.ok());
  // The error quotes what was printed last, so a failed wait shows how far the program came.
  EXPECT_NE(missing.error().message().find("ready three"), std::string::npos);
  // Unlike waitForLine, this also finds a line that the waits have already passed.
  EXPECT_TRUE((*p)->hasLine("one"));
  auto start = std::chrono::steady_clock::now();
  test_support::ExitStatus s = (*p)->stop();
  // The sleep does not catch SIGTERM, so the polite signal is enough and SIGKILL is not needed.
  EXPECT_EQ(s.signal, SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ((*p)->output(), "out\n");
}

TEST(Background, ExitIsSeen) {
  auto p = BackgroundProcess::start({"/bin/sh", "-c", "echo bye >&2; exit 4"});
  ASSERT_TRUE(p.ok());
  auto s = (*p)->wait(5s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, 4);
  // Lines printed before the exit can still be read after it has been waited for.
  auto line = (*p)->waitForLine("bye", 1s);
  EXPECT_TRUE(line.ok());
  EXPECT_FALSE((*p)->waitForLine("more", 5s).ok());  // ends at once: standard error is over
}

}  // namespace
