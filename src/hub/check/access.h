// Who may write where: the account the hub runs as, and whether it may write into a folder. Where
// that account is the one running check (and not root), the system answers (access(2), which also
// sees access lists and read-only mounts); for another account, the folder's owner, group and mode
// bits answer. Root may write anywhere except on a read-only mount.
#pragma once

#include <optional>
#include <string>

#include "src/base/error.h"

namespace hub::check {

enum class Access { yes, no, unknown };

struct Writability {
  Access access = Access::unknown;
  std::string why;  ///< for no: the folder's owner and mode, or the system's reason
};

/// Whether the account user (a name) may create files in folder.
Writability canWrite(const std::string& folder, const std::string& user);

/// Whether the account user may write the existing file path; the same answers as canWrite.
Writability canWriteFile(const std::string& path, const std::string& user);

/// Whether the account user belongs to group (its primary group included); false where groups
/// are not read (Windows).
bool inGroup(const std::string& user, const std::string& group);

/// This machine's host name.
std::string hostName();

/// The name of the account running check.
std::string currentUser();

/// The owner (a name) of path and its mode bits; none where there are none (Windows).
struct Ownership {
  std::string owner;
  unsigned mode = 0;
  std::string group;
};
std::optional<Ownership> ownership(const std::string& path);

}  // namespace hub::check
