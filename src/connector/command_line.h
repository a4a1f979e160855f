// The quorvel-connector command line: the settings path, usage, version and the service subcommands.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "src/base/error.h"

namespace connector {

/// The usage text, seven lines.
std::string usageText();

/// Carries out "service <args>"; returns the text to print on success.
base::Result<std::string> serviceCmd(const std::vector<std::string>& args);

/// The whole program for the arguments after the program name. Returns the exit status for help,
/// version and service; otherwise runs the relay, which does not return.
int commandLine(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace connector
