#include "src/connector/host_key_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/full_disk.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace connector {
namespace {

using test_support::LogCapture;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeFile;

const hostKey kKeyA{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                    "SHA256:aaaa"};
const hostKey kKeyB{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
                    "SHA256:bbbb"};

std::string line(const std::string& address, const hostKey& key) {
  return address + " " + key.typeName + " " + key.base64 + "\n";
}

std::string changed(const std::string& address, const std::string& path) {
  return "hub key for " + address + " has CHANGED - refusing. If the hub was reinstalled, delete the line in " + path;
}

class HostKeyCheckTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("quorvel_known_hosts");
  hostKeyCheckFn check = hostKeyCheck(path);
  LogCapture log;
};

TEST_F(HostKeyCheckTest, FirstUseTrustsAndRecordsTheKey) {
  EXPECT_FALSE(check("hub.example.org:2022", kKeyA));
  EXPECT_EQ(readFile(path), line("hub.example.org:2022", kKeyA));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Trusting hub key for hub.example.org:2022 (SHA256:aaaa), saved in " +
                                                  path});

  // The same key again: accepted silently, nothing appended.
  EXPECT_FALSE(check("hub.example.org:2022", kKeyA));
  EXPECT_EQ(readFile(path), line("hub.example.org:2022", kKeyA));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(HostKeyCheckTest, ChangedKeyIsRefusedAndTheFileStaysAsItWas) {
  ASSERT_FALSE(check("[::1]:2022", kKeyA));
  const std::string before = readFile(path);
  base::Error err = check("[::1]:2022", kKeyB);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), changed("[::1]:2022", path));
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(before, line("[::1]:2022", kKeyA));
  // Refused every time until the line is deleted.
  EXPECT_EQ(check("[::1]:2022", kKeyB).message(), changed("[::1]:2022", path));
}

TEST_F(HostKeyCheckTest, OnlyExactThreeFieldLinesForTheAddressDecide) {
  struct Case {
    const char* name;
    std::string file;
    hostKey key;
    bool refused;
    bool appended;
  };
  const std::string a = kKeyA.typeName + " " + kKeyA.base64;
  const std::string b = kKeyB.typeName + " " + kKeyB.base64;
  const Case cases[] = {
      {"a fourth field makes the line ignored", "hub:2022 " + a + " comment\n", kKeyB, false, true},
      {"the first of two lines decides (accept)", "hub:2022 " + b + "\nhub:2022 " + a + "\n", kKeyB, false, false},
      {"the first of two lines decides (refuse)", "hub:2022 " + a + "\nhub:2022 " + b + "\n", kKeyB, true, false},
      {"the address is compared byte for byte", "HUB:2022 " + a + "\n", kKeyB, false, true},
      {"another port is another hub", "hub:22 " + a + "\n", kKeyB, false, true},
      {"tabs, runs of spaces and CR LF separate fields", "\thub:2022   " + b + " \r\n", kKeyB, false, false},
      {"broken lines are ignored", "garbage\n\n\xff\xfe\nhub:2022\n", kKeyA, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.file);
    base::Error err = check("hub:2022", c.key);
    EXPECT_EQ(bool(err), c.refused) << err.message();
    if (c.appended) {
      EXPECT_EQ(readFile(path), c.file + line("hub:2022", c.key));
    } else {
      EXPECT_EQ(readFile(path), c.file);
    }
  }
}

TEST_F(HostKeyCheckTest, ANewLineIsNotGluedOntoAnUnfinishedLastLine) {
  writeFile(path, "other:2022 " + kKeyB.typeName + " " + kKeyB.base64);
  ASSERT_FALSE(check("hub:2022", kKeyA));
  // Both hubs stay recorded and recognised.
  EXPECT_FALSE(check("other:2022", kKeyB));
  EXPECT_FALSE(check("hub:2022", kKeyA));
  EXPECT_EQ(readFile(path), line("other:2022", kKeyB) + line("hub:2022", kKeyA));
}

TEST_F(HostKeyCheckTest, FileErrorsRefuseWithoutTrusting) {
  // A known-hosts path that is a folder: it exists but cannot be read.
  hostKeyCheckFn folder = hostKeyCheck(dir.path());
  base::Error err = folder("hub:2022", kKeyA);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(dir.path()), std::string::npos) << err.message();

  // A file that cannot be created.
  hostKeyCheckFn nowhere = hostKeyCheck(dir.file("no/such/folder/known"));
  EXPECT_TRUE(nowhere("hub:2022", kKeyA));
  EXPECT_TRUE(log.lines().empty());
}


// A line cut short (the disk filled up during a write) is not taken for another key: it is skipped
// with a log line, and the key then trusted replaces it.
TEST_F(HostKeyCheckTest, LinesWithoutACompleteKeyAreSkipped) {
  const std::string other = line("other:2022", kKeyB);
  const std::string torn[] = {
      "hub:2022 ssh-ed25519 AAAAC3NzaC1l\n",                       // cut inside the type name
      "hub:2022 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAA\n",  // cut inside the key
      "hub:2022 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n",                 // the type name alone
      "hub:2022 ssh-rsa " + kKeyA.base64 + "\n",                      // the type says another key
      "hub:2022 ssh-ed25519 AAAA*3NzaC1lZDI1NTE5\n",                 // not Base64
  };
  for (const std::string& t : torn) {
    SCOPED_TRACE(t);
    writeFile(path, other + t);
    size_t before = log.lines().size();
    ASSERT_FALSE(check("hub:2022", kKeyA));
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), before + 2) << log.all();
    EXPECT_EQ(lines[before], "Skipping line 2 of " + path + ": not a complete host key");
    EXPECT_EQ(readFile(path), other + line("hub:2022", kKeyA));
    EXPECT_FALSE(check("hub:2022", kKeyA));
  }
}

// Trusting a key on a full disk: refused, and the file is as it was, with no .tmp beside it.
TEST_F(HostKeyCheckTest, FullDiskKeepsTheFileWhole) {
  const std::string before = line("other:2022", kKeyB);
  writeFile(path, before);
  base::Error err;
  {
    test_support::fullDisk full(before.size() + 10);
    err = check("hub:2022", kKeyA);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("write " + path + ".tmp: ", 0), 0u) << err.message();
  EXPECT_EQ(readFile(path), before);
  EXPECT_FALSE(dir.exists("quorvel_known_hosts.tmp"));
  EXPECT_TRUE(log.lines().empty());
  // With room again the key is trusted.
  EXPECT_FALSE(check("hub:2022", kKeyA));
  EXPECT_EQ(readFile(path), before + line("hub:2022", kKeyA));
}

}  // namespace
}  // namespace connector
