// The store's whole-file replacement, the same on every platform: os::replaceFile does the
// platform's part.
#include <fmt/format.h>

#include "src/hub/store/platform.h"
#include "src/os/os.h"

namespace hub::platform {

base::Error replaceFile(const std::string& path, std::string_view data) {
  // Created with mode 0600 (a .tmp left behind keeps the mode it had), and the folder flushed after
  // the rename, so that a power cut keeps what a transaction wrote. A .tmp that cannot be opened is
  // left as it is.
  os::FileFailure failed;
  base::Error err = os::replaceFile(
      path, data, {.mode = 0600, .setMode = false, .syncFolder = true, .removeUnopened = false}, &failed);
  // A failed rename names both its ends.
  if (err && failed.step == "rename") {
    return base::Error(fmt::format("rename {}.tmp {}: {}", path, path, os::errorText(failed.code)));
  }
  return err;
}

}  // namespace hub::platform
