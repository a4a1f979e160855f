// Stand-ins for the door BBS's programs (jsexec, kestrine) in tests: a small shell script that
// records every call (its arguments, each byte for byte, and its standard input) and then prints
// what the test chose and exits with the chosen status, or hangs until it is killed (with a child
// of its own, to show that a time limit ends the whole process group).
// These scripts are test programs only; the hub itself starts its children without a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/base/error.h"
#include "tests/support/process.h"  // processRunning, to check that a hung call was killed

namespace test_support {

class FakeProgram {
 public:
  /// One run of the program as the script recorded it.
  struct Call {
    std::vector<std::string> args;  ///< the arguments after the program name
    std::string input;              ///< its standard input, as far as it was read
    bool inputEnded = false;        ///< standard input reached its end (the caller closed it)
    pid_t pid = -1;                 ///< the script's process
    pid_t grandchild = -1;          ///< the sleep a hanging call started, once recorded
  };

  /// Writes an executable script named `name` into folder (which must exist and outlive the fake;
  /// a TempDir) and its records into folder/name.calls. Answers "OK 1" with status 0 until told otherwise.
  FakeProgram(const std::string& folder, const std::string& name);
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;

  /// The script's absolute path (for the jsexec / kestrine settings).
  const std::string& path() const { return path_; }

  /// The next runs print output (bytes as given, on standard output, or on standard error when
  /// toStderr) and exit with status.
  void respond(const std::string& output, int status = 0, bool toStderr = false);
  /// The next runs print output and then hang (waiting for a sleep they started) until killed.
  void hang(const std::string& output = "");
  /// The next runs read no standard input at all (by default they read it to its end first).
  void ignoreInput(bool ignore = true);

  /// Every recorded call so far, in the order they started.
  std::vector<Call> calls() const;
  /// Waits until at least n calls have recorded their arguments; false after limit.
  bool waitForCalls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void setFlag(const char* flag, bool on);

  std::string folder_;
  std::string path_;
  std::string state_;  // folder_/name.calls: the response files and one folder per call
};

}  // namespace test_support
