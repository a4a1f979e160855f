// The quorvel-connector command line: the settings path, usage, version and the service subcommands.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "src/base/error.h"

namespace connector {

/// The usage text: eight lines on Windows; on Linux with its own words for the service and a
/// line more for the packaged settings (platform_*.cpp).
std::string usageText();

/// What service install prints once the service is installed (platform_*.cpp); user is the
/// account it runs as on Linux (empty: root).
std::string installedText(const std::string& service, const std::string& settings, const std::string& user);

/// Carries out "service <args>"; returns the text to print on success.
base::Result<std::string> serviceCmd(const std::vector<std::string>& args);

/// The whole program for the arguments after the program name; returns the exit status. Help,
/// version and service print and return; otherwise the relay runs, in the console or as the
/// service, and a settings or listen error ends it with a fatal log line (status 1).
int commandLine(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace connector
