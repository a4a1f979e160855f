// What the two programs ask of the operating system beyond the standard library, one
// implementation per platform (os_posix.cpp, os_windows.cpp): the executable's own path, the
// system's error texts, the process's arguments as UTF-8, network start-up, the log file of a
// service, and ending the process at once.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "src/base/error.h"

namespace os {

/// The full path of the running program's executable.
base::Result<std::string> executablePath();

/// The system's text for an error code (errno on POSIX, GetLastError() on Windows), starting in
/// lower case as it appears in the middle of our lines: "no such file or directory".
std::string errorText(int code);

/// The program's arguments after its name, in UTF-8 (on Windows read from the wide-character
/// command line, so that a folder or a settings path with non-ASCII letters survives).
std::vector<std::string> arguments(int argc, char** argv);

/// Starts the system's socket layer (Winsock); nothing to do elsewhere. Safe to call again.
base::Error startNetworking();

/// Opens path for appending, creating it when missing (permissions 0644 where the platform has
/// them); nullptr when it cannot be opened. The caller owns the file.
FILE* openLogFile(const std::string& path);

/// Opens a file like open(2) with flags O_RDONLY, O_WRONLY, O_CREAT, O_TRUNC, O_APPEND (not
/// inherited by child processes; mode applied where the platform has such permissions; the path in
/// UTF-8). Returns the descriptor for read/write/close, or -1 with errno set.
int openFile(const std::string& path, int flags, int mode);

/// Sets the permissions of an open file where the platform has them; 0, or -1 with errno set.
int setFileMode(int fd, int mode);

/// True when path names an existing file or folder.
bool exists(const std::string& path);

/// Creates the folder path and its missing parents (permissions 0700 where the platform has them);
/// an existing folder is fine. Errors read "mkdir <path>: <reason>".
base::Error makeFolders(const std::string& path);

/// The hub folder when neither -d nor QUORVEL_DIR names one: C:\quorvel on Windows, /opt/quorvel elsewhere.
std::string defaultHubFolder();

/// The platform's path separator ('\\' on Windows, '/' elsewhere).
char pathSeparator();

/// True for a character that separates folders in a path ('\\' and '/' on Windows, '/' elsewhere).
bool isPathSeparator(char c);

/// The folder part of path ("." when it has none), by the platform's separators.
std::string folderOf(const std::string& path);

/// Ends the process now with status, after flushing standard output and error: for the end of a
/// service run, where work of other threads must not run on while static objects are destroyed.
[[noreturn]] void exitNow(int status);

}  // namespace os
