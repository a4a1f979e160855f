// The hub's SSH host key: the store's host key file, made as a new Ed25519 key on first use.
#pragma once

#include "src/base/error.h"
#include "src/hub/store/store.h"
#include "src/ssh/key.h"

namespace hub::front {

/// The host key from the hub folder's "host_ed25519", created (mode 0600) when missing, once even
/// when many threads or processes ask at once. A file that holds no key is an error naming it, and
/// is left as it is.
base::Result<ssh::Key> hostKey(const store::Store& store);

}  // namespace hub::front
