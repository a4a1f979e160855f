#include "tests/support/fake_program.h"  // first: the header must stand on its own

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::FakeProgram;
using test_support::TempDir;

TEST(FakeProgram, RecordsArgumentsAndInputAndAnswers) {
  TempDir dir;
  FakeProgram kestrine(dir.path(), "kestrine");
  kestrine.respond("working\nOK 42\n", 0);
  // Quotes, a line break, a dollar sign and an empty argument must reach the record untouched,
  // which fails if a shell splits or expands them on the way.
  auto r = test_support::run({kestrine.path(), "user", "ensure", "it's \"odd\"\n$x", "-d", ""},
                             {.input = "s3cret-pass\n"});
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, "working\nOK 42\n");

  // With true as the last argument the text goes to standard error, so out stays empty. The new
  // answer holds for the next call, and the earlier record remains.
  kestrine.respond("ERR no such user\n", 3, true);
  r = test_support::run({kestrine.path(), "x"});
  EXPECT_EQ(r.status.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERR no such user\n");

  auto calls = kestrine.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"user", "ensure", "it's \"odd\"\n$x", "-d", ""}));
  EXPECT_EQ(calls[0].input, "s3cret-pass\n");
  EXPECT_TRUE(calls[0].inputEnded);
  EXPECT_EQ(calls[1].args, std::vector<std::string>{"x"});
  EXPECT_EQ(calls[1].input, "");
}

TEST(FakeProgram, HangsUntilKilled) {
  TempDir dir;
  FakeProgram jsexec(dir.path(), "jsexec");
  jsexec.hang("OK 7\n");
  auto p = test_support::BackgroundProcess::start({jsexec.path(), "-c", "ctrl"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_TRUE(jsexec.waitForCalls(1));
  // The result of the wait is not checked, because the comparison below reports a missing answer
  // with the text that did arrive.
  test_support::waitUntil([&] { return !(*p)->output().empty(); }, 5s);
  EXPECT_EQ((*p)->output(), "OK 7\n");
  EXPECT_FALSE((*p)->wait(50ms));  // still running
  // The child's number may be recorded later than the call itself, so it gets a wait of its own.
  test_support::waitUntil([&] { return jsexec.calls().at(0).grandchild > 0; }, 5s);
  auto calls = jsexec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pid, (*p)->pid());
  ASSERT_GT(calls[0].grandchild, 0);  // the sleep it waits for, in its process group
  EXPECT_TRUE(test_support::processRunning(calls[0].grandchild));
  (*p)->stop();
  EXPECT_FALSE(test_support::processRunning(calls[0].pid));
  // Stopping must reach the child as well; it may take a moment to disappear after its parent,
  // hence the wait.
  EXPECT_TRUE(test_support::waitUntil([&] { return !test_support::processRunning(calls[0].grandchild); }, 1s));
}

TEST(FakeProgram, ConcurrentCallsKeepTheirOwnRecords) {
  TempDir dir;
  FakeProgram jsexec(dir.path(), "jsexec");
  jsexec.ignoreInput();
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; i++) {
    // Each thread takes its own copy of i, since the loop goes on changing it.
    threads.emplace_back([&, i] { (void)test_support::run({jsexec.path(), "alias" + std::to_string(i)}); });
  }
  for (auto& t : threads) t.join();
  auto calls = jsexec.calls();
  ASSERT_EQ(calls.size(), 6u);
  std::set<std::string> seen;
  // The calls may be recorded in any order, so the names are gathered in a set: six different ones
  // mean that no record was lost or overwritten by another.
  for (const auto& c : calls) {
    ASSERT_EQ(c.args.size(), 1u);
    seen.insert(c.args[0]);
    EXPECT_FALSE(c.inputEnded);
  }
  EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
