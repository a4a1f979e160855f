// quorvel: the hub server and the operator's administration tool.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "src/hub/cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  hub::cli::Env env;
  if (const char* dir = std::getenv("QUORVEL_DIR")) env.quorvelDir = dir;
  int status = hub::cli::run(args, env, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
