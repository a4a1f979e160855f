#include "tests/support/test_hub.h"

#include <cstdio>
#include <cstdlib>

#include "src/base/bcrypt.h"

namespace test_support {

hub::Hub testHub(const TestHubSpec& spec) {
  hub::Hub h = hub::defaultHub();
  h.Settings.Listen = spec.listen;
  h.Settings.BackendRLogin = spec.doorBBS;
  h.Settings.JSExec = spec.jsexec;
  base::Result<std::string> hash = base::bcryptHash(spec.password);
  if (!hash.ok()) {
    std::fprintf(stderr, "testHub: %s\n", hash.error().message().c_str());
    std::abort();
  }
  hub::BBS bbs;
  bbs.Tag = spec.tag;
  bbs.Name = spec.name;
  bbs.SSHUser = spec.user;
  bbs.PasswordHash = *hash;
  bbs.Enabled = true;
  h.BBSes.push_back(bbs);
  h.Doors = spec.doors;
  return h;
}

}  // namespace test_support
