// The quorvel command line: the folder option, the dispatch of the command word, the help text,
// and the commands of the hub as a whole and of its member BBSes, doors and players.
// It prints and decides exit statuses; the files themselves are the Store's business.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/time.h"

namespace hub::cli {


/// What the command line reads from the process environment.
struct Env {
  std::optional<std::string> quorvelDir;  ///< QUORVEL_DIR, when set
};

/// Runs one command line (the words after the program's name) and returns the exit status:
/// 0 success, 1 a failed command ("quorvel: <error>" on err), 2 no command or a wrong option.
int run(const std::vector<std::string>& args, const Env& env, std::ostream& out, std::ostream& err);

/// The folder used when -d is not given: QUORVEL_DIR, or the platform's default when unset or empty.
std::string defaultFolder(const Env& env);

/// The help text, ending in a line feed.
std::string helpText();

/// The help text's entry of the service command, lines ending in line feeds: the Windows service
/// on Windows, the systemd unit on Linux (platform_*.cpp).
std::string serviceHelp();

/// What service install prints once the service is installed (platform_*.cpp); user is the
/// account it runs as on Linux (empty: root).
std::string installedText(const std::string& folder, const std::string& user);

/// "usage: quorvel <usage>" when words (the command word and its arguments) has fewer than n entries.
base::Error need(const std::vector<std::string>& words, size_t n, std::string_view usage);

/// Leaves a request file for the running server at path and waits until the server's watcher has
/// taken it (about a second); after 5 s the file goes again and the error says so.
base::Error askServer(const std::string& path);

/// "never" for the zero time, else the local time as "2006-01-02 15:04".
std::string when(const base::Time& t);

/// Aligns tab-terminated cells into columns as a tab writer with no minimum width, padding 2 and
/// space padding does: each cell that ends in a tab is padded to the widest cell of its column
/// block plus 2; the last cell of a line is written as it is.
std::string alignColumns(std::string_view text);
/// The same, written to out as it is laid out.
void alignColumns(std::string_view text, std::ostream& out);

/// Reads a whole number at the start of text the way a formatted-input scanner does: blanks
/// skipped, an optional sign, base prefixes 0b 0o 0x and a leading 0 for octal, underscores
/// between digits; the rest of the text is ignored.
base::Result<int64_t> scanInt(std::string_view text);

}  // namespace hub::cli
