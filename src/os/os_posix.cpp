#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/os/fd.h"
#include "src/os/os.h"

namespace os {

base::Result<std::string> executablePath() {
  std::string exe(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n < 0) return base::Error("readlink /proc/self/exe: " + errorText(errno));
  if (static_cast<size_t>(n) >= exe.size()) return base::Error("readlink /proc/self/exe: path too long");
  exe.resize(static_cast<size_t>(n));
  return exe;
}

std::string errorText(int code) {
  char buf[256];
  // The GNU strerror_r returns the text (in buf or a static string); unlike strerror it is thread-safe.
  std::string text = strerror_r(code, buf, sizeof buf);
  // "Connection refused" reads "connection refused" in the middle of a line; "EOF"-like
  // all-capital words stay as they are.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = base::ascii::toLower(text[0]);
  }
  return text;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

base::Error startNetworking() { return base::Error(); }

FILE* openLogFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return nullptr;
  FILE* f = ::fdopen(fd.get(), "a");
  if (f != nullptr) fd.release();  // the FILE owns it now
  return f;
}

namespace {

base::Error fileError(std::string_view op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, errorText(err)));
}

// *code, when given, is set to the system's error code of a failure.
base::Error writeAll(int fd, std::string_view data, const std::string& path, int* code = nullptr) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      if (code) *code = err;
      return fileError("write", path, err);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Error();
}

// The file at path opened for reading; *missing, when given, tells whether it failed for want of
// the file.
base::Result<Fd> openToRead(const std::string& path, bool* missing) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (missing) *missing = fd.get() < 0 && errno == ENOENT;
  if (fd.get() < 0) return fileError("open", path, errno);
  return fd;
}

// A buffer of many MB (players.json read whole) is worth huge pages where the system gives them on
// request: filling it then costs a few page faults rather than one per 4 KiB, which on some
// virtual machines is most of the time a large file takes to read. Only a hint.
void adviseLarge(char* data, size_t size) {
  constexpr size_t kLarge = 4 << 20;
  if (size < kLarge) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

base::Result<std::string> readFile(const std::string& path, bool* missing) {
  base::Result<Fd> opened = openToRead(path, missing);
  if (!opened.ok()) return opened.error();
  Fd fd = std::move(*opened);
  // Straight into the string, sized from the file: a large buffer on the stack would stay in the
  // resident memory of every session thread that ever read players.json.
  // The string gets its room once: growing it as the reads come would copy the text and leave a
  // buffer twice its size in the resident memory while it lives (players.json may be tens of MB).
  std::string out;
  struct stat st {};
  size_t room = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  out.reserve(room + 4096);
  adviseLarge(out.data(), out.capacity());
  for (;;) {
    size_t had = out.size();
    out.resize(had + room);
    ssize_t n = ::read(fd.get(), out.data() + had, room);
    out.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path, errno);
    }
    if (n == 0) break;
    // Then the end of the file, found by a small read; a file that grew while it was read takes
    // reads as large as what it holds.
    room = static_cast<size_t>(n) < room ? 4096 : std::max<size_t>(4096, out.size());
  }
  return out;
}

base::Result<bool> fileHolds(const std::string& path, std::string_view text, bool* missing) {
  base::Result<Fd> opened = openToRead(path, missing);
  if (!opened.ok()) return opened.error();
  Fd fd = std::move(*opened);
  std::vector<char> buf(64 * 1024);  // on the heap, for the same reason as readFile
  size_t at = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path, errno);
    }
    if (n == 0) return at == text.size();
    size_t got = static_cast<size_t>(n);
    if (got > text.size() - at || std::memcmp(buf.data(), text.data() + at, got) != 0) return false;
    at += got;
  }
}

base::Error writeFile(const std::string& path, std::string_view data, int mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fileError("open", path, errno);
  if (base::Error err = writeAll(fd.get(), data, path)) return err;
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fileError("chmod", path, errno);
  if (fd.close() != 0) return fileError("close", path, errno);
  return base::Error();
}

