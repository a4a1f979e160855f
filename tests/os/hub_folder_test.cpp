#include <gtest/gtest.h>

#include "src/os/os.h"

namespace {

#ifndef _WIN32
// The packaged hub (/usr/bin/quorvel) works in its service's folder; a hub built from source, or
// installed anywhere else, in /opt/quorvel.
TEST(HubFolder, PackagedProgramUsesThePackagesFolder) {
  struct {
    std::string exe, folder;
  } cases[] = {
      {"/usr/bin/quorvel", "/var/lib/quorvel"},
      {"/usr/local/bin/quorvel", ""},
      {"/usr/bin/quorvel-connector", ""},
      {"/home/op/quorvel/build/src/hub/quorvel", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::packagedHubFolderFor(c.exe), c.folder) << c.exe;
  // The tests' own program is no package's.
  EXPECT_EQ(os::packagedHubFolder(), "");
  EXPECT_EQ(os::defaultHubFolder(), "/opt/quorvel");
}
#endif

}  // namespace
