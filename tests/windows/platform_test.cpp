// The platform seam on Windows: the store's lock, the wide-character command line and paths.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "src/hub/store/platform.h"
#include "src/os/log_file.h"
#include "src/os/command_line.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"

namespace {

// A temporary folder under the system's, with non-ASCII letters in its name.
std::string tempFolder() {
  // GetTempPathW ends its result with a backslash, so the name is appended directly. The process
  // id makes repeated calls within one run return the same folder; CreateDirectoryW then fails
  // because it exists, and that result is ignored.
  wchar_t buf[MAX_PATH];
  GetTempPathW(MAX_PATH, buf);
  std::string dir = os::narrow(buf) + "quorvel \xc3\xbcml\xc3\xa4ut " + std::to_string(GetCurrentProcessId());
  CreateDirectoryW(os::widen(dir).c_str(), nullptr);
  return dir;
}

TEST(Platform, LockExcludesASecondHandleOfThisProcess) {
  std::string path = tempFolder() + "\\.lock";
  std::atomic<bool> inside{false}, secondRan{false};
  base::Error outer = hub::store::platform::withLock(path, [&]() -> base::Error {
    inside = true;
    std::thread second([&] {
      (void)hub::store::platform::withLock(path, [&]() -> base::Error {
        EXPECT_FALSE(inside.load()) << "the second handle got the lock while the first held it";
        secondRan = true;
        return base::Error();
      });
    });
    // Time for the second thread to reach the lock. If the lock did not exclude it, its callback
    // would run in this window and set secondRan.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(secondRan.load());
    // Cleared while the lock is still held, so a callback that waited its turn reads false.
    inside = false;
    // A join here would deadlock: the second thread waits for the lock that this callback releases
    // only by returning. The loop below waits for secondRan instead, for at most 100 times 50 ms,
    // or 5 seconds.
    second.detach();
    return base::Error();
  });
  EXPECT_FALSE(outer);
  for (int i = 0; i < 100 && !secondRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(secondRan.load());
}

// What os::quoteArg writes, Windows's own splitter reads back unchanged.
TEST(Platform, QuotingRoundTripsThroughCommandLineToArgvW) {
  // The first word is the program name, which CommandLineToArgvW splits by simpler rules without
  // backslash escapes. Among the rest, an empty word disappears unless quoted, and a final
  // backslash would escape the closing quote unless doubled.
  std::vector<std::string> words = {"C:\\Program Files\\Quorvel\\quorvel.exe", "-d", "C:\\hub folder\\", "",
                                    "a\"b", "back\\\\\"slash", "C:\\b\xc3\xa4r\\hub.ini", "tab\tx", "serve"};
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(os::widen(os::commandLine(words)).c_str(), &n);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < n; ++i) back.push_back(os::narrow(argv[i]));
  // The pointers and their strings share one allocation, so the words are copied out before it is
  // freed.
  LocalFree(argv);
  EXPECT_EQ(back, words);
}

TEST(Platform, ExecutablePathAndFolders) {
  base::Result<std::string> exe = os::executablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_NE(exe->find("windows_test.exe"), std::string::npos) << *exe;
  EXPECT_EQ(os::folderOf("C:\\bbs\\hub.ini"), "C:\\bbs");
  // The root keeps its backslash, since a bare "C:" means the current folder of that drive.
  EXPECT_EQ(os::folderOf("C:\\hub.ini"), "C:\\");
  EXPECT_EQ(os::folderOf("hub.ini"), ".");
  EXPECT_EQ(os::folderOf("C:/bbs/x.ini"), "C:/bbs");
}

TEST(Platform, LogFileAppendsUnderAWideName) {
  std::string path = tempFolder() + "\\\xe6\x97\xa5\xe5\xbf\x97.log";
  DeleteFileW(os::widen(path).c_str());  // left from an earlier run
  // The second opening must keep the first line; truncating would leave only one.
  for (int i = 0; i < 2; ++i) {
    FILE* f = os::openLogFile(path);
    ASSERT_NE(f, nullptr);
    std::fputs("line\n", f);
    std::fclose(f);
  }
  bool missing = false;
  base::Result<std::string> text = os::readFile(path, &missing);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "line\nline\n");
}

// The store's check that players.json still holds the text it read: every byte, past the first
// piece read, and the length alone count; a missing file says so.
TEST(Platform, FileHoldsComparesEveryByteAndTheLength) {
  std::string path = tempFolder() + "\\players.json";
  std::string text(200 * 1024 + 7, 'a');
  for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
  std::string changed = text;
  // Flips one bit at offset 65537, turning 'a' into '`'. The length stays equal, so only comparing
  // the contents can find it.
  changed[64 * 1024 + 1] ^= 1;
  struct Case {
    const char* name;
    std::string file;
    bool holds;
  } cases[] = {
      {"the same", text, true},
      {"past the first piece", changed, false},
      {"longer", text + "\n", false},
      {"shorter", text.substr(0, 64 * 1024), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(os::writeFile(path, c.file, 0600));
    // Starts as the opposite of the expected value, so the check below fails unless fileHolds sets
    // it.
    bool missing = true;
    base::Result<bool> holds = os::fileHolds(path, text, &missing);
    ASSERT_TRUE(holds.ok()) << holds.error().message();
    EXPECT_EQ(*holds, c.holds);
    EXPECT_FALSE(missing);
  }
  DeleteFileW(os::widen(path).c_str());
  bool missing = false;
  EXPECT_FALSE(os::fileHolds(path, text, &missing).ok());
  EXPECT_TRUE(missing);
}

// Windows will not rename over an existing file by default: the rotation replaces the oldest kept.
TEST(Platform, LogFileRotatesOverOlderFiles) {
  std::string path = tempFolder() + "\\rotate.log";
  for (const char* f : {"", ".1", ".2"}) DeleteFileW(os::widen(path + f).c_str());
  {
    // Each line is 9 bytes, so a second one would bring the file to 18, over the 10 given here,
    // and every write after the first rotates. The fourth write moves "second" onto the ".2" that
    // holds "first", which is lost. The block ends the log's lifetime before the files are read.
    os::LogFile log(path, 10, 2);
    ASSERT_TRUE(log.ok());
    for (const char* l : {"first...\n", "second..\n", "third...\n", "fourth..\n"}) log.write(l);
  }
  base::Result<std::string> now = os::readFile(path), one = os::readFile(path + ".1"), two = os::readFile(path + ".2");
  ASSERT_TRUE(now.ok() && one.ok() && two.ok());
  EXPECT_EQ(*now, "fourth..\n");
  EXPECT_EQ(*one, "third...\n");
  EXPECT_EQ(*two, "second..\n");
}

}  // namespace
