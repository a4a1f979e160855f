// quorvel-connector: carries a member BBS's RLogin door launches to the hub over SSH.
#include <cstdio>
#include <string>
#include <vector>

#include "src/connector/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return connector::commandLine(args, stdout, stderr);
}
