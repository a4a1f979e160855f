// Running programs from tests: run one to its end with its output captured (standard output and
// standard error apart) under a time limit, or start one in the background (such as the hub's
// server) and follow its standard-error lines as they come. Children run in a process group of
// their own, so that a kill reaches the programs they started too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/base/error.h"

namespace test_support {

struct RunOptions {
  std::map<std::string, std::string> env{};  ///< set in the child's environment (over the inherited ones)
  std::vector<std::string> unsetEnv{};     ///< removed from the child's environment
  bool clearEnv = false;                   ///< start from an empty environment instead of this process's
  std::string input{};                     ///< the child's standard input, then end of input
  std::string cwd{};                       ///< working folder; empty: this process's
  std::chrono::milliseconds timeout{30'000};  ///< run(): the child is killed after this
  bool echoStderr = false;                 ///< background: copy each standard-error line to ours
};

/// How a program ended.
struct ExitStatus {
  int code = -1;   ///< exit status when it exited, else -1
  int signal = 0;  ///< the signal that ended it, else 0
  bool exited() const { return signal == 0 && code >= 0; }
};

struct RunResult {
  base::Error error;    ///< set when the program could not be started
  ExitStatus status;
  bool timedOut = false;  ///< killed at the time limit
  std::string out;        ///< standard output
  std::string err;        ///< standard error
};

/// Runs argv (argv[0] a path, or a bare name looked up on PATH) to its end: until it has exited and
/// its outputs have ended, or the time limit passes (it is then killed with its process group).
/// Programs it started and left running are killed when it ends: a test that looks for such
/// leftovers must look while the program still runs.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

/// Runs the hub program at path on the hub folder (path -d folder args...), for a test's set-up:
/// gives its standard output, and fails the calling test, naming the command and its standard
/// error, when it does not exit 0.
std::string hubCommand(const std::string& path, const std::string& folder, const std::vector<std::string>& args);

/// A program running in the background. Its standard error is read as it comes, line by line.
/// When it ends (seen by wait or stop), programs it left running in its process group are killed.
/// One owner thread calls wait/stop/signal; the line and output accessors are thread-safe.
class BackgroundProcess {
 public:
  static base::Result<std::unique_ptr<BackgroundProcess>> start(const std::vector<std::string>& argv,
                                                                const RunOptions& options = {});
  /// Stops the program if it still runs (stop()).
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }

  /// Waits for a standard-error line that contains text and returns it (without its line feed).
  /// The search starts after the line that the previous successful wait returned, so successive
  /// waits find successive lines. Fails after limit, or when the program's standard error ends first,
  /// with a text that shows the lines seen.
  base::Result<std::string> waitForLine(std::string_view text,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// Every complete standard-error line so far.
  std::vector<std::string> lines() const;
  /// True when some standard-error line so far contains text.
  bool hasLine(std::string_view text) const;
  /// Standard output so far.
  std::string output() const;

  /// Sends sig to the program's process group.
  void signal(int sig);
  /// Waits until the program ends; std::nullopt when it still runs after limit.
  std::optional<ExitStatus> wait(std::chrono::milliseconds limit);
  /// Ends the program: SIGTERM, and SIGKILL when it still runs after grace; then collects it and
  /// its output. Safe to call twice.
  ExitStatus stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  BackgroundProcess() = default;
  void readLoop(int inFd, int outFd, int errFd, std::string input, bool echo);

  pid_t pid_ = -1;
  int wakeFd_ = -1;  // eventfd: tells readLoop to give up on pipes a stray grandchild keeps open
  std::thread reader_;
  std::optional<ExitStatus> status_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mu_
  std::string partial_;             // guarded by mu_: a line not yet ended
  std::string out_;                 // guarded by mu_
  bool errEnded_ = false;           // guarded by mu_
  size_t nextLine_ = 0;             // guarded by mu_: where waitForLine starts
};

/// True while a process with this id exists and is not a zombie.
bool processRunning(pid_t pid);

}  // namespace test_support
