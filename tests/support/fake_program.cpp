/*
 * Writes a shell script that stands in for another program, then controls and observes it through
 * files alone. The response methods write the output, the exit status and some flag files into the
 * state folder, and a run of the script looks at them as it goes. Each run in turn leaves a
 * numbered folder there, which calls() reads back and waitForCalls() polls. Nothing is shared in
 * memory, so the runs can be children of any process that can reach the folder.
 */
#include "tests/support/fake_program.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"

namespace test_support {

namespace {

/// text in single quotes for sh.
std::string shellQuote(const std::string& text) {
  // Within single quotes sh takes every character literally except the quote itself, so only that
  // one needs care: it ends the quoting, adds an escaped quote and starts again. The text a'b
  // becomes 'a'\''b'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Ends the whole test process when the write fails, so callers go on without checking a result.
void mustWrite(const std::string& path, const std::string& content, unsigned mode = 0644) {
  if (!writeFile(path, content, mode)) {
    std::fprintf(stderr, "FakeProgram: cannot write %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace

FakeProgram::FakeProgram(const std::string& folder, const std::string& name)
    : folder_(folder), path_(folder + "/" + name), state_(folder + "/" + name + ".calls") {
  std::error_code ec;
  std::filesystem::create_directories(state_, ec);
  if (ec) {
    std::fprintf(stderr, "FakeProgram: cannot create %s: %s\n", state_.c_str(), ec.message().c_str());
    std::abort();
  }
  // The script reads the output and status files on every run, so they have to exist before anyone
  // can start it.
  respond("OK 1\n", 0);
  // Each call takes the next free number by mkdir (atomic, so calls running at once never share a
  // folder), writes each argument to a file of its own (any bytes survive), marks the arguments
  // complete, reads its input, then answers as the response files say.
  std::string script = "#!/bin/sh\n"
                       "# Test stand-in for a door BBS program: records its calls, answers as told.\n"
                       "d=" + shellQuote(state_) + "\n"
                       "n=0\n"
                       "while ! mkdir \"$d/$n\" 2>/dev/null; do n=$((n+1)); done\n"
                       "c=\"$d/$n\"\n"
                       "echo $$ > \"$c/pid\"\n"
                       "i=0\n"
                       "for a in \"$@\"; do printf '%s' \"$a\" > \"$c/arg.$i\"; i=$((i+1)); done\n"
                       "echo $i > \"$c/argc\"\n"
                       "if [ ! -e \"$d/ignore-input\" ]; then cat > \"$c/input\"; touch \"$c/input-ended\"; fi\n"
                       "if [ -e \"$d/to-stderr\" ]; then cat \"$d/output\" >&2; else cat \"$d/output\"; fi\n"
                       "if [ -e \"$d/hang\" ]; then sleep 600 & echo $! > \"$c/grandchild\"; wait; fi\n"
                       "exit $(cat \"$d/status\")\n";
  mustWrite(path_, script, 0755);
}

// A flag is an empty file that the script tests for existence only. Clearing one that was never
// set is no error.
void FakeProgram::setFlag(const char* flag, bool on) {
  std::string p = state_ + "/" + flag;
  if (on) {
    mustWrite(p, "");
  } else {
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
}

// Also clears the hang flag, so this undoes an earlier hang(); the choice made by ignoreInput()
// stays. The files are written one after another, so set the answer before starting the run that
// should give it.
void FakeProgram::respond(const std::string& output, int status, bool toStderr) {
  mustWrite(state_ + "/output", output);
  mustWrite(state_ + "/status", std::to_string(status) + "\n");
  setFlag("to-stderr", toStderr);
  setFlag("hang", false);
}

// The script prints the output before it hangs, so the caller receives it and then waits. The
// status counts only if the script's sleep runs out by itself.
void FakeProgram::hang(const std::string& output) {
  mustWrite(state_ + "/output", output);
  mustWrite(state_ + "/status", "0\n");
  setFlag("to-stderr", false);
  setFlag("hang", true);
}

void FakeProgram::ignoreInput(bool ignore) { setFlag("ignore-input", ignore); }

// The script takes the lowest free number from 0 up, so the first missing folder ends the list.
// With folders 0, 1 and 2, where 1 has no argc yet, only call 0 is returned, even if 2 is
// complete.
std::vector<FakeProgram::Call> FakeProgram::calls() const {
  std::vector<Call> out;
  for (int n = 0;; n++) {
    std::string c = state_ + "/" + std::to_string(n);
    struct stat st;
    if (::stat(c.c_str(), &st) != 0) break;
    std::string argc = readFile(c + "/argc");
    if (argc.empty()) break;  // this call has not recorded its arguments yet
    Call call;
    int count = std::atoi(argc.c_str());
    for (int i = 0; i < count; i++) call.args.push_back(readFile(c + "/arg." + std::to_string(i)));
    call.input = readFile(c + "/input");
    // The script creates this marker only after its cat has returned, so input without it may
    // still be growing.
    call.inputEnded = ::stat((c + "/input-ended").c_str(), &st) == 0;
    call.pid = static_cast<pid_t>(std::atoi(readFile(c + "/pid").c_str()));
    std::string grandchild = readFile(c + "/grandchild");
    if (!grandchild.empty()) call.grandchild = static_cast<pid_t>(std::atoi(grandchild.c_str()));
    out.push_back(std::move(call));
  }
  return out;
}

// The records come from other processes that cannot notify this one, hence the polling. The calls
// are counted before the clock is checked, so even a limit of zero looks once.
bool FakeProgram::waitForCalls(size_t n, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (calls().size() >= n) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test_support