base::Error replaceFile(const std::string& path, std::string_view data, const Replacement& how, FileFailure* failed) {
  const std::string tmp = how.temporary.empty() ? path + ".tmp" : how.temporary;
  bool opened = false;
  auto fail = [&](const char* step, const std::string& file, int code) {
    if (failed) *failed = FileFailure{step, code};
    std::string_view verb(step);
    return fileError(verb.substr(0, verb.find(' ')), file, code);  // "sync folder" reads "sync <folder>: ..."
  };
  base::Error err = [&]() -> base::Error {
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (how.newTemporary ? O_EXCL : 0) |
                (how.noFollow ? O_NOFOLLOW : 0);
    Fd fd(::open(tmp.c_str(), flags, how.mode));
    if (fd.get() < 0) return fail("open", tmp, errno);
    opened = true;
    int code = 0;
    if (base::Error e = writeAll(fd.get(), data, tmp, &code)) {
      if (failed) *failed = FileFailure{"write", code};
      return e;
    }
    if (how.setMode && ::fchmod(fd.get(), static_cast<mode_t>(how.mode)) != 0) return fail("chmod", tmp, errno);
    if (how.syncFile && ::fsync(fd.get()) != 0) return fail("sync", tmp, errno);
    if (fd.close() != 0) return fail("close", tmp, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", tmp, errno);
    return base::Error();
  }();
  if (err) {
    if (opened || how.removeUnopened) ::unlink(tmp.c_str());
    return err;
  }
  if (how.syncFolder) {
    const std::string dir = folderOf(path);
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail("open folder", dir, errno);
    // Some file systems cannot flush a folder (EINVAL): the rename is as lasting as they make it.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail("sync folder", dir, errno);
  }
  return base::Error();
}

base::Error appendFile(const std::string& path, std::string_view data, int mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
  if (fd.get() < 0) return fileError("open", path, errno);
  if (base::Error err = writeAll(fd.get(), data, path)) return err;
  if (fd.close() != 0) return fileError("close", path, errno);
  return base::Error();
}

base::Result<bool> folderOpenToOthers(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fileError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return base::Error(path + ": not a folder");
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

base::Error makeFolders(const std::string& path) {
  auto fail = [&](int err) { return base::Error(fmt::format("mkdir {}: {}", path, errorText(err))); };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Error();
    return fail(ENOTDIR);
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (base::Error err = makeFolders(path.substr(0, j - 1))) return err;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    int errnum = errno;
    // "foo/." and the like: the folder may exist after all.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Error();
    return fail(errnum);
  }
  return base::Error();
}

std::string ownerName(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  return found->pw_name;
}

bool runningAsRoot() { return ::geteuid() == 0; }

std::string otherOwnerForRoot(const std::string& folder) {
  if (!runningAsRoot()) return "";
  std::string owner = ownerName(folder);
  return owner == "root" ? "" : owner;
}

bool stderrIsJournal() {
  // systemd sets JOURNAL_STREAM to "<device>:<inode>" of the stream it connects to the journal;
  // a child whose standard error was redirected elsewhere inherits the variable, so both must match.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return std::string_view(stream) == fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev),
                                                 static_cast<unsigned long long>(st.st_ino));
}

base::Error renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::Error(fmt::format("rename {}: {}", from, errorText(errno)));
  return base::Error();
}

std::string packagedHubFolderFor(const std::string& exe) {
  // As the packaged connector finds its settings in /etc: where the package put the program, the
  // package's folder; a program built from source and installed elsewhere keeps /opt/quorvel.
  return exe == "/usr/bin/quorvel" ? "/var/lib/quorvel" : "";
}

std::string packagedHubFolder() {
  base::Result<std::string> exe = executablePath();
  return exe.ok() ? packagedHubFolderFor(*exe) : "";
}

std::string defaultHubFolder() {
  std::string packaged = packagedHubFolder();
  return packaged.empty() ? "/opt/quorvel" : packaged;
}

char pathSeparator() { return '/'; }

bool isPathSeparator(char c) { return c == '/'; }

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

long processId() { return static_cast<long>(::getpid()); }

}  // namespace os
