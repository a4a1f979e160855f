#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/os/handle_windows.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"

namespace os {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Error("GetModuleFileName: " + errorText(static_cast<int>(GetLastError())));
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string errorText(int code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? narrow(std::wstring_view(text, n)) : fmt::format("error {}", static_cast<unsigned>(code));
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.size() > 1 && out[0] >= 'A' && out[0] <= 'Z' && !(out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = base::ascii::toLower(out[0]);
  }
  return out;
}

std::vector<std::string> arguments(int argc, char** argv) {
  // The narrow argv is in the ANSI code page, which loses letters outside it: split the wide
  // command line by the same rules instead.
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(wide[i]));
  LocalFree(wide);
  return out;
}

base::Error startNetworking() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return base::Error("WSAStartup: " + errorText(result));
  return base::Error();
}

FILE* openLogFile(const std::string& path) {
  // Windows has no permission bits of this kind: the folder's access rules apply.
  int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* f = _fdopen(fd, "ab");
  if (f == nullptr) _close(fd);
  return f;
}

namespace {

base::Error fileError(std::string_view op, const std::string& path, DWORD code) {
  return base::Error(fmt::format("{} {}: {}", op, path, errorText(static_cast<int>(code))));
}

// Opens path for writing as CreateFileW does with disposition and access, and writes data, flushed
// to the disk when sync says so. *failed, when given, is set to the failing step.
// Windows has no permission bits of the POSIX kind: the folder's access rules apply.
base::Error writeWith(const std::string& path, std::string_view data, DWORD access, DWORD disposition,
                      bool sync = false, FileFailure* failed = nullptr) {
  auto fail = [&](const char* step, DWORD code) {
    if (failed) *failed = FileFailure{step, static_cast<int>(code)};
    return fileError(step, path, code);
  };
  Handle file(CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (file.get() == nullptr) return fail("open", GetLastError());
  while (!data.empty()) {
    DWORD chunk = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data(), chunk, &written, nullptr)) return fail("write", GetLastError());
    data.remove_prefix(written);
  }
  if (sync && !FlushFileBuffers(file.get())) return fail("sync", GetLastError());
  if (!file.close()) return fail("close", GetLastError());
  return base::Error();
}

// The file at path opened for reading, shared with writers and with a rename over it (players.json
// is replaced while others read it); INVALID_HANDLE_VALUE on failure, with *code and *missing set.
HANDLE openToRead(const std::string& path, bool* missing, DWORD* code) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  *code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (missing) *missing = *code == ERROR_FILE_NOT_FOUND || *code == ERROR_PATH_NOT_FOUND;
  return h;
}

}  // namespace

base::Result<std::string> readFile(const std::string& path, bool* missing) {
  DWORD code = 0;
  Handle file(openToRead(path, missing, &code));
  if (file.get() == nullptr) return fileError("open", path, code);
  // Room for the whole file at once: growing the string as the reads come would copy the text and
  // leave a buffer twice its size in memory while it lives (players.json may be tens of MB).
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return fileError("read", path, GetLastError());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

base::Result<bool> fileHolds(const std::string& path, std::string_view text, bool* missing) {
  DWORD code = 0;
  Handle file(openToRead(path, missing, &code));
  if (file.get() == nullptr) return fileError("open", path, code);
  std::vector<char> buf(64 * 1024);
  size_t at = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      return fileError("read", path, GetLastError());
    }
    if (n == 0) return at == text.size();
    if (n > text.size() - at || std::memcmp(buf.data(), text.data() + at, n) != 0) return false;
    at += n;
  }
}

base::Error writeFile(const std::string& path, std::string_view data, int) {
  return writeWith(path, data, GENERIC_WRITE, CREATE_ALWAYS);
}

base::Error replaceFile(const std::string& path, std::string_view data, const Replacement& how, FileFailure* failed) {
  // The mode has no counterpart here; MOVEFILE_WRITE_THROUGH makes the rename itself last.
  // noFollow has no flag here: with newTemporary, CREATE_NEW fails on any name already there, a
  // link included, which is what the callers that ask for noFollow rely on.
  const std::string tmp = how.temporary.empty() ? path + ".tmp" : how.temporary;
  FileFailure step;
  base::Error err =
      writeWith(tmp, data, GENERIC_WRITE, how.newTemporary ? CREATE_NEW : CREATE_ALWAYS, how.syncFile, &step);
  if (!err && !MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    step = FileFailure{"rename", static_cast<int>(code)};
    err = fileError("rename", tmp, code);
  }
  if (err) {
    if (step.step != "open" || how.removeUnopened) DeleteFileW(widen(tmp).c_str());
    if (failed) *failed = step;
  }
  return err;
}

base::Error appendFile(const std::string& path, std::string_view data, int) {
  return writeWith(path, data, FILE_APPEND_DATA, OPEN_ALWAYS);
}

base::Result<bool> folderOpenToOthers(const std::string& path) {
  DWORD attrs = GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fileError("stat", path, GetLastError());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return base::Error(path + ": not a folder");
  return false;
}

bool exists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

base::Error makeFolders(const std::string& path) {
  std::wstring wide = widen(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return base::Error();
    return base::Error(fmt::format("mkdir {}: {}", path, errorText(ERROR_DIRECTORY)));
  }
  std::string parent = folderOf(path);
  if (parent != path && parent != "." && !parent.empty()) {
    if (base::Error err = makeFolders(parent)) return err;
  }
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return base::Error(fmt::format("mkdir {}: {}", path, errorText(static_cast<int>(GetLastError()))));
  }
  return base::Error();
}

std::string ownerName(const std::string&) { return ""; }

std::string otherOwnerForRoot(const std::string&) { return ""; }

bool runningAsRoot() { return false; }

bool stderrIsJournal() { return false; }

base::Error renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fileError("rename", from, GetLastError());
  }
  return base::Error();
}

std::string packagedHubFolderFor(const std::string&) { return ""; }

std::string packagedHubFolder() { return ""; }

std::string defaultHubFolder() { return "C:\\quorvel"; }

char pathSeparator() { return '\\'; }

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string folderOf(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) {
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);  // "C:x": the drive's current folder
    return ".";
  }
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);  // "\" or "C:\"
  return path.substr(0, sep);
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace os
