/*
 * Serialises work between processes and between handles through an exclusive lock on one byte of a
 * file, created when missing. One function waits for the lock and runs a callback under it; the
 * other makes a single attempt and hands the caller an object that keeps the lock for as long as
 * it lives. Both lock the same byte, so they exclude each other when given the same path.
 */
#include <windows.h>

#include <fmt/format.h>

#include "src/hub/store/platform.h"
#include "src/os/handle_windows.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"

namespace hub::store::platform {

base::Error withLock(const std::string& path, const std::function<base::Error()>& fn) {
  os::Handle file(CreateFileW(os::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == nullptr) {
    return base::Error(fmt::format("open {}: {}", path, os::errorText(static_cast<int>(GetLastError()))));
  }
  // An exclusive, waiting lock on byte 0 (length 1). Locks of LockFileEx belong to the handle, so a
  // second handle of this same process waits too.
  OVERLAPPED at = {};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    return base::Error(fmt::format("lock {}: {}", path, os::errorText(static_cast<int>(code))));
  }
  // Calling withLock on the same path from inside fn would open a second handle and wait forever
  // for this one.
  base::Error result = fn();
  OVERLAPPED release = {};
  UnlockFileEx(file.get(), 0, 1, 0, &release);  // closing the handle releases it anyway
  return result;
}

namespace {

struct handleLock : HeldLock {
  explicit handleLock(HANDLE h) : file(h) {}
  os::Handle file;  // closing it lets go of the lock
};

}  // namespace

base::Result<std::unique_ptr<HeldLock>> tryLock(const std::string& path) {
  // The new handle goes straight into the lock object, so the early returns below close it through
  // that object's destructor.
  auto lock = std::make_unique<handleLock>(CreateFileW(os::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (lock->file.get() == nullptr) {
    return base::Error(fmt::format("open {}: {}", path, os::errorText(static_cast<int>(GetLastError()))));
  }
  OVERLAPPED at = {};
  if (!LockFileEx(lock->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    // A lock held elsewhere is an ordinary outcome, told by an empty pointer in a successful
    // result.
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::unique_ptr<HeldLock>();
    return base::Error(fmt::format("lock {}: {}", path, os::errorText(static_cast<int>(code))));
  }
  return std::unique_ptr<HeldLock>(std::move(lock));
}

}  // namespace hub::store::platform
