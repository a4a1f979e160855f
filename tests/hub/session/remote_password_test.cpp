/*
 * Checks that a password prepared against one state of players.json still gets the right answer
 * when the stored hash has changed by the time it is asked about. The tests build a RemotePassword
 * from the clear text, call prepare with the store and the player's key, and only then ask matches
 * or hash. The later state is not written to the file: matches simply takes the hash as its
 * argument.
 */
#include "src/hub/session/remote_password.h"

#include <gtest/gtest.h>

#include "src/base/bcrypt.h"
#include "tests/support/temp_dir.h"

namespace hub::session {
namespace {

// players.json as the unlocked read finds it, then the hash the transaction finds under the lock.
struct RemotePasswordTest : ::testing::Test {
  // Must stay above store, which is built from its path: members are initialised in the order they
  // are declared.
  test_support::TempDir dir;
  store::Store store{dir.path()};
  const std::string secretHash = *base::bcryptHash("secret");
  const std::string otherHash = *base::bcryptHash("other");

  // Creates the record on first use and overwrites its hash afterwards, so a loop can call it once
  // per case; an empty hash means none is remembered.
  void storeHash(const std::string& hash) {
    ASSERT_FALSE(store.UpdatePlayers([&](store::Players& players) {
      store::Player& p = players["[abc]bob"];
      p.ID = "[ABC]Bob";
      p.RemotePWHash = hash;
      return base::Error();
    }));
  }
};

TEST_F(RemotePasswordTest, SameOutcomeWhateverChangedBeforeTheLock) {
  struct Case {
    const char* what;
    std::string password;
    std::string before;  // the stored hash when prepared ("" = none)
    std::string under;   // the stored hash under the lock
    bool matches;
  } cases[] = {
      {"unchanged, right password", "secret", secretHash, secretHash, true},
      {"unchanged, wrong password", "wrong", secretHash, secretHash, false},
      {"another password remembered in between", "secret", otherHash, secretHash, true},
      {"changed to another password in between", "secret", secretHash, otherHash, false},
      {"reset, then remembered by another session", "other", secretHash, otherHash, true},
  };
  for (const Case& c : cases) {
    storeHash(c.before);
    RemotePassword remote(c.password);
    // In the third case this sees the hash of "other", yet "secret" must then match secretHash, so
    // a mismatch found here cannot settle the answer.
    remote.prepare(store, "[abc]bob");
    EXPECT_EQ(remote.matches(c.under), c.matches) << c.what;
  }
}

TEST_F(RemotePasswordTest, HashForAPlayerWithoutOne) {
  const std::string password = "secret";
  for (const std::string& before : {std::string(), secretHash}) {  // new, or reset in between
    storeHash(before);
    RemotePassword remote(password);
    remote.prepare(store, "[abc]bob");
    base::Result<std::string> hash = remote.hash();
    ASSERT_TRUE(hash.ok());
    EXPECT_TRUE(base::bcryptMatches(*hash, "secret"));
    EXPECT_FALSE(base::bcryptMatches(*hash, "other"));
  }
  RemotePassword unknown(password);
  unknown.prepare(store, "[abc]nobody");
  ASSERT_TRUE(unknown.hash().ok());
  EXPECT_TRUE(base::bcryptMatches(*unknown.hash(), "secret"));
}

TEST_F(RemotePasswordTest, ErrorsStayForTheTransaction) {
  // One byte over bcrypt's limit of 72.
  const std::string tooLong(73, 'x');  // bcrypt refuses it
  RemotePassword remote(tooLong);
  remote.prepare(store, "[abc]bob");
  EXPECT_FALSE(remote.hash().ok());

  ASSERT_TRUE(test_support::writeFile(dir.file("players.json"), "{not json", 0600));
  const std::string password = "secret";
  RemotePassword unreadable(password);
  unreadable.prepare(store, "[abc]bob");  // nothing worked out ahead: all of it under the lock
  // secretHash comes from the fixture, not the file, so the broken JSON does not affect the
  // comparison.
  EXPECT_TRUE(unreadable.matches(secretHash));
  EXPECT_FALSE(unreadable.matches(otherHash));
}

}  // namespace
}  // namespace hub::session
