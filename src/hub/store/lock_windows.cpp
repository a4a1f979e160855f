#include <windows.h>

#include <fmt/format.h>

#include "src/hub/store/platform.h"
#include "src/os/handle_windows.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"

namespace hub::platform {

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
  base::Error result = fn();
  OVERLAPPED release = {};
  UnlockFileEx(file.get(), 0, 1, 0, &release);  // closing the handle releases it anyway
  return result;
}

}  // namespace hub::platform
