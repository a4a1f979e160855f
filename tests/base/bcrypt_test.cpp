#include "src/base/bcrypt.h"

#include <gtest/gtest.h>

#include "src/base/bcrypt_blowfish.h"
#include "tests/base/bcrypt_vectors.h"

namespace base {
namespace {

const char* kVectorsLongest() { return bcrypt_vectors::kVectors[10].hash; }

TEST(Bcrypt, HashesAtCostTenAndVerifies) {
  Result<std::string> h = bcryptHash("s3cret pass");
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->rfind("$2b$10$", 0), 0u);
  EXPECT_EQ(h->size(), 60u);
  EXPECT_TRUE(bcryptMatches(*h, "s3cret pass"));
  EXPECT_FALSE(bcryptMatches(*h, "s3cret pasS"));
  EXPECT_FALSE(bcryptMatches(*h, ""));
  Result<std::string> again = bcryptHash("s3cret pass");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *h);  // a new salt every time
}

TEST(Bcrypt, OtherWritersHashesVerify) {
  // Published test vectors and a "$2y$" hash made by another tool.
  EXPECT_TRUE(bcryptMatches("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
  EXPECT_TRUE(bcryptMatches("$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""));
  EXPECT_FALSE(bcryptMatches("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*V"));
  EXPECT_TRUE(bcryptMatches("$2y$04$abcdefghijklmnopqrstuughE8Ev8uGFaUgY2cNEySvxngrb/Jzdm", "password"));
}

// The table every build shares: the platform's bcrypt and our own eksblowfish (the Windows one)
// both give libxcrypt's hashes, and a hash never matches a password one byte longer.
TEST(Bcrypt, VectorTable) {
  for (const bcrypt_vectors::Vector& v : bcrypt_vectors::kVectors) {
    SCOPED_TRACE(v.hash);
    EXPECT_TRUE(bcryptMatches(v.hash, v.password));
    EXPECT_FALSE(bcryptMatches(v.hash, std::string(v.password) + "x"));
    Result<std::string> ours = bcryptWithSetting(v.password, v.hash);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    EXPECT_EQ(*ours, v.hash);
  }
  Result<std::string> tooLong = bcryptWithSetting(std::string(73, 'q'), kVectorsLongest());
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().message(), "bcrypt: password length exceeds 72 bytes");
}

TEST(Bcrypt, RefusesPasswordsOver72Bytes) {
  std::string max(72, 'p');
  Result<std::string> h = bcryptHash(max);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(bcryptMatches(*h, max));
  // bcrypt itself would ignore the 73rd byte and match; we refuse instead.
  EXPECT_FALSE(bcryptMatches(*h, max + "x"));
  Result<std::string> tooLong = bcryptHash(max + "x");
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().message(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_FALSE(bcryptHash(std::string("a\0b", 3)).ok());
}

TEST(Bcrypt, MalformedHashNeverMatches) {
  for (const char* hash : {"", "*0", "*1", "$2b$10$", "$2b$10$short", "plain", "$1$abc$def",
                           "$2b$99$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
                           "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe"}) {
    EXPECT_FALSE(bcryptMatches(hash, "U*U")) << hash;
    EXPECT_FALSE(bcryptMatches(hash, "")) << hash;
  }
}

}  // namespace
}  // namespace base
