// The hub's host key, trusted on first use: the first key a hub address presents is added to the
// known-hosts file, and from then on a different key for that address is refused.
#pragma once

#include <functional>
#include <string>

#include "src/base/error.h"

namespace connector {

/// A host key as the check sees it.
struct hostKey {
  std::string typeName;     ///< "ssh-ed25519"
  std::string base64;       ///< standard Base64 (padded) of the public key's wire encoding
  std::string fingerprint;  ///< "SHA256:..." as OpenSSH prints it
};

/// Decides on the key that hubAddress presents: nothing to accept, an error to refuse.
using hostKeyCheckFn = std::function<base::Error(const std::string& hubAddress, const hostKey& key)>;

/// The check for the known-hosts file at path. It reads the file on every call; a line of the hub
/// address that holds no complete key (cut short by a full disk) is skipped with a log line. A key
/// trusted on first use is added by writing the whole file anew (mode 0600) and renaming it over
/// the old one, which also drops the skipped lines.
hostKeyCheckFn hostKeyCheck(const std::string& path);

/// What the known-hosts file says of a key.
enum class keyTrust {
  trusted,  ///< the key of the hub address's first complete line
  unknown,  ///< no complete line for the hub address (or no file): the connector would trust it
  changed,  ///< another key: the connector refuses it
};

/// What the known-hosts file at path says of the key that hubAddress presents; writes nothing.
base::Result<keyTrust> lookupHostKey(const std::string& path, const std::string& hubAddress, const hostKey& key);

}  // namespace connector
