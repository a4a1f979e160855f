#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "src/os/os.h"
#include "tests/support/temp_dir.h"

namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The ways the programs replace a file whole, each with a .tmp left behind by an earlier run:
// what the new file's mode is, and whether that .tmp stops the replacement.
TEST(ReplaceFileTest, TheWaysMeetATemporaryLeftBehind) {
  struct Case {
    const char* name;
    os::Replacement how;
    bool replaced;
    unsigned mode;  // of the replaced file
  };
  const Case cases[] = {
      {"mode set whatever the .tmp had", {.mode = 0640}, true, 0640},
      {"mode as created, the .tmp's kept", {.mode = 0600, .setMode = false, .syncFolder = true}, true, 0604},
      {"a new .tmp only", {.mode = 0644, .newTemporary = true, .syncFile = false, .removeUnopened = false}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    std::string path = dir.write("file", "old");
    dir.write("file.tmp", "half", 0604);
    os::FileFailure failed;
    base::Error err = os::replaceFile(path, "new", c.how, &failed);
    if (c.replaced) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(dir.read("file"), "new");
      EXPECT_EQ(modeOf(path), c.mode);
      EXPECT_FALSE(dir.exists("file.tmp"));
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), "open " + path + ".tmp: file exists");
      EXPECT_EQ(failed.step, "open");
      EXPECT_EQ(failed.code, EEXIST);
      EXPECT_EQ(dir.read("file"), "old");
      EXPECT_EQ(dir.read("file.tmp"), "half");  // not ours to remove
    }
  }
}

// A rename that fails (a folder where the file should be) leaves no .tmp.
TEST(ReplaceFileTest, FailedRenameRemovesTheTemporary) {
  test_support::TempDir dir;
  std::string path = dir.file("taken");
  std::filesystem::create_directories(path + "/inside");
  os::FileFailure failed;
  base::Error err = os::replaceFile(path, "new", {.mode = 0600}, &failed);
  ASSERT_TRUE(err);
  EXPECT_EQ(failed.step, "rename");
  EXPECT_EQ(err.message(), "rename " + path + ".tmp: " + os::errorText(failed.code));
  EXPECT_FALSE(dir.exists("taken.tmp"));
}

}  // namespace
