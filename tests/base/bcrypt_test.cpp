#include "src/base/bcrypt.h"

#include <gtest/gtest.h>

namespace base {
namespace {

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
