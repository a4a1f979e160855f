// Running a door-BBS program as a child process: an argument vector (never a shell), an optional
// text on standard input, standard output and standard error gathered into one buffer, and a time
// limit after which the child and everything it started in its process group are killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "src/base/error.h"

namespace hub::session {

/// What one run of a child process gave.
struct ChildRun {
  std::string output;    ///< standard output and standard error, interleaved as written
  base::Error err;       ///< why the run failed: the start error, "exit status N", "signal: killed"; empty on exit status 0
  bool started = false;  ///< the program ran: false when err is a start error (one plain sentence)
};

/// Starts program (a path, or a bare name looked up on PATH) with args, feeds it stdinText
/// (none: the child reads from /dev/null) and waits until it has exited and closed its output,
/// or until limit has passed; then the child's process group is killed and the child reaped.
/// The child inherits none of the hub's other file descriptors.
ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::optional<std::string>& stdinText, std::chrono::milliseconds limit);

/// Start errors name the program and the reason in one sentence, as the hub's log shows them:
/// "cannot start \"jsexec\": no program of that name on the search path (PATH)",
/// "cannot start \"/sbbs/exec/jsexec\": no such file or directory", "no program is set".
///
/// Where a bare program name is found on PATH, as exec would find it; a name with a "/" as it is.
base::Result<std::string> lookPath(const std::string& program);

}  // namespace hub::session
