#include "src/hub/session/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/os/fd.h"
#include "src/os/os.h"

extern char** environ;

namespace hub::session {
namespace {

using Clock = std::chrono::steady_clock;

// The output a run keeps: past kOutputHigh bytes, the oldest are dropped down to kOutputKeep, so
// that a child that prints without end cannot exhaust the hub's memory in its time limit.
constexpr size_t kOutputHigh = 8 << 20;  // bytes
constexpr size_t kOutputKeep = 4 << 20;  // bytes

// A signal's description, lower case in the middle of our lines; sigdescr_np, unlike strsignal, is thread-safe.
std::string signalText(int sig) {
  const char* name = ::sigdescr_np(sig);
  std::string text = name ? name : fmt::format("signal {}", sig);
  if (!text.empty()) text[0] = base::ascii::toLower(text[0]);
  return text;
}

base::Error statusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return base::Error();
    return base::Error(fmt::format("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return base::Error(text);
  }
  return base::Error(fmt::format("wait status {}", status));
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Reads what the pipe holds now (non-blocking). False once the pipe has ended or failed.
bool drain(int fd, std::string& out) {
  // On the heap: a player's session thread keeps every stack page it ever touched.
  constexpr size_t kReadBytes = 16384;
  auto buf = std::make_unique_for_overwrite<char[]>(kReadBytes);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kReadBytes);
    if (n > 0) {
      out.append(buf.get(), static_cast<size_t>(n));
      if (out.size() > kOutputHigh) out.erase(0, out.size() - kOutputKeep);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of output, or a read error
  }
}

// True once the child has exited, without reaping it (the zombie keeps its process group's id taken).
bool hasExited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

/// The spawn attributes and file actions, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

base::Result<std::string> lookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir.push_back('.');  // not dir = ".": g++ 12 -O3 warns falsely (-Wrestrict) on that
    std::string candidate = dir + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return base::Error(fmt::format("cannot start \"{}\": no program of that name on the search path (PATH)", program));
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::optional<std::string>& stdinText, std::chrono::milliseconds limit) {
  ChildRun run;
  const Clock::time_point deadline = Clock::now() + limit;
  if (program.empty()) {
    run.err = base::Error("no program is set");
    return run;
  }
  base::Result<std::string> path = lookPath(program);
  if (!path.ok()) {
    run.err = path.error();
    return run;
  }

  // Every descriptor made here is close-on-exec, so that a child started at the same moment by
  // another session never holds this child's pipes open.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.err = base::Error("pipe: " + os::errorText(errno));
    return run;
  }
  os::Fd outRead(fds[0]), outWrite(fds[1]);

  // Standard input is written into its pipe before the child starts and the pipe is then closed:
  // the texts are short (a password and a line feed), so they fit in the pipe's buffer, and the hub
  // never writes to a pipe whose reader may have gone.
  os::Fd inRead;
  if (stdinText) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      run.err = base::Error("pipe: " + os::errorText(errno));
      return run;
    }
    inRead.reset(fds[0]);
    os::Fd inWrite(fds[1]);
    size_t done = 0;
    while (done < stdinText->size()) {
      ssize_t n = ::write(inWrite.get(), stdinText->data() + done, stdinText->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        run.err = base::Error("standard input text too long for the pipe");
        return run;
      }
      done += static_cast<size_t>(n);
    }
  }

  SpawnSetup setup;
  if (stdinText) {
    posix_spawn_file_actions_adddup2(&setup.actions, inRead.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Its own process group, so that the time limit reaches whatever the child starts in turn;
  // default signal handling and no blocked signals, whatever the hub's threads have set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);

  std::vector<std::string> argStore;
  argStore.reserve(args.size() + 1);
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) {
    run.err = base::Error(fmt::format("cannot start \"{}\": {}", *path, os::errorText(rc)));
    return run;
  }
  run.started = true;
  outWrite.reset();
  inRead.reset();
  ::fcntl(outRead.get(), F_SETFL, ::fcntl(outRead.get(), F_GETFL) | O_NONBLOCK);
  os::Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec

  bool outputOpen = true;
  bool exited = false;
  for (;;) {
    if (!exited) exited = hasExited(pid);
    if (!outputOpen && exited) break;
    Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfds[2];
    nfds_t count = 0;
    if (outputOpen) pfds[count++] = pollfd{outRead.get(), POLLIN, 0};
    if (!exited && pidFd.get() >= 0) pfds[count++] = pollfd{pidFd.get(), POLLIN, 0};
    // Without a pidfd the child's exit is noticed by looking again every 10 ms.
    int wait = static_cast<int>(left);
    if (!exited && pidFd.get() < 0) wait = std::min(wait, 10);
    int n = ::poll(pfds, count, wait);
    if (n < 0 && errno != EINTR) break;
    if (outputOpen) outputOpen = drain(outRead.get(), run.output);
  }

  // Whatever is left of the group goes now (the child itself too when the limit ran out). The
  // child is not reaped before this, so its process group id cannot have been taken by another.
  ::kill(-pid, SIGKILL);
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (outputOpen) drain(outRead.get(), run.output);
  run.err = statusError(status);
  return run;
}

}  // namespace hub::session
