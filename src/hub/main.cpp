// quorvel: the hub server and the operator's administration tool.
#include <cstdlib>
#include <iostream>

#include "src/base/log.h"
#include "src/hub/cli/cli.h"
#include "src/os/os.h"

// Starts networking before any command runs, returning 1 with a message on std::cerr if that
// fails; otherwise the process exits with the status hub::cli::run returns.
int main(int argc, char** argv) {
  base::setLogJournal(os::stderrIsJournal());
  if (base::Error err = os::startNetworking()) {
    std::cerr << "quorvel: " << err.message() << '\n';
    return 1;
  }
  hub::cli::Env env;
  if (const char* dir = std::getenv("QUORVEL_DIR")) env.quorvelDir = dir;
  int status = hub::cli::run(os::arguments(argc, argv), env, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
