/*
 * Gives the store its Windows file, randomness and path helpers. One-time file creation writes and
 * flushes a temporary file beside the target, closes it, and then moves it to the final name,
 * deleting the temporary file when a step fails. Large buffers are handled in chunks because the
 * system calls take 32-bit lengths.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "src/hub/store/platform.h"
#include "src/os/handle_windows.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"

namespace hub::store::platform {
namespace {

base::Error winError(std::string_view op, const std::string& path, DWORD code) {
  return base::Error(fmt::format("{} {}: {}", op, path, os::errorText(static_cast<int>(code))));
}

using os::Handle;

// Writes data to a new file at path, flushed to the disk.
base::Error writeNew(const std::string& path, std::string_view data) {
  Handle file(CreateFileW(os::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == nullptr) return winError("open", path, GetLastError());
  while (!data.empty()) {
    // At most 1 GiB per call, to fit a DWORD: 2.5 GiB takes at least three writes. The view
    // advances by what was written, not by what was asked.
    DWORD chunk = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data(), chunk, &written, nullptr)) return winError("write", path, GetLastError());
    data.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) return winError("sync", path, GetLastError());
  // The file was opened without any sharing, so it has to be closed before createFileOnce can move
  // it; closing here also lets a failure be reported.
  if (!file.close()) return winError("close", path, GetLastError());
  return {};
}

}  // namespace

// A file held open without FILE_SHARE_DELETE cannot be replaced, and MoveFileEx over one held
// with it is refused on older systems: nothing is held here.
std::unique_ptr<HeldFile> holdFile(const std::string&) { return nullptr; }

base::Error createFileOnce(const std::string& path, std::string_view data, bool* existed) {
  *existed = false;
  // The process id keeps two processes creating the same path from writing into one temporary
  // file. A leftover of that name is overwritten, as writeNew opens with CREATE_ALWAYS.
  std::string tmp = fmt::format("{}.{}.tmp", path, GetCurrentProcessId());
  if (base::Error err = writeNew(tmp, data)) {
    DeleteFileW(os::widen(tmp).c_str());
    return err;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails rather than replace a file already there.
  if (!MoveFileExW(os::widen(tmp).c_str(), os::widen(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    // Saved first, because DeleteFileW may overwrite the thread's last error.
    DWORD code = GetLastError();
    DeleteFileW(os::widen(tmp).c_str());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      *existed = true;
      return {};
    }
    return winError("rename " + tmp, path, code);
  }
  return {};
}

void randomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ULONG chunk = len > 1u << 30 ? 1u << 30 : static_cast<ULONG>(len);
    // With this flag the algorithm handle must be null; a status of 0 is success, and then the
    // whole chunk is filled.
    if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      std::fprintf(stderr, "quorvel: the random source failed\n");
      std::abort();
    }
    p += chunk;
    len -= chunk;
  }
}

std::string defaultJSExec() { return "C:\\sbbs\\exec\\jsexec.exe"; }

std::string defaultSBBSCtrl() { return "C:\\sbbs\\ctrl"; }

bool isForeignPath(std::string_view) { return false; }

// "C:\sbbs" and "C:\sbbs\" both give "C:\sbbs\ctrl" for "ctrl"; an empty dir gives the name alone.
std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '\\' || dir.back() == '/') return fmt::format("{}{}", dir, name);
  return fmt::format("{}\\{}", dir, name);
}

}  // namespace hub::store::platform
