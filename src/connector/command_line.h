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

/// The whole program for the arguments after the program name; returns the exit status. Help,
/// version and service print and return; otherwise the relay runs, in the console or as the
/// service, and a settings or listen error ends it with a fatal log line (status 1).
int commandLine(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace connector
