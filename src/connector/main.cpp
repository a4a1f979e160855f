// quorvel-connector: carries a member BBS's RLogin door launches to the hub over SSH.
#include <cstdio>

#include "src/base/log.h"
#include "src/connector/command_line.h"
#include "src/os/os.h"

int main(int argc, char** argv) {
  base::setLogJournal(os::stderrIsJournal());
  if (base::Error err = os::startNetworking()) {
    base::logErrorLine(err.message());
    return 1;
  }
  return connector::commandLine(os::arguments(argc, argv), stdout, stderr);
}
