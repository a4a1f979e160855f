// The standard hub of the tests and benchmarks: the default settings with one enabled member BBS
// and two enabled doors, a door BBS address and an account program.
#pragma once

#include <string>
#include <vector>

#include "src/hub/store/records.h"

namespace test_support {

struct TestHubOptions {
  std::string listen = "127.0.0.1:0";  ///< the hub's listen address
  std::string doorBBS;                  ///< the door BBS's RLogin address
  std::string jsexec;                   ///< the account program (jsexec or a stand-in)
  std::string tag = "ABC";              ///< the member BBS
  std::string name = "Alpha";
  std::string user = "alpha";           ///< its SSH user and password
  std::string password = "bbs-secret";
  std::vector<hub::store::Door> doors = {hub::store::Door{"lord", "Legend of the Red Dragon", "LORD", true},
                                         hub::store::Door{"bre", "Barren Realms Elite", "BRE", true}};
};

/// The hub record for options (the password bcrypt-hashed as the hub keeps it).
hub::store::Hub testHub(const TestHubOptions& options);

}  // namespace test_support
