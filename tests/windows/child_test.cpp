// Child processes on Windows, with this program as the child.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "src/hub/session/child_process.h"
#include "src/os/os.h"

namespace {

using namespace std::chrono_literals;

std::string self() { return *os::executablePath(); }

TEST(Child, ArgumentsInputAndCombinedOutput) {
  hub::session::ChildRun r = hub::session::runChild(
      self(), {"child-echo", "two words", "", "quote\"d", "tr\xc3\xa4iling\\"}, std::string("from stdin\n"), 20s);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.output, "two words\n\nquote\"d\ntr\xc3\xa4iling\\\nerr\nfrom stdin\n");
}

TEST(Child, ExitStatusAndMissingProgram) {
  EXPECT_EQ(hub::session::runChild(self(), {"child-exit", "3"}, std::nullopt, 20s).err.message(), "exit status 3");
  EXPECT_FALSE(hub::session::runChild(self(), {"child-exit", "0"}, std::nullopt, 20s).err);
  EXPECT_EQ(hub::session::runChild("no-such-program-here", {}, std::nullopt, 20s).err.message(),
            "cannot start \"no-such-program-here\": no program of that name on the search path (PATH)");
}

// The limit ends the child and what it started: the job object holds the whole tree.
TEST(Child, TimeLimitKillsTheWholeTree) {
  auto start = std::chrono::steady_clock::now();
  hub::session::ChildRun r = hub::session::runChild(self(), {"child-tree"}, std::nullopt, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(r.err.message(), "signal: killed");
  DWORD pid = static_cast<DWORD>(std::strtoul(r.output.c_str(), nullptr, 10));
  ASSERT_NE(pid, 0u) << r.output;
  HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (grandchild != nullptr) {  // still known: it must have ended
    EXPECT_EQ(WaitForSingleObject(grandchild, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(grandchild);
  }
}

}  // namespace
