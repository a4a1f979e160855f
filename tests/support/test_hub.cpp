/*
 * Builds a hub record in memory from the default hub and the options; the record holds only the
 * password's bcrypt hash, so a login needs the plain one from the options.
 */
#include "tests/support/test_hub.h"

#include <cstdio>
#include <cstdlib>

#include "src/base/bcrypt.h"

namespace test_support {

hub::store::Hub testHub(const TestHubOptions& options) {
  hub::store::Hub h = hub::store::defaultHub();
  h.Settings.Listen = options.listen;
  h.Settings.BackendRLogin = options.doorBBS;
  h.Settings.JSExec = options.jsexec;
  base::Result<std::string> hash = base::bcryptHash(options.password);
  if (!hash.ok()) {
    std::fprintf(stderr, "testHub: %s\n", hash.error().message().c_str());
    std::abort();
  }
  hub::store::BBS bbs;
  bbs.Tag = options.tag;
  bbs.Name = options.name;
  bbs.SSHUser = options.user;
  bbs.PasswordHash = *hash;
  bbs.Enabled = true;
  h.BBSes.push_back(bbs);
  // Replaces the default hub's doors, so an empty list leaves none.
  h.Doors = options.doors;
  return h;
}

}  // namespace test_support
