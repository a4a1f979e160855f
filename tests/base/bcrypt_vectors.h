// bcrypt hashes at cost 10, made by libxcrypt: every build's bcrypt must give exactly these.
#pragma once

namespace bcrypt_vectors {

// One known answer. The test passes hash to bcryptWithSetting as the setting and also expects it
// back unchanged, so it must be a whole 60-character bcrypt string whose prefix, cost and salt are
// the ones that produced it.
struct Vector {
  // Ends at its first zero byte, so a password containing one cannot be listed here; non-ASCII
  // text is spelled as UTF-8 bytes.
  const char* password;
  const char* hash;
};

// Rows come in pairs, $2a$ then $2b$, with the same password and salt, and the hashes differ only
// in that prefix. The bcrypt test takes row 10 by number, so add new rows at the end.
inline constexpr Vector kVectors[] = {
    {"", "$2a$10$abcdefghijklmnopqrstuujr5dF95nlffmIUNubpV71FPx1zncrEm"},
    {"", "$2b$10$abcdefghijklmnopqrstuujr5dF95nlffmIUNubpV71FPx1zncrEm"},
    {"U*U", "$2a$10$CCCCCCCCCCCCCCCCCCCCC.KgQljzbljH4iwhlg3oTf8buusOTZRX6"},
    {"U*U", "$2b$10$CCCCCCCCCCCCCCCCCCCCC.KgQljzbljH4iwhlg3oTf8buusOTZRX6"},
    {"correct horse battery staple", "$2a$10$......................vicDc9Z4ORMubWrVaJMicVy8brvECK."},
    {"correct horse battery staple", "$2b$10$......................vicDc9Z4ORMubWrVaJMicVy8brvECK."},
    {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93", "$2a$10$9876543210zyxwvutsrqpO9M63uw8mP.W0KZeHo61AAjbtgLxt4rS"},
    {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93", "$2b$10$9876543210zyxwvutsrqpO9M63uw8mP.W0KZeHo61AAjbtgLxt4rS"},
    // 71 and 72 bytes: the terminating zero byte is part of the key only for the first.
    {"ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp",
     "$2a$10$Lk3o5QmR1sGH8bDzW0yXeu1PwMcIIaZy2qROfQJt3de2.LJzGtv96"},
    {"ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp",
     "$2b$10$Lk3o5QmR1sGH8bDzW0yXeu1PwMcIIaZy2qROfQJt3de2.LJzGtv96"},
    {"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
     "$2a$10$abcdefghijklmnopqrstuum304uzkI4xU2cF47dE.NM122m3yFy7a"},
    {"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
     "$2b$10$abcdefghijklmnopqrstuum304uzkI4xU2cF47dE.NM122m3yFy7a"},
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
     "$2a$10$CCCCCCCCCCCCCCCCCCCCC.fb7e.Sp880qxmZ84XcNBJCAsAcR0b0u"},
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
     "$2b$10$CCCCCCCCCCCCCCCCCCCCC.fb7e.Sp880qxmZ84XcNBJCAsAcR0b0u"},
};

}  // namespace bcrypt_vectors
