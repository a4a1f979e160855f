// The seed corpus of the pre-authentication fuzzer, replayed through the fuzzer's own server: each
// recorded client gets past key exchange to the password check (the server decrypts its request),
// with the password it was recorded with. When this fails after a change to the server's algorithms, version or limits,
// record the corpus again with record_ssh_preauth (fuzz/harness).
#include "fuzz/harness/ssh_preauth.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct Seed {
  const char* file;
  bool logsIn;  // the recorded client gave the right password
};

class PreauthCorpus : public testing::TestWithParam<Seed> {};

TEST_P(PreauthCorpus, ReachesThePasswordCheck) {
  std::string recorded = test_support::readFile(std::string(QUORVEL_PREAUTH_CORPUS) + "/" + GetParam().file);
  ASSERT_FALSE(recorded.empty()) << "no corpus file " << GetParam().file;
  auto server = fuzz::PreauthServer::create(false);
  ASSERT_TRUE(server.ok()) << server.error().message();
  base::Error ended = (*server)->replay(fuzz::clientBytes(recorded));
  SCOPED_TRACE(ended.message());
  const fuzz::PreauthCounts& c = (*server)->counts();
  EXPECT_EQ(c.passwordChecks.load(), 1);
  EXPECT_EQ(c.passwordsAccepted.load(), GetParam().logsIn ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PreauthCorpus,
                         testing::Values(Seed{"connector", true}, Seed{"connector-wrong-password", false},
                                         Seed{"libssh-defaults", true}, Seed{"openssh", true},
                                         Seed{"plink", true}, Seed{"paramiko", true}),
                         [](const testing::TestParamInfo<Seed>& info) {
                           std::string name = info.param.file;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
