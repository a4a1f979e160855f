// The Windows command-line quoting of a program's arguments, kept apart from the Windows calls so
// that it is tested everywhere: the service manager's command line of a service and the command
// line of a child process are built with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os {

/// One argument quoted for a Windows command line, so that CommandLineToArgvW gives it back
/// unchanged: as it is when it has no blank or double quote, else in double quotes, with each
/// double quote and the backslashes before a double quote (or before the closing one) escaped.
std::string quoteArg(std::string_view arg);

/// The words quoted by quoteArg and joined by single spaces.
std::string commandLine(const std::vector<std::string>& words);

}  // namespace os
