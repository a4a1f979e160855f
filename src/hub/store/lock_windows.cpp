#include <windows.h>

#include <fmt/format.h>

#include "src/hub/store/platform.h"

namespace hub::platform {
namespace {

std::wstring widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string systemMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 ? std::string(text, n) : fmt::format("error {}", code);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out;
}

}  // namespace

base::Error withLock(const std::string& path, const std::function<base::Error()>& fn) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return base::Error(fmt::format("open {}: {}", path, systemMessage(GetLastError())));
  // An exclusive, waiting lock on byte 0 (length 1). Locks of LockFileEx belong to the handle, so a
  // second handle of this same process waits too.
  OVERLAPPED at = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    CloseHandle(file);
    return base::Error(fmt::format("lock {}: {}", path, systemMessage(code)));
  }
  base::Error result = fn();
  OVERLAPPED release = {};
  UnlockFileEx(file, 0, 1, 0, &release);  // closing the handle releases it anyway
  CloseHandle(file);
  return result;
}

}  // namespace hub::platform
