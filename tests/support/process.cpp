/*
 * Starts programs with their three standard streams on pipes and moves the data until both outputs
 * end. spawn() sets up the pipes and a process group of the child's own, and pump() does the
 * reading and writing for both ways of running. run() calls pump() on the caller's thread under a
 * deadline, while a BackgroundProcess calls it on a reader thread that stores lines under a mutex
 * and signals each change. Both look at an ended child without collecting it, kill its group, and
 * only then collect it, because collecting frees the process number.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/base/quote.h"
#include "src/os/os.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace test_support {

using Clock = std::chrono::steady_clock;

namespace {

/// The parent's ends of a started child's standard streams.
struct Spawned {
  // In all four fields -1 means none. The struct closes nothing itself, so whoever receives it
  // must close the three descriptors.
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Setting the descriptor to -1 makes a second call harmless and tells pump() to leave that stream
// out.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Applies its sources in a fixed order: inherited variables, then removals, then additions. A name
// in both unsetEnv and env therefore ends up set, and the map leaves one entry per name.
std::vector<std::string> childEnvironment(const RunOptions& o) {
  std::map<std::string, std::string> env;
  if (!o.clearEnv) {
    for (char** e = environ; e && *e; e++) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& name : o.unsetEnv) env.erase(name);
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The close-on-exec flag keeps the parent's pipe ends out of the child; holding the write end of
// its own input, the child would never see that input end. The copies made by dup2 on 0, 1 and 2
// lose the flag and survive. For the same reason the parent closes the child's ends after the
// start, or its reads would never reach the end of the outputs.
base::Result<Spawned> spawn(const std::vector<std::string>& argv, const RunOptions& o) {
  if (argv.empty()) return base::Error("run: no program");
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return base::Error(std::string("pipe: ") + os::errorText(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return base::Error(std::string("pipe: ") + os::errorText(errno));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return base::Error(std::string("pipe: ") + os::errorText(errno));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The folder change happens in the child before the program is loaded, so a relative path with a
  // slash is resolved from there: bin/x with cwd /tmp starts /tmp/bin/x.
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals are inherited across the start of a program. An empty mask and
  // default actions for these three let the child react to SIGTERM even if this process blocks or
  // ignores it.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group numbered like the child's pid, which is what lets later code kill
  // the child and its descendants through the negated pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envp only points into these strings, so they must live until the program has been started.
  std::vector<std::string> envText = childEnvironment(o);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = argv[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data())
               : posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return base::Error(fmt::format("start {}: {}", argv[0], os::errorText(rc)));
  }
  // Without blocking, a large input is written piece by piece. A blocking write could wait for a
  // child that is itself stuck on a full output pipe, and neither would move again.
  for (int fd : {in[1], out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return Spawned{pid, in[1], out[0], err[0]};
}

// An exit with 3 gives code 3 and signal 0; death by SIGKILL gives code -1 and signal 9, so
// exited() is false.
ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

/// Moves data between the child's pipes: writes input, reads both outputs, until both outputs end,
/// deadline passes (returns false), or wakeFd becomes readable (returns false).
/// onOut/onErr get each chunk read.
template <class OnOut, class OnErr>
bool pump(int& inFd, int& outFd, int& errFd, std::string_view input, std::optional<Clock::time_point> deadline,
          int wakeFd, OnOut onOut, OnErr onErr) {
  size_t written = 0;
  // With nothing to send, closing at once gives the child the end of its input.
  if (input.empty()) closeFd(inFd);
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    pollfd p[4];
    int n = 0;
    // Only open descriptors enter the array, so positions shift and are remembered here. Once
    // standard output has ended, for example, standard error sits at index 0 and iOut stays -1.
    int iOut = -1, iErr = -1, iIn = -1, iWake = -1;
    if (outFd >= 0) { iOut = n; p[n++] = {outFd, POLLIN, 0}; }
    if (errFd >= 0) { iErr = n; p[n++] = {errFd, POLLIN, 0}; }
    if (inFd >= 0) { iIn = n; p[n++] = {inFd, POLLOUT, 0}; }
    if (wakeFd >= 0) { iWake = n; p[n++] = {wakeFd, POLLIN, 0}; }
    int timeout = -1;
    if (deadline) {
      // Rounding up keeps a remaining 0.4 ms as 1 instead of 0, which would count as passed. The
      // wait is also capped to fit poll's int; after a capped wait the loop just goes round again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left, 1'000'000));
    }
    int rc = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (rc == 0) continue;  // deadline checked above
    if (iWake >= 0 && (p[iWake].revents & POLLIN)) return false;
    // Reads one chunk per round, so neither output can starve the other. A result of 0 is the end
    // of the stream; EAGAIN and EINTR leave it open for the next round.
    auto drain = [&](int& fd, auto& sink) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        sink(std::string_view(buf, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeFd(fd);
      }
    };
    // Any event counts, not just POLLIN: a pipe whose writers are gone may report only a hang-up,
    // and the read is what finds the end.
    if (iOut >= 0 && p[iOut].revents) drain(outFd, onOut);
    if (iErr >= 0 && p[iErr].revents) drain(errFd, onErr);
    if (iIn >= 0 && p[iIn].revents) {
      ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Closing after the last byte is what tells the child that its input is complete.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeFd(inFd);
    }
  }
  return true;
}

}  // namespace

// One deadline covers both the pumping and the wait for the exit that follows. If the program
// cannot be started, only the error is set and the status keeps its code of -1.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult r;
  base::Result<Spawned> s = spawn(argv, options);
  if (!s.ok()) {
    r.error = s.error();
    return r;
  }
  Spawned c = *s;
  auto deadline = Clock::now() + options.timeout;
  auto onOut = [&](std::string_view d) { r.out.append(d); };
  auto onErr = [&](std::string_view d) { r.err.append(d); };
  bool finished = pump(c.in, c.out, c.err, options.input, deadline, -1, onOut, onErr);
  // The outputs have ended; the program may still run (it closed them, or is about to exit).
  // Look without collecting it, so that its process group stays ours to kill.
  while (finished) {
    // With WNOHANG the call also returns 0 while the child still runs, and the process id in the
    // zeroed info then stays 0. That is why the id is compared as well.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == c.pid) break;
    if (Clock::now() >= deadline) {
      finished = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Whatever the program started and left behind goes with it.
  ::kill(-c.pid, SIGKILL);
  if (!finished) {
    r.timedOut = true;
    ::kill(c.pid, SIGKILL);
    // Collect what is left; a program that escaped the group may hold the pipes, so not for long.
    pump(c.in, c.out, c.err, "", Clock::now() + std::chrono::seconds(2), -1, onOut, onErr);
  }
  closeFd(c.in);
  closeFd(c.out);
  closeFd(c.err);
  int status = 0;
  // The child has ended or been sent SIGKILL by now, so this needs no time limit; only an
  // interrupted call is repeated.
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = decode(status);
  return r;
}

// For path p, folder f and arguments a and b this runs p -d f a b. The expectation is not fatal,
// so the output is returned even after a failure. A program that could not start has code -1 and
// fails it too.
std::string hubCommand(const std::string& path, const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {path, "-d", folder};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv);
  EXPECT_EQ(r.status.code, 0) << "quorvel " << (args.empty() ? "" : args[0]) << ": " << r.error.message() << r.err;
  return r.out;
}

base::Result<std::unique_ptr<BackgroundProcess>> BackgroundProcess::start(const std::vector<std::string>& argv,
                                                                          const RunOptions& options) {
  // Created before the child, so that a failure here leaves no process behind to clean up.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return base::Error(std::string("eventfd: ") + os::errorText(errno));
  base::Result<Spawned> s = spawn(argv, options);
  if (!s.ok()) {
    ::close(wake);
    return s.error();
  }
  std::unique_ptr<BackgroundProcess> p(new BackgroundProcess());
  // Both fields must be set before the thread starts, because readLoop() reads them without the
  // lock.
  p->pid_ = s->pid;
  p->wakeFd_ = wake;
  p->reader_ = std::thread(&BackgroundProcess::readLoop, p.get(), s->in, s->out, s->err, options.input,
                           options.echoStderr);
  return p;
}

BackgroundProcess::~BackgroundProcess() {
  // The reader polls wakeFd_ and stop() may write to it, so it can be closed only after stop() has
  // joined the thread.
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void BackgroundProcess::readLoop(int inFd, int outFd, int errFd, std::string input, bool echo) {
  auto onOut = [&](std::string_view d) {
    std::lock_guard<std::mutex> lock(mu_);
    out_.append(d);
  };
  auto onErr = [&](std::string_view d) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      partial_.append(d);
      size_t nl;
      // A chunk may end in the middle of a line. After "a\nb" the line a is stored and b stays in
      // partial_ until more arrives.
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        if (echo) std::fprintf(stderr, "[pid %d] %s\n", static_cast<int>(pid_), lines_.back().c_str());
        partial_.erase(0, nl + 1);
      }
    }
    changed_.notify_all();
  };
  // There is no deadline: only the end of both outputs, a failing poll or the wake descriptor ends
  // this.
  pump(inFd, outFd, errFd, input, std::nullopt, wakeFd_, onOut, onErr);
  closeFd(inFd);
  closeFd(outFd);
  closeFd(errFd);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A last line without a line feed is kept as a line too, before errEnded_ tells waiters that
    // no more will come.
    if (!partial_.empty()) lines_.push_back(std::move(partial_));
    partial_.clear();
    errEnded_ = true;
  }
  changed_.notify_all();
}

base::Result<std::string> BackgroundProcess::waitForLine(std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  size_t found = SIZE_MAX;
  // The lines are searched before errEnded_ is considered, so one that arrived just before the end
  // is still found. As the condition also holds when the stream ended without a match, found
  // decides the result below, not the value of the wait.
  auto look = [&] {
    for (size_t i = nextLine_; i < lines_.size(); i++) {
      if (lines_[i].find(text) != std::string_view::npos) {
        found = i;
        return true;
      }
    }
    return errEnded_;
  };
  changed_.wait_for(lock, limit, look);
  if (found != SIZE_MAX) {
    // Lines skipped on the way are passed over for good: after finding b in a, b, c, the next
    // search begins at c, and a wait for a would no longer see the first line.
    nextLine_ = found + 1;
    return lines_[found];
  }
  std::string seen;
  for (const auto& l : lines_) seen += "\n  " + l;
  return base::Error(fmt::format("{} waiting for a line with {}; lines so far:{}",
                                 errEnded_ ? "standard error ended" : "timeout",
                                 base::quote(std::string(text)), seen));
}

std::vector<std::string> BackgroundProcess::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool BackgroundProcess::hasLine(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string BackgroundProcess::output() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

void BackgroundProcess::signal(int sig) {
  if (status_) return;  // collected: the pid may belong to someone else now
  ::kill(-pid_, sig);
  ::kill(pid_, sig);
}

// The first result is kept and returned by later calls, since a child can be collected only once.
// The child is looked at before the clock, so a limit of zero is a plain check.
std::optional<ExitStatus> BackgroundProcess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = Clock::now() + limit;
  for (;;) {
    // Look without collecting first: while the program is an uncollected zombie its process group
    // number cannot be reused, so what it started and left behind can still be killed safely.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = decode(status);
      return status_;
    }
    // The child can no longer be waited for, so its real end is unknown; the default status, for
    // which exited() is false, is stored so that later calls return at once.
    if (r < 0 && errno != EINTR) {
      status_ = ExitStatus{};
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A second call finds the status set and the thread joined, and just returns the stored status.
ExitStatus BackgroundProcess::stop(std::chrono::milliseconds grace) {
  if (!status_) {
    signal(SIGTERM);
    if (!wait(grace)) {
      signal(SIGKILL);
      (void)wait(std::chrono::hours(1));
    }
  }
  if (reader_.joinable()) {
    // The group was killed when the program was collected; give the pipes a moment to end, then
    // stop reading whatever still holds them open.
    std::unique_lock<std::mutex> lock(mu_);
    bool ended = changed_.wait_for(lock, std::chrono::seconds(2), [this] { return errEnded_; });
    // The reader takes the same mutex to finish, so joining it with the lock held would deadlock.
    lock.unlock();
    if (!ended) {
      // An eventfd takes exactly eight bytes, and a nonzero count makes it readable, which ends
      // pump() in the reader.
      uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
    }
    reader_.join();
  }
  return *status_;
}

bool processRunning(pid_t pid) {
  if (pid <= 0) return false;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The state letter follows the command name in parentheses: "pid (comm) S ...".
  size_t close = stat.rfind(')');
  // The name may itself contain parentheses and spaces, so the last closing one counts: in "42 (a)
  // b) S 1" it is at index 8 and the state at 10.
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  // A process that has ended but was not collected still has its entry, with state Z, so the
  // file's existence alone proves nothing.
  return state != 'Z' && state != 'X';
}

}  // namespace test_support
