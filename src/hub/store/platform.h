// The few file-system and system calls the store needs, one implementation per platform
// (platform_posix.cpp, platform_windows.cpp; the lock in lock_posix.cpp, lock_windows.cpp).
// Error texts name the operation and the path: "open /opt/quorvel/.lock: no such file or directory".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/base/error.h"

namespace hub::store::platform {

/// A file held open: while it is held, replacing or removing the file does not yet give back its
/// space; that happens when the hold ends.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
};

/// Holds the file at path open, so that a caller that replaces it can let the old content go
/// where nobody waits for it: on a file system that discards freed blocks at once (as SSDs are
/// often mounted), dropping a file of tens of MB takes tens of ms. Nullptr when there is nothing
/// to hold, or where a file held open cannot be replaced (Windows).
std::unique_ptr<HeldFile> holdFile(const std::string& path);

/// Creates the file at path holding data (mode 0600) unless it exists. The file appears whole or
/// not at all. *existed is set, and nothing written, when path was already there.
base::Error createFileOnce(const std::string& path, std::string_view data, bool* existed);

/// Runs fn while holding an exclusive lock on the first byte of the file at path (created, mode
/// 0600, when missing). Waits as long as another holder keeps it, whether in this process (through
/// another handle) or in another. Not re-entrant.
base::Error withLock(const std::string& path, const std::function<base::Error()>& fn);

/// An exclusive lock on the first byte of a file, held from tryLock() until it is destroyed or the
/// process ends in any way (the system lets go of it then, also after a kill).
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

/// Takes the lock of withLock on the file at path (created, mode 0600, when missing) without
/// waiting: the held lock, or nullptr when another handle holds it.
base::Result<std::unique_ptr<HeldLock>> tryLock(const std::string& path);

/// Fills buf with bytes from the system's cryptographic random source. Ends the process if that
/// source fails: there is no safe way to go on without one.
void randomBytes(void* buf, size_t len);

/// Where Synchronet's script runner and control folder usually are on this platform: its Linux
/// layout ("/sbbs/exec/jsexec", "/sbbs/ctrl") or its Windows one ("C:\\sbbs\\exec\\jsexec.exe",
/// "C:\\sbbs\\ctrl"). The defaults of a new hub.json.
std::string defaultJSExec();
std::string defaultSBBSCtrl();

/// True for a path that can only name a file on the other platform: on Linux one with a drive
/// letter or a backslash (a hub.json made on Windows, or before the Linux defaults); never on Windows.
bool isForeignPath(std::string_view path);

/// The folder joined with name by the platform's separator, cleaned of "." and doubled separators.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace hub::store::platform
