/*
 * Gives the store its POSIX file, randomness and path helpers. The longest path is the one-time
 * file creation: data goes into a temporary file beside the target, is flushed and closed, gets
 * its final name through a hard link, and then the folder is flushed. In that order the final name
 * is not given before the content has been synced. Failures on this path come back as errors
 * naming the operation and path, while a failed random source ends the process.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "src/hub/store/platform.h"
#include "src/os/fd.h"
#include "src/os/os.h"

namespace hub::store::platform {
namespace {

// "open /path: no such file or directory": the call, the path and the system's reason.
base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, os::errorText(err)));
}

using os::Fd;

base::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    // write may take fewer bytes than asked: if 4096 of 10000 go out, the view shrinks to the
    // remaining 5904 and the loop goes on from there.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Makes a new name in the folder lasting.
base::Error syncFolder(const std::string& path) {
  std::string dir = os::folderOf(path);
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return sysError("open", dir, errno);
  // fsync gives EINVAL for a descriptor that does not support syncing, so such a folder does not
  // make the whole creation fail.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return sysError("sync", dir, errno);
  return {};
}

// Writes data to a new descriptor's file, flushes it and closes it.
base::Error writeSyncClose(Fd& fd, std::string_view data, const std::string& path) {
  if (base::Error err = writeAll(fd.get(), data, path)) return err;
  if (::fsync(fd.get()) != 0) return sysError("sync", path, errno);
  if (fd.close() != 0) return sysError("close", path, errno);
  return {};
}

}  // namespace

namespace {

class heldFd : public HeldFile {
 public:
  explicit heldFd(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;
};

}  // namespace

std::unique_ptr<HeldFile> holdFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  return std::make_unique<heldFd>(std::move(fd));
}

base::Error createFileOnce(const std::string& path, std::string_view data, bool* existed) {
  *existed = false;
  // Write a private temporary file in full, then give it the name with link(), which fails rather
  // than replace a file that is already there: a half-written file never carries the name.
  std::string tmpl = path + ".XXXXXX";
  // mkostemp overwrites the six X's in place, so it needs a writable, null-terminated copy; tmp
  // below takes the name it chose.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return sysError("create", tmpl, errno);
  std::string tmp(name.data());
  // Removes the temporary name on every return from here on. After a successful link the content
  // lives on under path, because unlinking drops only one of its two names.
  struct Unlink {
    const std::string& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } removeTmp{tmp};
  if (base::Error err = writeSyncClose(fd, data, tmp)) return err;
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      *existed = true;
      return {};
    }
    return sysError("link", path, errno);
  }
  return syncFolder(path);
}

void randomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quorvel: the random source failed: %s\n", os::errorText(errno).c_str());
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked, so move on by what arrived and ask again for
    // the rest.
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::string defaultJSExec() { return "/sbbs/exec/jsexec"; }

std::string defaultSBBSCtrl() { return "/sbbs/ctrl"; }

bool isForeignPath(std::string_view path) {
  // "C:/sbbs" counts by its drive letter alone and "sbbs\ctrl" by its backslash; "/sbbs/ctrl"
  // passes as local.
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive || path.find('\\') != std::string_view::npos;
}

// Resolves the path as text, without looking at the disk, so symbolic links play no part. "/sbbs"
// with "../../x" gives "/x", since ".." at the root is dropped, while "a" with "../../b" gives
// "../b", since a relative path must keep it. A name with a leading slash still lands under a
// non-empty dir, and two empty inputs give ".".
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string whole = dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
  bool rooted = !whole.empty() && whole[0] == '/';
  std::vector<std::string_view> parts;
  // parts holds views into whole, so whole must stay unchanged until out is built.
  std::string_view rest = whole;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

}  // namespace hub::store::platform
