/*
 * Gives the store a generator to call for a missing key, then parses whatever text the store
 * returns, so a new key and a kept one take the same path.
 */
#include "src/hub/front/host_key.h"

#include <string>
#include <string_view>

namespace hub::front {
namespace {

constexpr std::string_view kHostKeyComment = "quorvel host key";

}  // namespace

base::Result<ssh::Key> hostKey(const store::Store& store) {
  base::Result<std::string> text = store.HostKeyText([] { return ssh::Key::generateEd25519(kHostKeyComment); });
  if (!text.ok()) return text.error();
  base::Result<ssh::Key> key = ssh::Key::parsePrivate(*text);
  if (!key.ok()) return key.error().wrap(store.path(store::kHostKeyFile) + ": ");
  return key;
}

}  // namespace hub::front
