/*
 * Gives the Windows answers to the account and access questions: file attributes can rule a path
 * out, but they never prove it writable, so the best answer is unknown, and owners and groups are
 * not read.
 */
#include <windows.h>

#include "src/hub/check/access.h"

namespace hub::check {

std::string hostName() {
  char name[256] = {0};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return name;
}

std::string currentUser() {
  char name[256];
  DWORD size = sizeof name;
  if (!GetUserNameA(name, &size)) return "";
  return name;
}

// With no value here, checkFolder says that owners and modes are not read and skips its
// comparisons.
std::optional<Ownership> ownership(const std::string&) { return std::nullopt; }

// Windows grants by access lists, which this does not read: the answer stays open.
Writability canWrite(const std::string& folder, const std::string&) {
  DWORD attrs = GetFileAttributesA(folder.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return {Access::no, "not found"};
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return {Access::no, "not a folder"};
  return {Access::unknown, "permissions are not read on Windows"};
}

Writability canWriteFile(const std::string& path, const std::string&) {
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return {Access::no, "not found"};
  // Tested for files only: on a folder, Windows does not let this attribute stop new files.
  if (attrs & FILE_ATTRIBUTE_READONLY) return {Access::no, "read-only"};
  return {Access::unknown, "permissions are not read on Windows"};
}

bool inGroup(const std::string&, const std::string&) { return false; }

}  // namespace hub::check
