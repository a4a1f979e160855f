// What the two programs ask of the operating system beyond the standard library, one
// implementation per platform (os_posix.cpp, os_windows.cpp): the executable's own path, the
// system's error texts, the process's arguments as UTF-8, network start-up, whole files read,
// written and appended to, the log file of a service, and ending the process at once.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace os {

/// The full path of the running program's executable.
base::Result<std::string> executablePath();

/// The system's text for an error code (errno on POSIX, GetLastError() on Windows), starting in
/// lower case as it appears in the middle of our lines: "no such file or directory". Thread-safe:
/// the one place that turns a system error code into text.
std::string errorText(int code);

/// The program's arguments after its name, in UTF-8 (on Windows read from the wide-character
/// command line, so that a folder or a settings path with non-ASCII letters survives).
std::vector<std::string> arguments(int argc, char** argv);

/// Starts the system's socket layer (Winsock); nothing to do elsewhere. Safe to call again.
base::Error startNetworking();

/// Opens path for appending, creating it when missing (permissions 0644 where the platform has
/// them); nullptr when it cannot be opened. The caller owns the file.
FILE* openLogFile(const std::string& path);

/// The whole content of the file at path (in UTF-8, like every path here). *missing, when given,
/// is set when the file does not exist. Errors read "open <path>: <reason>" or "read <path>: <reason>".
base::Result<std::string> readFile(const std::string& path, bool* missing = nullptr);

/// Whether the file at path holds exactly text, read in small pieces and compared as they come:
/// the cost of a read without a copy of the file in memory (players.json may be tens of MB).
/// *missing and the errors as for readFile.
base::Result<bool> fileHolds(const std::string& path, std::string_view text, bool* missing = nullptr);

/// Writes data as the whole content of the file at path, created or truncated, and gives it the
/// permissions mode where the platform has them (also when it existed with others). Errors read
/// "<open, write, chmod or close> <path>: <reason>".
base::Error writeFile(const std::string& path, std::string_view data, int mode);

/// How replaceFile writes: what differs between the files that the programs replace whole.
struct Replacement {
  int mode = 0600;            ///< the new file's permissions, where the platform has them
  bool setMode = true;        ///< sets mode after writing, whatever the umask or a .tmp left behind gave
  bool newTemporary = false;  ///< the .tmp must not exist yet: an "open" failure rather than writing over it
  bool syncFile = true;       ///< flushes the .tmp to the disk before the rename
  bool syncFolder = false;    ///< flushes the folder after the rename, so that the rename itself lasts (POSIX)
  bool removeUnopened = true; ///< removes the .tmp also when it could not be opened (one left behind unwritable)
  std::string temporary{};    ///< the temporary file's path, in path's folder (empty: path + ".tmp")
  bool noFollow = false;      ///< a temporary that is a symbolic link is not opened (O_NOFOLLOW where the platform has it)
};

/// Where replaceFile failed, for a caller that words its errors its own way.
struct FileFailure {
  std::string step;  ///< "open", "write", "chmod", "sync", "close", "rename", "open folder" or "sync folder"
  int code = 0;      ///< errno, or GetLastError() on Windows
};

/// Replaces the file at path with data as one step: writes path + ".tmp" (created or truncated),
/// flushes it and renames it over path, so that path holds the old content or the new one in full,
/// never a part. On an error path keeps its former content and the .tmp is removed (once opened).
/// Errors read "<open, write, chmod, sync, close or rename> <the .tmp>: <reason>", or "<open or sync>
/// <the folder>: <reason>"; *failed, when given, is set to the failing step.
base::Error replaceFile(const std::string& path, std::string_view data, const Replacement& how,
                        FileFailure* failed = nullptr);

/// replaceFile with the permissions mode (where the platform has them) and the file flushed.
inline base::Error replaceFile(const std::string& path, std::string_view data, int mode) {
  return replaceFile(path, data, Replacement{.mode = mode});
}

/// Appends data to the file at path, created with the permissions mode (where the platform has
/// them) when missing. Errors read "<open, write or close> <path>: <reason>".
base::Error appendFile(const std::string& path, std::string_view data, int mode);

/// Whether accounts other than the owner may create, rename or remove files in the folder at path
/// (write permission for its group or for everyone, sticky or not); false on Windows, where access
/// lists decide it. Errors read "stat <path>: <reason>", or "<path>: not a folder".
base::Result<bool> folderOpenToOthers(const std::string& path);

/// True when path names an existing file or folder.
bool exists(const std::string& path);

/// Creates the folder path and its missing parents (permissions 0700 where the platform has them);
/// an existing folder is fine. Errors read "mkdir <path>: <reason>".
base::Error makeFolders(const std::string& path);

/// The name of the account that owns the file or folder at path; empty when it cannot be told
/// (no such file, an owner without a name) and on Windows, where ownership does not decide access
/// the same way.
std::string ownerName(const std::string& path);

/// True when the process runs as the superuser (root) on a system that has one; false on Windows.
bool runningAsRoot();

/// The account that owns folder when this process runs as root and the folder is another
/// account's: files that root would leave there (its own, and private) that account could not
/// read. Empty otherwise, and when the owner cannot be told.
std::string otherOwnerForRoot(const std::string& folder);

/// True when standard error is systemd's journal: JOURNAL_STREAM names the device and inode of
/// the stream that standard error is. False on Windows.
bool stderrIsJournal();

/// Renames from to to, replacing a file at to. Errors read "rename <from>: <reason>".
base::Error renameFile(const std::string& from, const std::string& to);

/// The hub folder when neither -d nor QUORVEL_DIR names one: C:\quorvel on Windows, /opt/quorvel elsewhere,
/// or packagedHubFolder() for the packaged program.
std::string defaultHubFolder();

/// For the packaged hub (/usr/bin/quorvel, from the Debian package) the folder of the package's
/// service, /var/lib/quorvel; empty for every other program, and on Windows.
std::string packagedHubFolder();

/// The rule behind packagedHubFolder, given the executable's path.
std::string packagedHubFolderFor(const std::string& exe);

/// The platform's path separator ('\\' on Windows, '/' elsewhere).
char pathSeparator();

/// True for a character that separates folders in a path ('\\' and '/' on Windows, '/' elsewhere).
bool isPathSeparator(char c);

/// The folder part of path ("." when it has none), by the platform's separators.
std::string folderOf(const std::string& path);

/// This process's id.
long processId();

/// Ends the process now with status, after flushing standard output and error: for the end of a
/// service run, where work of other threads must not run on while static objects are destroyed.
[[noreturn]] void exitNow(int status);

}  // namespace os
