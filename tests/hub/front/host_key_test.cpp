// The hub's host key: the store's "host_ed25519" made into an SSH key, checked against OpenSSH's
// own reading of the same file.
#include "src/hub/front/host_key.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace hub::front {
namespace {

using test_support::readFile;
using test_support::run;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

bool haveSshKeygen() { return std::system("command -v ssh-keygen >/dev/null 2>&1") == 0; }

class HostKey : public testing::Test {
 protected:
  test_support::TempDir dir_;
  store::Store store_{dir_.path()};
  std::string file_ = store_.path("host_ed25519");
};

TEST_F(HostKey, IsCreatedOnceWithMode0600AndReadsAsOpenSSHReadsIt) {
  base::Result<ssh::Key> key = hostKey(store_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_EQ(key->typeName(), "ssh-ed25519");
  const std::string fp = key->fingerprint();
  EXPECT_EQ(fp.rfind("SHA256:", 0), 0u);
  EXPECT_EQ(fp.size(), 7u + 43u);  // 32 bytes of digest in unpadded Base64
  const std::string text = readFile(file_);
  EXPECT_EQ(text.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);

  // Used again, never replaced.
  base::Result<ssh::Key> again = hostKey(store_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->fingerprint(), fp);
  EXPECT_EQ(readFile(file_), text);
  std::vector<std::string> leftovers;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    leftovers.push_back(e.path().filename().string());
  }
  EXPECT_EQ(leftovers, std::vector<std::string>{"host_ed25519"});

  if (!haveSshKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
  test_support::RunResult listed = run({"ssh-keygen", "-l", "-f", file_});
  ASSERT_EQ(listed.status.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "256 " + fp + " quorvel host key (ED25519)\n");
  test_support::RunResult pub = run({"ssh-keygen", "-y", "-f", file_});
  ASSERT_EQ(pub.status.code, 0) << pub.err;
  EXPECT_EQ(pub.out.substr(0, pub.out.find(' ', 12)), "ssh-ed25519 " + key->publicBase64());
}

TEST_F(HostKey, FileThatHoldsNoKeyIsAnErrorNamingItAndIsKept) {
  ASSERT_TRUE(test_support::writeFile(file_, "not a key\n", 0600));
  base::Result<ssh::Key> key = hostKey(store_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message().rfind(file_ + ": ", 0), 0u) << key.error().message();
  EXPECT_EQ(readFile(file_), "not a key\n");
}

TEST_F(HostKey, KeyWrittenByOpenSSHLoads) {
  if (!haveSshKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
  test_support::RunResult made = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "other", "-f", file_});
  ASSERT_EQ(made.status.code, 0) << made.err;
  base::Result<ssh::Key> key = hostKey(store_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  test_support::RunResult listed = run({"ssh-keygen", "-l", "-f", file_});
  ASSERT_EQ(listed.status.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "256 " + key->fingerprint() + " other (ED25519)\n");
}

}  // namespace
}  // namespace hub::front
